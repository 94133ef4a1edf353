// One integration step in each steering mode, and one whole flight, with
// the report going to a discarding channel.
#include <benchmark/benchmark.h>

#include <cfenv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"
#include "flight/sample_state.h"
#include "flight/step.h"
#include "io/channel.h"
#include "io/run_error.h"
#include "mission/phases.h"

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

// A folder holding the shipped profile and the answer to the angle prompt,
// made on first use and kept until the program ends: the library calls a
// benchmark several times while it sizes the run, and every flight opens
// "s1.dat" in the current folder.
class FlightFolder {
public:
    FlightFolder() {
        char tmpl[] = "/tmp/ascent-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        std::error_code ec;
        std::filesystem::copy_file(ASCENT_SOURCE_DIR "/data/s1.dat", dir / "s1.dat", ec);
        const char* maxa = std::getenv("ASCENT_BENCH_MAXA");
        std::ofstream(dir / "answers.txt") << (maxa ? maxa : "20") << "\n";
        home = std::filesystem::current_path();
        ready = !ec && chdir(dir.c_str()) == 0;
    }
    ~FlightFolder() {
        if (dir.empty()) return;
        if (ready) (void)chdir(home.c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    bool ready = false;

private:
    std::filesystem::path dir, home;
};

// A whole flight of the shipped profile that reaches orbit (turn time 6 s,
// 20 degrees; ASCENT_BENCH_TURN and ASCENT_BENCH_MAXA choose others), under
// the floating-point settings the program runs with.
void BM_WholeFlight(benchmark::State& state) {
    static FlightFolder folder;
    if (!folder.ready) {
        state.SkipWithError("no working folder with the thrust profile");
        return;
    }
    fenv_t outside;
    fegetenv(&outside);
    install_fp_settings();
    init_atmosphere();
    open_discard(Report);
    open_discard(Con);
    fs = FlightState{};
    const char* turn = std::getenv("ASCENT_BENCH_TURN");
    for (auto _ : state) {
        open_read(StdIn, "answers.txt");
        fs.turn_time = turn ? std::atof(turn) : 6.0;
        booster_phase();
        core_stage_phase();
        upper_stage_phase();
        close_channel(StdIn);
    }
    close_channel(Report);
    close_channel(Con);
    fesetenv(&outside);
}
BENCHMARK(BM_WholeFlight)->Unit(benchmark::kMillisecond);

} // namespace
