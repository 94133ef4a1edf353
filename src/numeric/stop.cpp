#include "numeric/stop.h"

#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

struct Guard {
    sigjmp_buf jb;
    StopInfo stop;
    Guard* outer;
};

// The guarded call a fault of this thread returns to. The fault handler
// reads it, so it must never need a lazy allocation: initial-exec.
thread_local Guard* active __attribute__((tls_model("initial-exec"))) = nullptr;

// Whatever handled SIGFPE before the first guarded call; written once.
struct sigaction previous_fpe;
std::once_flag handler_installed;

int code_of(const siginfo_t* info) {
    switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_INTDIV:
        return 200;
    case FPE_FLTOVF:
        return 205;
    default:
        return 207;
    }
}

void on_fpe(int sig, siginfo_t* info, void* context) {
    if (active) run_error_at(code_of(info), (uintptr_t)info->si_addr);
    // Not a flight's fault: it belongs to whoever handled it before.
    if (previous_fpe.sa_flags & SA_SIGINFO) {
        previous_fpe.sa_sigaction(sig, info, context);
    } else if (previous_fpe.sa_handler != SIG_DFL && previous_fpe.sa_handler != SIG_IGN) {
        previous_fpe.sa_handler(sig);
    } else {
        // The faulting instruction runs again on return and now ends the
        // process as it would have without us.
        signal(SIGFPE, SIG_DFL);
    }
}

void install_handler() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fpe;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, &previous_fpe);
}

void set_flight_fp() {
    std::fesetround(FE_TONEAREST);
    feclearexcept(FE_ALL_EXCEPT);
    // Precision control: 64-bit significands, whatever the caller chose.
    unsigned short cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    cw |= 0x300;
    asm volatile("fldcw %0" : : "m"(cw));
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

// A write to a reader that went away, or beyond the file-size limit, is a
// failed write reported with its code, not a death by signal: the two
// signals are held while a flight runs, and one that a flight raised is
// taken back before the caller's mask returns.
void hold_write_signals(sigset_t& before) {
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGPIPE);
    sigaddset(&quiet, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &quiet, &before);
}

void release_write_signals(const sigset_t& before) {
    sigset_t pending;
    sigpending(&pending);
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        if (sigismember(&before, sig) || !sigismember(&pending, sig)) continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        const timespec now{};
        sigtimedwait(&one, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void put_hex8(char* p, uintptr_t a) {
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
        p[i] = hex[a & 15];
        a >>= 4;
    }
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k <= 0) return;
        p += k;
        n -= (size_t)k;
    }
}

} // namespace

void write_stop_message(StopInfo stop) {
    char line[64];
    const char head[] = "Runtime error ";
    std::memcpy(line, head, sizeof head - 1);
    int n = sizeof head - 1;
    char num[12];
    int k = 0;
    unsigned u = (unsigned)stop.code;
    do {
        num[k++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (k) line[n++] = num[--k];
    std::memcpy(line + n, " at $", 5);
    n += 5;
    put_hex8(line + n, stop.where);
    n += 8;
    line[n++] = '\r';
    line[n++] = '\n';
    // Traceback: the faulting location itself, then the closing empty line.
    line[n++] = ' ';
    line[n++] = ' ';
    line[n++] = '$';
    put_hex8(line + n, stop.where);
    n += 8;
    line[n++] = '\r';
    line[n++] = '\n';
    line[n++] = '\r';
    line[n++] = '\n';
    write_all(2, line, (size_t)n);
}

void run_error_at(int code, uintptr_t where) {
    Guard* g = active;
    if (!g) {
        write_stop_message({code, where});
        _exit(code);
    }
    g->stop = {code, where};
    siglongjmp(g->jb, 1);
}

StopInfo guarded_call(void (*fn)(void*), void* arg) {
    std::call_once(handler_installed, install_handler);
    sigset_t before;
    hold_write_signals(before);
    fenv_t outside;
    fegetenv(&outside);
    Guard g;
    g.outer = active;
    set_flight_fp();
    active = &g;
    // The signal mask is not saved here: a jump out of the fault handler
    // leaves SIGFPE blocked, and the caller's mask is put back below anyway.
    if (sigsetjmp(g.jb, 0) == 0) {
        try {
            fn(arg);
            // An x87 fault is reported at the next floating-point
            // instruction; it must surface here, inside the guard.
            asm volatile("fwait");
        } catch (...) {
            active = g.outer;
            fesetenv(&outside);
            release_write_signals(before);
            throw;
        }
    }
    active = g.outer;
    fesetenv(&outside);
    release_write_signals(before);
    return g.stop;
}
