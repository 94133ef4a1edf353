// Flights inside a host that has its own SIGFPE handler and traps more
// than a flight does, installed after its first flights (as a host does
// long after start-up), with flights on two threads at once: every flight
// gives the bytes it gives alone, a SIGFPE the host sends goes to the
// host's handler, and the host's handler and settings are in place after.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

#include "ascent/ascent.h"
#include "e2e/run_program.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int> host_calls{0}, host_si_code{0}, host_faults{0};

// A fault that reaches the host's handler is a flight's that leaked out:
// counted, and its traps masked on return, so that it does not fault again.
void host_handler(int, siginfo_t* info, void* context) {
    if (info->si_code > 0) {
        ++host_faults;
        _libc_fpstate* fp = static_cast<ucontext_t*>(context)->uc_mcontext.fpregs;
        fp->cwd |= 0x3f;
        fp->swd &= (unsigned short)~0x80ff;
        fp->mxcsr |= 0x1f80;
        return;
    }
    host_si_code = info->si_code;
    ++host_calls;
}

// The shipped profile with one line replaced, in a file of its own.
std::string profile_with(const fs::path& dir, int line, const std::string& text) {
    std::istringstream in(*e2e::read_bytes(e2e::source_path("data/s1.dat")));
    std::string out, l;
    for (int i = 0; std::getline(in, l); ++i) out += (i == line ? text : l) + "\n";
    const fs::path path = dir / ("profile" + std::to_string(line) + text.substr(0, 1) + ".dat");
    std::ofstream(path, std::ios::binary) << out;
    return path.string();
}

// The host's floating-point settings: inexact and underflow trapped,
// rounding upward, denormals flushed to zero.
void host_settings() {
    feclearexcept(FE_ALL_EXCEPT);
    fesetround(FE_UPWARD);
    feenableexcept(FE_INEXACT | FE_UNDERFLOW);
    unsigned int mxcsr;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr |= 0x8040u;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

struct Flown {
    ascent::Outcome outcome;
    int code;
    std::string report;
    std::map<std::string, std::string> files;
    bool operator==(const Flown&) const = default;
};

TEST(SessionSignals, FlightsOnTwoThreadsLeaveTheHostsHandlerAndSettingsAlone) {
    std::string t = (fs::temp_directory_path() / "ascent-signals-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(t.data()));
    const fs::path dir = t;
    const std::string shipped = e2e::source_path("data/s1.dat").string();
    const struct {
        std::string profile;
        const char* maxa;
    } table[] = {
        {shipped, "20"},
        {shipped, "5"},                             // 207
        {profile_with(dir, 5, "5 16790000"), "20"}, // 200
        {profile_with(dir, 5, "6 1e306"), "20"},    // 205
        {shipped, "19.7"},
    };
    auto fly = [&](size_t i) {
        const ascent::FlightResult r = ascent::fly(6, table[i].maxa, ascent::Profile::file(table[i].profile));
        return Flown{r.outcome, r.stop ? r.stop->code : 0, r.report, r.files};
    };
    std::vector<Flown> alone;
    for (size_t i = 0; i < std::size(table); ++i) alone.push_back(fly(i));
    EXPECT_EQ(alone[1].code, 207);
    EXPECT_EQ(alone[2].code, 200);
    EXPECT_EQ(alone[3].code, 205);

    struct sigaction outside, host{};
    host.sa_sigaction = host_handler;
    host.sa_flags = SA_SIGINFO;
    sigemptyset(&host.sa_mask);
    sigaction(SIGFPE, &host, &outside);

    constexpr int rounds = 4;
    std::atomic<int> flying{2};
    std::atomic<bool> done_sending{false};
    struct Thread {
        std::vector<Flown> flown;
        int traps_after = 0;
        unsigned int flush_after = 0;
        std::thread t;
    } threads[2];
    for (Thread& th : threads)
        th.t = std::thread([&] {
            host_settings();
            for (int round = 0; round < rounds; ++round)
                for (size_t i = 0; i < std::size(table); ++i) th.flown.push_back(fly(i));
            unsigned int mxcsr;
            asm volatile("stmxcsr %0" : "=m"(mxcsr));
            th.traps_after = fegetexcept();
            th.flush_after = mxcsr & 0x8040u;
            fesetenv(FE_DFL_ENV);
            --flying;
            // Alive until every signal sent to it has been delivered.
            while (!done_sending) std::this_thread::yield();
        });
    // SIGFPEs sent to the flying threads, one at a time: each reaches the
    // host's handler, whether or not a flight was under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int sent = 0;
    while (flying == 2 && sent < 20) {
        const int before = host_calls;
        pthread_kill(threads[sent % 2].t.native_handle(), SIGFPE);
        ++sent;
        while (host_calls == before && flying > 0) std::this_thread::yield();
    }
    while (host_calls < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    done_sending = true;
    for (Thread& th : threads) th.t.join();

    struct sigaction after;
    sigaction(SIGFPE, nullptr, &after);
    sigaction(SIGFPE, &outside, nullptr);
    fs::remove_all(dir);
    EXPECT_EQ((void*)after.sa_sigaction, (void*)host_handler);
    EXPECT_EQ(host_faults, 0);
    EXPECT_EQ(host_calls, sent);
    EXPECT_EQ(host_si_code, SI_TKILL);
    for (const Thread& th : threads) {
        EXPECT_EQ(th.traps_after, FE_INEXACT | FE_UNDERFLOW);
        EXPECT_EQ(th.flush_after, 0x8040u);
        ASSERT_EQ(th.flown.size(), rounds * std::size(table));
        for (size_t k = 0; k < th.flown.size(); ++k) EXPECT_TRUE(th.flown[k] == alone[k % std::size(table)]) << k;
    }
}

} // namespace
