#include "numeric/stop.h"

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace ascent::core {

namespace {

struct Guard {
    sigjmp_buf jb;
    StopInfo stop;
    Guard* outer;
};

// The guarded call a fault of this thread returns to. The fault handler
// reads it, so it must never need a lazy allocation: initial-exec.
thread_local Guard* active __attribute__((tls_model("initial-exec"))) = nullptr;

// SIGFPE is the flights' while a flight runs on any thread, and the
// caller's otherwise: the first flight in keeps the caller's disposition and
// puts the flights' handler in its place, the last one out puts it back.
// Flights enter and leave under the lock; a fork takes it too, so that the
// child starts from a consistent count.
std::mutex fpe_owner;
int flights_under_way = 0; // outermost guarded calls, all threads

// The caller's disposition, read by the fault handler on any thread without
// a lock: a sequence count, odd while the disposition is being written, so
// that a reader never acts on half of one. Its writer holds SIGFPE blocked,
// so a reader never waits on a writer it interrupted.
std::atomic<unsigned> callers_version{0};
struct sigaction callers_fpe;

std::once_flag fork_handlers;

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

// A fault of an instruction, as opposed to a SIGFPE that someone sent with
// kill, raise or sigqueue (those are never a flight's).
bool is_fault(const siginfo_t* info) { return info->si_code > 0 && info->si_code != SI_KERNEL; }

struct sigaction callers_disposition() {
    struct sigaction d;
    unsigned v;
    do {
        v = callers_version.load(std::memory_order_acquire);
        std::memcpy(&d, &callers_fpe, sizeof d);
        std::atomic_thread_fence(std::memory_order_acquire);
    } while ((v & 1) || v != callers_version.load(std::memory_order_relaxed));
    return d;
}

void keep_callers(const struct sigaction& d) {
    const unsigned v = callers_version.load(std::memory_order_relaxed);
    callers_version.store(v + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(&callers_fpe, &d, sizeof d);
    callers_version.store(v + 2, std::memory_order_release);
}

// A SIGFPE that no flight raised, handed to the caller's disposition as the
// kernel would have: the default action ends the process, and so does a
// fault whose signal is ignored (it would only fault again); an ignored
// signal that was sent is dropped; a handler runs with its own mask.
void to_caller(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const struct sigaction d = callers_disposition();
    if ((d.sa_flags & SA_SIGINFO) || (d.sa_handler != SIG_DFL && d.sa_handler != SIG_IGN)) {
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &d.sa_mask, &before);
        if (d.sa_flags & SA_NODEFER) {
            sigset_t fpe;
            sigemptyset(&fpe);
            sigaddset(&fpe, SIGFPE);
            pthread_sigmask(SIG_UNBLOCK, &fpe, nullptr);
        }
        if (d.sa_flags & SA_SIGINFO)
            d.sa_sigaction(sig, info, context);
        else
            d.sa_handler(sig);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    } else if (d.sa_handler == SIG_DFL || is_fault(info)) {
        // Delivered again, to the default action, as this handler returns.
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGFPE, &dfl, nullptr);
        raise(SIGFPE);
    }
    errno = saved_errno;
}

void on_fpe(int sig, siginfo_t* info, void* context) {
    if (active && is_fault(info)) run_error_at(code_of(info), (uintptr_t)info->si_addr);
    to_caller(sig, info, context);
}

bool is_ours(const struct sigaction& d) { return (d.sa_flags & SA_SIGINFO) && d.sa_sigaction == on_fpe; }

// Called with SIGFPE blocked in this thread. A disposition that is not ours
// is the caller's, also when the caller put it in place while other flights
// ran: it is kept, and ours takes its place again.
void take_fpe() {
    std::lock_guard<std::mutex> hold(fpe_owner);
    ++flights_under_way;
    struct sigaction now;
    sigaction(SIGFPE, nullptr, &now);
    if (is_ours(now)) return;
    keep_callers(now);
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = on_fpe;
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGFPE, &ours, nullptr);
}

// The caller's disposition back, unless the caller put another in place
// while flights ran, which then stays.
void put_callers_back() {
    struct sigaction now;
    sigaction(SIGFPE, nullptr, &now);
    if (is_ours(now)) sigaction(SIGFPE, &callers_fpe, nullptr);
}

void give_back_fpe() {
    std::lock_guard<std::mutex> hold(fpe_owner);
    if (--flights_under_way == 0) put_callers_back();
}

// In a forked child only the forking thread goes on: the flights of the
// others are not under way there.
void before_fork() { fpe_owner.lock(); }
void after_fork_in_parent() { fpe_owner.unlock(); }
void after_fork_in_child() {
    flights_under_way = active ? 1 : 0;
    if (flights_under_way == 0) put_callers_back();
    fpe_owner.unlock();
}

// Exactly the flight's settings, whatever the caller's: in the x87 unit and
// in SSE alike, rounding to nearest, extended precision, no flush to zero,
// no flags pending, and only invalid operation, division by zero and
// overflow trapping (the x87 control word 0x037F and MXCSR 0x1F80 with
// those three unmasked).
void set_flight_fp() {
    static const unsigned short x87_control = 0x0372;
    static const unsigned int sse_control = 0x1900;
    asm volatile("fnclex");
    asm volatile("fldcw %0" : : "m"(x87_control));
    asm volatile("ldmxcsr %0" : : "m"(sse_control));
}

// A write to a reader that went away, or beyond the file-size limit, is a
// failed write reported with its code, not a death by signal: the two
// signals are held while a flight runs, and one that a flight raised is
// taken back before the caller's mask returns. SIGFPE is held while the
// flights' handler is taken, and is open during the flight even if the
// caller blocks it, since a blocked fault would end the process.
void enter_signals(sigset_t& before, bool outermost) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGPIPE);
    sigaddset(&held, SIGXFSZ);
    sigaddset(&held, SIGFPE);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    if (outermost) take_fpe();
    sigset_t fpe;
    sigemptyset(&fpe);
    sigaddset(&fpe, SIGFPE);
    pthread_sigmask(SIG_UNBLOCK, &fpe, nullptr);
}

void leave_signals(const sigset_t& before, bool outermost) {
    if (outermost) give_back_fpe();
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
    std::call_once(fork_handlers, [] { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
    const bool outermost = active == nullptr;
    sigset_t before;
    enter_signals(before, outermost);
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
            // A fault still pending in the x87 unit is the abandoned
            // flight's; it must not surface in the caller's code.
            asm volatile("fnclex");
            active = g.outer;
            fesetenv(&outside);
            leave_signals(before, outermost);
            throw;
        }
    }
    active = g.outer;
    fesetenv(&outside);
    leave_signals(before, outermost);
    return g.stop;
}

} // namespace ascent::core
