// The run-time error stop. Every flight runs inside a guarded call: a
// failed channel operation or an arithmetic fault ends the innermost
// guarded call of its thread, which returns the code. The caller's process
// goes on, with its floating-point environment, signal mask and signal
// handlers as they were.
//
// SIGFPE is the flights' only while a guarded call runs on some thread:
// the first one in keeps the caller's disposition and puts the flights'
// handler in its place, the last one out puts the caller's back. A SIGFPE
// that no flight raised (one sent by kill or raise, or a fault of a thread
// outside any guarded call) goes to the caller's disposition as the kernel
// would have delivered it.
//
// A jump leaves the frames between the guard and the fault without running
// destructors, so code that runs guarded keeps its non-trivial objects
// outside the guard (in the session) and none on its own stack.
#pragma once

#include <cstdint>
#include <type_traits>

namespace ascent::core {

struct StopInfo {
    int code = 0;        // 0: no stop
    uintptr_t where = 0; // code location of the fault, for the message
};

// Not a run-time error: the code with which a flight that reached its step
// bound leaves its guarded call (see ascent::max_steps). No run-time error
// has a negative code.
constexpr int step_bound_code = -1;

// Ends the innermost guarded call of this thread with the code. Outside any
// guarded call the process ends as a console program does: the message on
// standard error and the code as the exit code.
[[noreturn]] void run_error_at(int code, uintptr_t where);

// Runs fn(arg) under the settings of a flight, whatever the caller's:
// extended intermediates, rounding to nearest, no flush to zero, and
// invalid operation, division by zero and overflow, and no other exception,
// raising the stops 207, 200 and 205.
StopInfo guarded_call(void (*fn)(void*), void* arg);

template <class F> StopInfo guarded(F&& f) {
    using Fn = std::remove_reference_t<F>;
    return guarded_call([](void* p) { (*static_cast<Fn*>(p))(); }, (void*)&f);
}

// "Runtime error N at $XXXXXXXX", the traceback and the closing empty line,
// on standard error.
void write_stop_message(StopInfo stop);

} // namespace ascent::core
