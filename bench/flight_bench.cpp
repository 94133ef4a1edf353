// One integration step in each steering mode, and one whole flight, with
// the report going to a discarding channel.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"
#include "flight/sample_state.h"
#include "flight/step.h"
#include "io/channel.h"
#include "mission/phases.h"

#ifndef ASCENT_SOURCE_DIR
#define ASCENT_SOURCE_DIR "."
#endif

namespace {

void core_stage_state(int mode) {
    fs = FlightState{};
    set_core_stage_state();
    fs.mode = mode;
    fs.guid_init = true;
    fs.kexp = 2.0;
    fs.maxa = 0.2;
}

void BM_FlightStep(benchmark::State& state) {
    init_atmosphere();
    open_discard(Report);
    const int mode = (int)state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        core_stage_state(mode);
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) {
            fs.dt = (i & 1) ? -1.0 : 1.0; // back and forth keeps the state in range
            flight_step();
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
    close_channel(Report);
}
BENCHMARK(BM_FlightStep)->Arg(0)->Arg(1)->Arg(2);

// A whole flight of the shipped profile that reaches orbit (turn time 6 s,
// 20 degrees; ASCENT_BENCH_TURN and ASCENT_BENCH_MAXA choose others).
void BM_WholeFlight(benchmark::State& state) {
    char tmpl[] = "/tmp/ascent-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string cmd = "cp " ASCENT_SOURCE_DIR "/data/s1.dat " + dir + "/s1.dat";
    if (std::system(cmd.c_str()) != 0 || chdir(dir.c_str()) != 0) {
        state.SkipWithError("no thrust profile");
        return;
    }
    FILE* f = std::fopen("answers.txt", "w");
    std::fputs(std::getenv("ASCENT_BENCH_MAXA") ? std::getenv("ASCENT_BENCH_MAXA") : "20", f);
    std::fputs("\n", f);
    std::fclose(f);
    init_atmosphere();
    open_discard(Report);
    open_discard(Con);
    fs = FlightState{};
    for (auto _ : state) {
        open_read(StdIn, "answers.txt");
        fs.turn_time = std::getenv("ASCENT_BENCH_TURN") ? std::atof(std::getenv("ASCENT_BENCH_TURN")) : 6.0;
        booster_phase();
        core_stage_phase();
        upper_stage_phase();
        close_channel(StdIn);
    }
    close_channel(Report);
    close_channel(Con);
    const std::string rm = "rm -rf " + dir;
    (void)std::system(rm.c_str());
}
BENCHMARK(BM_WholeFlight)->Unit(benchmark::kMillisecond);

} // namespace
