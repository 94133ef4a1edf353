// The guarded call and the process around it: SIGFPE is the calls' only
// while one runs on some thread, a SIGFPE that no call raised meets the
// caller's disposition as if the library were not there, and a call runs
// under exactly its own floating-point settings whatever the caller's.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "numeric/stop.h"

namespace ascent::core {

namespace {

const auto divide_by_zero = [] {
    volatile long double zero = 0;
    volatile long double x = 1 / zero;
    (void)x;
};

// A fault outside any guarded call, in SSE, where it is raised at once.
void divide_by_zero_outside() {
    feenableexcept(FE_DIVBYZERO);
    volatile double zero = 0;
    volatile double x = 1 / zero;
    (void)x;
}

struct Disposition {
    void* handler;
    int flags;
    bool blocks_usr1;
};

Disposition disposition() {
    struct sigaction d;
    sigaction(SIGFPE, nullptr, &d);
    const int kept = SA_SIGINFO | SA_NODEFER | SA_RESTART | SA_ONSTACK | SA_RESETHAND;
    return {(void*)d.sa_sigaction, d.sa_flags & kept, sigismember(&d.sa_mask, SIGUSR1) == 1};
}

bool operator==(const Disposition& a, const Disposition& b) {
    return a.handler == b.handler && a.flags == b.flags && a.blocks_usr1 == b.blocks_usr1;
}

void set_disposition(void (*handler)(int), int flags = 0, bool block_usr1 = false,
                     void (*action)(int, siginfo_t*, void*) = nullptr) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    if (action) sa.sa_sigaction = action;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    if (block_usr1) sigaddset(&sa.sa_mask, SIGUSR1);
    sigaction(SIGFPE, &sa, nullptr);
}

std::atomic<int> caller_calls{0}, caller_si_code{1000}, caller_saw_usr1_blocked{0};

void callers_handler(int, siginfo_t* info, void*) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    caller_saw_usr1_blocked = sigismember(&now, SIGUSR1);
    caller_si_code = info->si_code;
    ++caller_calls;
}

void set_callers_handler() {
    struct sigaction sa {};
    sa.sa_sigaction = callers_handler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGUSR1);
    sigaction(SIGFPE, &sa, nullptr);
    caller_calls = 0;
}

// A guarded call on another thread that waits, inside, until the caller
// has done what it does meanwhile.
class CallOnAnotherThread {
public:
    explicit CallOnAnotherThread(void (*then)() = [] {}) {
        t = std::thread([this, then] {
            result = guarded([&] {
                inside = true;
                while (!done) std::this_thread::yield();
                then();
            });
            finished = true;
        });
        while (!inside) std::this_thread::yield();
    }
    StopInfo join() {
        done = true;
        t.join();
        return result;
    }
    pthread_t thread() { return t.native_handle(); }
    std::atomic<bool> inside{false}, done{false}, finished{false};

private:
    std::thread t;
    StopInfo result;
};

// Whatever the caller's SIGFPE disposition, it is in place again after
// each call, and every call's faults are its own: a handler installed
// after the first call (as a host does long after start-up) included.
TEST(GuardedCall, TheCallersSigfpeDispositionIsBackBetweenCalls) {
    struct sigaction outside;
    sigaction(SIGFPE, nullptr, &outside);
    EXPECT_EQ(guarded(divide_by_zero).code, 200);
    const struct {
        void (*handler)(int);
        int flags;
        bool block_usr1;
        void (*action)(int, siginfo_t*, void*);
    } dispositions[] = {
        {SIG_DFL, 0, false, nullptr},
        {SIG_IGN, 0, false, nullptr},
        {[](int) {}, SA_RESTART, true, nullptr},
        {nullptr, SA_SIGINFO | SA_NODEFER, true, callers_handler},
    };
    for (const auto& d : dispositions) {
        set_disposition(d.handler, d.flags, d.block_usr1, d.action);
        const Disposition set = disposition();
        caller_calls = 0;
        EXPECT_EQ(guarded(divide_by_zero).code, 200);
        EXPECT_TRUE(disposition() == set) << (void*)d.handler;
        EXPECT_EQ(guarded([] {}).code, 0);
        EXPECT_TRUE(disposition() == set) << (void*)d.handler;
        EXPECT_EQ(caller_calls, 0);
    }
    sigaction(SIGFPE, &outside, nullptr);
}

// A SIGFPE sent to a thread while it runs a guarded call is the caller's:
// the call goes on, and the caller's handler runs with its own mask.
TEST(GuardedCall, ASigfpeSentDuringACallIsTheCallers) {
    struct sigaction outside;
    sigaction(SIGFPE, nullptr, &outside);
    set_callers_handler();
    CallOnAnotherThread call;
    pthread_kill(call.thread(), SIGFPE);
    while (caller_calls == 0 && !call.finished) std::this_thread::yield();
    EXPECT_EQ(call.join().code, 0);
    EXPECT_EQ(caller_calls, 1);
    EXPECT_EQ(caller_si_code, SI_TKILL);
    EXPECT_EQ(caller_saw_usr1_blocked, 1);
    sigaction(SIGFPE, &outside, nullptr);
}

// Calls that overlap on two threads: the one that ends first leaves the
// other's faults to it, a fault of a thread outside any call meanwhile is
// the caller's, and the last one out puts the caller's handler back.
sigjmp_buf back_from_fault;

TEST(GuardedCall, OverlappingCallsKeepTheirFaultsAndTheCallersHandler) {
    struct sigaction outside;
    sigaction(SIGFPE, nullptr, &outside);
    EXPECT_EQ(guarded(divide_by_zero).code, 200);
    struct sigaction callers {};
    callers.sa_handler = [](int) { siglongjmp(back_from_fault, 1); };
    sigemptyset(&callers.sa_mask);
    sigaction(SIGFPE, &callers, nullptr);

    CallOnAnotherThread call(divide_by_zero);
    EXPECT_EQ(guarded(divide_by_zero).code, 200);
    volatile bool reached_caller = false;
    if (sigsetjmp(back_from_fault, 1) == 0)
        divide_by_zero_outside();
    else
        reached_caller = true;
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
    EXPECT_TRUE(reached_caller);
    EXPECT_EQ(call.join().code, 200);
    EXPECT_EQ((void*)disposition().handler, (void*)callers.sa_handler);
    sigaction(SIGFPE, &outside, nullptr);
}

// A caller that blocks SIGFPE (a worker thread that leaves signals to
// another) still gets a fault back as the call's stop, and its mask.
TEST(GuardedCallDeathTest, AFaultIsTheCallsWhenTheCallerBlocksSigfpe) {
    EXPECT_EXIT(
        {
            sigset_t fpe;
            sigemptyset(&fpe);
            sigaddset(&fpe, SIGFPE);
            pthread_sigmask(SIG_BLOCK, &fpe, nullptr);
            if (guarded(divide_by_zero).code != 200) _exit(3);
            sigset_t now;
            pthread_sigmask(SIG_BLOCK, nullptr, &now);
            _exit(sigismember(&now, SIGFPE) ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// A SIGFPE that no call raised, where the caller left the default action
// or ignored the signal, does what it would do without the library: the
// default action ends the process, and so does an ignored fault, while an
// ignored signal that was sent is dropped.
TEST(GuardedCallDeathTest, ASigfpeNoCallRaisedMeetsTheCallersDisposition) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto killed = ::testing::KilledBySignal(SIGFPE);
    EXPECT_EXIT(
        {
            guarded(divide_by_zero);
            raise(SIGFPE);
            _exit(0);
        },
        killed, "");
    EXPECT_EXIT(
        {
            guarded([] { raise(SIGFPE); });
            _exit(0);
        },
        killed, "");
    EXPECT_EXIT(
        {
            CallOnAnotherThread call;
            divide_by_zero_outside();
            _exit(0);
        },
        killed, "");
    EXPECT_EXIT(
        {
            set_disposition(SIG_IGN);
            CallOnAnotherThread call;
            divide_by_zero_outside();
            _exit(0);
        },
        killed, "");
    EXPECT_EXIT(
        {
            set_disposition(SIG_IGN);
            guarded(divide_by_zero);
            raise(SIGFPE);
            if (guarded([] { raise(SIGFPE); }).code != 0) _exit(3);
            CallOnAnotherThread call;
            raise(SIGFPE);
            if (call.join().code != 0) _exit(4);
            if (guarded(divide_by_zero).code != 200) _exit(5);
            _exit(disposition().handler == (void*)SIG_IGN ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
}

// A child forked while a call runs on another thread has only the forking
// thread: no call is under way there, and the caller's handler is in place.
TEST(GuardedCall, AForkedChildHasTheCallersDisposition) {
    struct sigaction outside;
    sigaction(SIGFPE, nullptr, &outside);
    set_disposition(SIG_IGN);
    CallOnAnotherThread call;
    const pid_t child = fork();
    if (child == 0) {
        if (disposition().handler != (void*)SIG_IGN) _exit(3);
        if (guarded(divide_by_zero).code != 200) _exit(4);
        _exit(disposition().handler == (void*)SIG_IGN ? 0 : 5);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(call.join().code, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    sigaction(SIGFPE, &outside, nullptr);
}

struct FpControl {
    unsigned short x87;
    unsigned int sse; // without the flags
};

FpControl fp_control() {
    FpControl c;
    asm volatile("fnstcw %0" : "=m"(c.x87));
    asm volatile("stmxcsr %0" : "=m"(c.sse));
    c.sse &= ~0x3fu;
    return c;
}

// A caller that traps more than a call does (inexact, underflow, a
// denormal operand), rounds upward at double precision and flushes
// denormals to zero: the call runs under its own settings alone, computes
// what it computes under the defaults, stops only on its own three
// exceptions, and the caller gets every setting back.
TEST(GuardedCall, RunsUnderExactlyItsOwnSettings) {
    fenv_t outside;
    fegetenv(&outside);
    const FpControl plain = fp_control();
    volatile double tiny = 3e-310, third_in_sse = 0;
    volatile long double one = 1, third = 0, underflow = 0;
    const double tiny_third = tiny / 3;
    const long double one_third = one / 3;
    FpControl inside{}, after{}, callers{};
    StopInfo quiet, stops[3];

    feclearexcept(FE_ALL_EXCEPT);
    fesetround(FE_UPWARD);
    feenableexcept(FE_INEXACT | FE_UNDERFLOW);
    unsigned short cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    cw = (unsigned short)((cw & ~0x302) | 0x200); // 53-bit precision, denormal operand trapped
    asm volatile("fldcw %0" : : "m"(cw));
    unsigned int mxcsr;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr = (mxcsr & ~0x100u) | 0x8040u; // denormal operand trapped, flush to zero, denormals as zero
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    callers = fp_control();
    quiet = guarded([&] {
        inside = fp_control();
        third = one / 3;
        third_in_sse = tiny / 3;
        volatile long double small = 1e-4000L;
        underflow = small * small;
    });
    after = fp_control();
    stops[0] = guarded(divide_by_zero);
    stops[1] = guarded([] {
        volatile long double big = 1e4000L;
        volatile long double x = big * big;
        (void)x;
    });
    stops[2] = guarded([] {
        volatile long double zero = 0;
        volatile long double x = zero / zero;
        (void)x;
    });
    const FpControl after_stops = fp_control();
    fesetenv(&outside);

    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(inside.x87, 0x0372);
    EXPECT_EQ(inside.sse, 0x1900u);
    EXPECT_EQ(third, one_third);
    EXPECT_EQ(third_in_sse, tiny_third);
    EXPECT_NE(tiny_third, 0.0);
    EXPECT_EQ(underflow, 0.0L);
    EXPECT_EQ(stops[0].code, 200);
    EXPECT_EQ(stops[1].code, 205);
    EXPECT_EQ(stops[2].code, 207);
    EXPECT_EQ(after.x87, callers.x87);
    EXPECT_EQ(after.sse, callers.sse);
    EXPECT_EQ(after_stops.x87, callers.x87);
    EXPECT_EQ(after_stops.sse, callers.sse);
    EXPECT_NE(callers.x87, plain.x87);
    EXPECT_EQ(fp_control().x87, plain.x87);
}

} // namespace

} // namespace ascent::core
