// The console program: the dialogue on top of a session of flights.
#pragma once

namespace ascent::core {

// The whole dialogue; returns the exit code: 0 after a normal end, the
// run-time error's code after a stop.
int run_program();

} // namespace ascent::core
