#!/usr/bin/env python3
"""Summary-only flights from Python beside the engine's own figure, on the
same run: the C++ benchmark BM_WholeFlight (the bare flight, run from the
built benchmark program), ascent.fly(..., keep="summary") one flight after
another, and ascent.fly_many on 1 and 2 threads; then how much the
process's memory grows over many summary-only flights; and a campaign's
time a flight on one and two jobs beside fly_many's.

    PYTHONPATH=build/python bench/bench_batch.py [--bench build/ascent_bench]
        [--flights N] [--memory-flights N] [--campaign-flights N]

The aims: a summary-only flight within 10 % of BM_WholeFlight, fly_many on
two threads at least 1.8 times one thread, and 100,000 summary-only flights
growing the process by less than 50 MB (flown one by one, and as one
fly_many, whose table holds a row of each); a campaign of 10,000 flights
on one job within 15 % of fly_many's time a flight on one thread, and on
two jobs at least 1.7 times one job. Run it on a quiet machine: the
figures are times.
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(HERE, os.pardir, "build", "python"))

import ascent  # noqa: E402


def rss_mb():
    """The process's resident memory now [MB]."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


def bare_flight_ms(bench):
    """BM_WholeFlight's time a flight [ms], as the benchmark program measures it."""
    run = subprocess.run([bench, "--benchmark_filter=^BM_WholeFlight$", "--benchmark_format=json",
                          "--benchmark_min_time=2"], capture_output=True, text=True, check=True)
    (result,) = [b for b in json.loads(run.stdout)["benchmarks"] if b["name"] == "BM_WholeFlight"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[result["time_unit"]]
    return result["real_time"] * scale


def per_flight_ms(flights, run):
    start = time.perf_counter()
    run()
    return (time.perf_counter() - start) * 1000 / flights


def campaign_figures(n):
    """A Monte Carlo without dispersions (its flights are fly_many's, each
    read into a CSV row) on one and two jobs, beside fly_many of the same
    flights on one thread."""
    from ascent import campaign

    angle = "19.7113"
    many = per_flight_ms(n, lambda: ascent.fly_many([(6, angle)] * n, threads=1))
    print(f"fly_many of {n}, 1 thread        {many:7.3f} ms a flight")
    jobs = {}
    for j in (1, 2):
        jobs[j] = per_flight_ms(n, lambda: campaign.monte_carlo(n, turn_time=6, maxa=float(angle), seed=1, jobs=j))
        print(f"campaign of {n}, {j} job{'s' if j > 1 else ' '}      {jobs[j]:7.3f} ms a flight  "
              f"({jobs[j] / many - 1:+.1%} on fly_many, {jobs[1] / jobs[j]:.2f} x 1 job)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(HERE, os.pardir, "build", "ascent_bench"),
                        help="the built benchmark program (default build/ascent_bench)")
    parser.add_argument("--flights", type=int, default=1000, help="flights per measurement (default 1000)")
    parser.add_argument("--memory-flights", type=int, default=100_000,
                        help="summary-only flights for the memory figure (default 100000)")
    parser.add_argument("--campaign-flights", type=int, default=10_000,
                        help="flights of the campaign measured (default 10000)")
    args = parser.parse_args()
    n = args.flights
    print(f"ascent {ascent.__version__}, {ascent.build_id()}, {os.cpu_count()} cores")

    # The flight every figure flies: the benchmark's own, 6 s and 20 degrees.
    plans = [(6, 20)] * n
    ascent.fly(6, 20, keep="summary")
    bare = bare_flight_ms(args.bench)
    print(f"BM_WholeFlight (C++)             {bare:7.3f} ms a flight")
    only = per_flight_ms(n, lambda: [ascent.fly(6, 20, keep="summary") for _ in range(n)])
    print(f"ascent.fly(keep='summary')       {only:7.3f} ms a flight  ({only / bare - 1:+.1%} on BM_WholeFlight)")
    whole = per_flight_ms(n // 4, lambda: [ascent.fly(6, 20) for _ in range(n // 4)])
    print(f"ascent.fly (everything kept)     {whole:7.3f} ms a flight  ({whole / bare - 1:+.1%})")
    one = per_flight_ms(n, lambda: ascent.fly_many(plans, threads=1))
    print(f"fly_many, 1 thread               {one:7.3f} ms a flight  ({one / bare - 1:+.1%})")
    two = per_flight_ms(n, lambda: ascent.fly_many(plans, threads=2))
    print(f"fly_many, 2 threads              {two:7.3f} ms a flight  ({one / two:.2f} x 1 thread)")

    campaign_figures(args.campaign_flights)

    before = rss_mb()
    for _ in range(args.memory_flights):
        ascent.fly(6, 20, keep="summary")
    after = rss_mb()
    print(f"{args.memory_flights} summary-only flights: memory {before:.1f} -> {after:.1f} MB "
          f"({after - before:+.1f} MB)")
    before = rss_mb()
    table = ascent.fly_many([(6, 20)] * args.memory_flights)
    after = rss_mb()
    print(f"fly_many of {len(table)} flights: memory {before:.1f} -> {after:.1f} MB ({after - before:+.1f} MB, "
          "the table's rows)")


if __name__ == "__main__":
    main()
