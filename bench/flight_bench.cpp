// One integration step in each steering mode; one whole flight as the
// program flies it, and through the library to memory; many flights on one
// and two threads beside what two processes at a time give on this machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ascent/ascent.h"
#include "flight/flight_state.h"
#include "flight/sample_state.h"
#include "flight/step.h"
#include "io/channel.h"
#include "mission/flight_output.h"
#include "mission/mission.h"
#include "mission/phases.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

// The step with the mission watching it, the report discarded.
void BM_FlightStep(benchmark::State& state) {
    Channels io;
    open_discard(io.Report);
    Mission m{};
    m.io = &io;
    FlightState& fs = m.fs;
    const Steering mode = Steering(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        fs = FlightState{};
        watch_steps(m);
        set_core_stage_state(fs);
        fs.mode = mode;
        fs.guid_init = true;
        fs.kexp = 2.0;
        fs.maxa = 0.2;
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) {
            fs.dt = (i & 1) ? -1.0 : 1.0; // back and forth keeps the state in range
            flight_step(fs);
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
    close_channel(io.Report);
}
BENCHMARK(BM_FlightStep)->Arg(0)->Arg(1)->Arg(2);

// The shipped profile's tuned flight (turn time 6 s, 20 degrees;
// ASCENT_BENCH_TURN and ASCENT_BENCH_MAXA choose others).
double bench_turn() {
    const char* t = std::getenv("ASCENT_BENCH_TURN");
    return t ? std::atof(t) : 6.0;
}
double bench_maxa() {
    const char* m = std::getenv("ASCENT_BENCH_MAXA");
    return m ? std::atof(m) : 20.0;
}

const ascent::Profile& shipped_profile() {
    static const ascent::Profile p = [] {
        std::vector<ascent::ThrustRecord> r;
        std::ifstream in(ASCENT_SOURCE_DIR "/data/s1.dat");
        double t, F;
        while (in >> t >> F) r.push_back({t, F});
        return ascent::Profile::records(r);
    }();
    return p;
}

// The phases alone on one flight record, the report discarded, as the
// program's flight was measured before the library existed.
void BM_WholeFlight(benchmark::State& state) {
    std::vector<ThrustRecord> records;
    for (const auto& r : shipped_profile().thrust) records.push_back({r.t_s, r.F_N});
    const ProfileSource profile{nullptr, records.data(), records.size()};
    Channels io;
    open_discard(io.Report);
    io.consts_to.kind = OutputTarget::Kind::discard;
    Mission m{};
    m.io = &io;
    const X maxa = bench_maxa();
    for (auto _ : state) {
        const StopInfo st = guarded([&] {
            m.turn_time = bench_turn();
            booster_phase(m, profile);
            core_stage_phase(m, maxa);
            upper_stage_phase(m);
        });
        if (st.code) state.SkipWithError("the flight stopped");
    }
    close_channel(io.Report);
}
BENCHMARK(BM_WholeFlight)->Unit(benchmark::kMillisecond);

// A flight to memory, as a library user flies many into one result whose
// buffers each flight reuses: the report, as the flight above wrote it, and
// every telemetry line as numbers besides.
void fly_into_one_result(benchmark::State& state, ascent::FilesTo files) {
    ascent::SessionOptions o;
    o.profile = shipped_profile();
    o.files = files;
    ascent::FlightResult r;
    for (auto _ : state) {
        ascent::fly(bench_turn(), bench_maxa(), o, r);
        if (r.outcome != ascent::Outcome::completed) state.SkipWithError("the flight stopped");
        benchmark::DoNotOptimize(r);
    }
}

void BM_FlightToMemory(benchmark::State& state) { fly_into_one_result(state, ascent::FilesTo::none); }
BENCHMARK(BM_FlightToMemory)->Unit(benchmark::kMillisecond);

// The same with the four plot files and const_n.pas in memory too: four
// more lines a step.
void BM_FlightToMemoryWithFiles(benchmark::State& state) { fly_into_one_result(state, ascent::FilesTo::memory); }
BENCHMARK(BM_FlightToMemoryWithFiles)->Unit(benchmark::kMillisecond);

// The same into a new result each time: some 400 kB of fresh memory a
// flight, which the allocator may take from the system and give back each
// time (a cost of the allocator's settings, not of the flight).
void BM_FlightToFreshMemory(benchmark::State& state) {
    const ascent::Profile& p = shipped_profile();
    for (auto _ : state) {
        ascent::FlightResult r = ascent::fly(bench_turn(), bench_maxa(), p);
        if (r.outcome != ascent::Outcome::completed) state.SkipWithError("the flight stopped");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FlightToFreshMemory)->Unit(benchmark::kMillisecond);

void fly_many(int n) {
    ascent::SessionOptions o;
    o.profile = shipped_profile();
    ascent::FlightResult r;
    for (int i = 0; i < n; ++i) {
        ascent::fly(bench_turn(), bench_maxa(), o, r);
        benchmark::DoNotOptimize(r);
    }
}

// N flights to memory shared by the threads; flights per second in the
// counter, and beside it what two processes flying at the same time give
// against one (the machine's own ceiling for two at a time).
void BM_FlightsOnThreads(benchmark::State& state) {
    const int threads = (int)state.range(0);
    const int n = 64;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k) pool.emplace_back(fly_many, n / threads);
        for (auto& t : pool) t.join();
    }
    state.counters["flights_per_s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlightsOnThreads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_for_processes(int processes, int flights) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int k = 0; k < processes; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            fly_many(flights);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TwoProcessCeiling(benchmark::State& state) {
    const int flights = 64;
    double one = 0, two = 0;
    for (auto _ : state) {
        one += seconds_for_processes(1, flights);
        two += seconds_for_processes(2, flights);
    }
    state.counters["two_at_a_time_speedup"] = 2 * one / two;
}
BENCHMARK(BM_TwoProcessCeiling)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

} // namespace ascent::core
