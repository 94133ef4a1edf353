// Fw.d is on the hot path: every step formats about ten reals.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "io/number_format.h"

namespace ascent::core {

namespace {

// The fixed seed gives every call the same draws, so the benchmarks format comparable values.
std::vector<long double> sample(bool extended) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    std::uniform_int_distribution<int> ex(-3, 6);
    std::vector<long double> v(4096);
    for (auto& x : v) {
        long double m = mant(rng);
        for (int e = ex(rng); e > 0; --e) m *= 10;
        for (int e = ex(rng); e < 0; ++e) m /= 10;
        // The extended product can carry bits a double cannot hold; the other branch rounds m
        // first, so its value is exactly a double.
        x = extended ? m * 57.29577951308232L : (long double)(double)m;
    }
    return v;
}

void run(benchmark::State& state, bool extended, int P) {
    const auto v = sample(extended);
    char out[fmt_max];
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because the sample holds 4096 values, a power of two: i = 4096
        // reads v[0] again. A new sample size needs a new mask.
        benchmark::DoNotOptimize(format_fixed(out, v[i++ & 4095], 10, 2, P));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FixedDouble(benchmark::State& s) { run(s, false, P_double); }
void BM_FixedExtended(benchmark::State& s) { run(s, true, P_double); }
void BM_FixedExtended21(benchmark::State& s) { run(s, true, P_ext); }
// Uses the sample, width, decimals and P of BM_FixedExtended, so the two times compare directly.
void BM_FixedLibraryReference(benchmark::State& state) {
    const auto v = sample(true);
    char out[fmt_max];
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(format_fixed_reference(out, v[i++ & 4095], 10, 2, P_double));
}

} // namespace

BENCHMARK(BM_FixedDouble);
BENCHMARK(BM_FixedExtended);
BENCHMARK(BM_FixedExtended21);
BENCHMARK(BM_FixedLibraryReference);

} // namespace ascent::core
