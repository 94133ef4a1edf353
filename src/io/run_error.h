// The run-time error stop: one line on standard error naming the code and
// the code location, a short traceback, every open output buffer written
// out, and the code as the process exit code.
#pragma once

#include <cstdint>

[[noreturn]] void run_error_at(int code, uintptr_t where);

// Rounding to nearest, extended intermediates, and invalid operation,
// division by zero and overflow stopping the program (207, 200, 205).
void install_fp_settings();
