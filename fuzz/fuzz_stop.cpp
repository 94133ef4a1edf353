// Stands in for src/io/run_error.cpp in the fuzz builds: the same
// floating-point settings, and a stop that jumps back to the target.
#include "fuzz_stop.h"

#include <cfenv>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "numeric/stop.h"

sigjmp_buf* fuzz_stop_target = nullptr;
int fuzz_stop_code = 0;

namespace {

// The handler runs with the floating-point unit reset to its defaults, and
// the jump out of it keeps them: the target calls install_fp_settings
// again before each input.
void on_fpe(int, siginfo_t* info, void*) {
    run_error_at(info->si_code == FPE_FLTDIV ? 200 : info->si_code == FPE_FLTOVF ? 205 : 207, (uintptr_t)info->si_addr);
}

} // namespace

void run_error_at(int code, uintptr_t) {
    if (!fuzz_stop_target) std::abort();
    fuzz_stop_code = code;
    siglongjmp(*fuzz_stop_target, 1);
}

void install_fp_settings() {
    std::fesetround(FE_TONEAREST);
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fpe;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}
