#include "io/run_error.h"

#include <cfenv>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "io/channel.h"

namespace {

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

void on_fpe(int, siginfo_t* info, void*) {
    int code = 207;
    switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_INTDIV:
        code = 200;
        break;
    case FPE_FLTOVF:
        code = 205;
        break;
    default:
        code = 207;
    }
    run_error_at(code, (uintptr_t)info->si_addr);
}

} // namespace

void run_error_at(int code, uintptr_t where) {
    char line[64];
    int n = 0;
    const char head[] = "Runtime error ";
    std::memcpy(line, head, sizeof head - 1);
    n = sizeof head - 1;
    char num[12];
    int k = 0;
    unsigned u = (unsigned)code;
    do {
        num[k++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (k) line[n++] = num[--k];
    std::memcpy(line + n, " at $", 5);
    n += 5;
    put_hex8(line + n, where);
    n += 8;
    line[n++] = '\r';
    line[n++] = '\n';
    // Traceback: the faulting location itself, then the closing empty line.
    line[n++] = ' ';
    line[n++] = ' ';
    line[n++] = '$';
    put_hex8(line + n, where);
    n += 8;
    line[n++] = '\r';
    line[n++] = '\n';
    line[n++] = '\r';
    line[n++] = '\n';
    write_all(2, line, (size_t)n);
    flush_all_on_stop();
    _exit(code);
}

void install_fp_settings() {
    std::fesetround(FE_TONEAREST);
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fpe;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, nullptr);
    // A reader that went away is a failed write like any other, reported
    // with its own error number, not a silent death by signal.
    signal(SIGPIPE, SIG_IGN);
    // Likewise a write beyond the file-size limit: the write fails (EFBIG)
    // and the stop writes out what it still can.
    signal(SIGXFSZ, SIG_IGN);
}
