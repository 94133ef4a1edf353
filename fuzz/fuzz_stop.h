// The run-time error stop of the fuzz builds. In the program the stop ends
// the process; here it returns to the fuzz target, which records the code
// and goes on with the next input:
//
//   sigjmp_buf env;
//   fuzz_stop_target = &env;
//   if (sigsetjmp(env, 1) == 0) run_the_code();
//   fuzz_stop_target = nullptr;
//
// A stop outside such a bracket is a fault of the target and aborts.
#pragma once

#include <csetjmp>

extern sigjmp_buf* fuzz_stop_target;
extern int fuzz_stop_code; // code of the last stop
