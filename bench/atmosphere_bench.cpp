/*
 * Times atmosphere() and drag_coefficient() over 1024 evenly spaced inputs taken in ascending
 * order. The inputs are built before the timed loop, which cycles through them with one query per
 * iteration, so items per second are queries per second. The atmosphere benchmarks share
 * query_sweep and differ only in altitude range.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "atmosphere/atmosphere.h"
#include "flight/drag.h"

namespace ascent::core {

namespace {

// Altitudes spread evenly over a range, so the layer or knot search runs
// over all its lengths as it does along a climb.
std::vector<double> sweep(double from, double to, int n) {
    std::vector<double> v(n);
    // n must be at least 2, since n - 1 divides. Both ends are included: sweep(0, 8, 1024) steps
    // by 8/1023 and v[1023] is 8.
    for (int i = 0; i < n; ++i) v[i] = from + (to - from) * i / (n - 1);
    return v;
}

void query_sweep(benchmark::State& state, const std::vector<double>& zs) {
    AtmosphereMemo memo;
    R p, rho, a;
    size_t i = 0;
    for (auto _ : state) {
        atmosphere(memo, p, rho, a, zs[i]);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(rho);
        benchmark::DoNotOptimize(a);
        if (++i == zs.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AtmosphereLower(benchmark::State& state) { query_sweep(state, sweep(0, 86000, 1024)); }
BENCHMARK(BM_AtmosphereLower);

void BM_AtmosphereUpper(benchmark::State& state) { query_sweep(state, sweep(87000, 1000000, 1024)); }
BENCHMARK(BM_AtmosphereUpper);

void BM_DragCoefficient(benchmark::State& state) {
    const std::vector<double> Ms = sweep(0, 8, 1024);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(drag_coefficient(Ms[i]));
        if (++i == Ms.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DragCoefficient);

} // namespace

} // namespace ascent::core
