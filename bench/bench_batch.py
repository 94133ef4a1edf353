#!/usr/bin/env python3
"""Summary-only flights from Python beside the engine's own figure, on the
same run: the C++ benchmark BM_WholeFlight (the bare flight, run from the
built benchmark program), ascent.fly(..., keep="summary") one flight after
another, ascent.fly_many on 1 and 2 threads, and a campaign's time a
flight on one and two jobs beside fly_many's; then how much the process's
memory grows over many summary-only flights.

    PYTHONPATH=build/python taskset -c 2,3 bench/bench_batch.py
        [--bench build/ascent_bench] [--rounds R] [--flights N]
        [--campaign-flights N] [--memory-flights N] [--instructions]

The aims: a summary-only flight within 10 % of BM_WholeFlight, fly_many on
two threads at least 1.8 times one thread, and 100,000 summary-only flights
growing the process by less than 50 MB (flown one by one, and as one
fly_many, whose table holds a row of each); a campaign of 10,000 flights
on one job within 15 % of fly_many's time a flight on one thread, and on
two jobs at least 1.7 times one job.

The figures are times, so every measure is taken in each of R rounds, one
after the other (in the opposite order every other round, so that a load
that comes and goes falls on all of them alike); the table shows each
one's minimum and median, and an aim's ratio is the median of the rounds'
own ratios and the ratio of the two minima.  Pinned to two cores (taskset), the two-thread
figures have a core each.

--instructions counts instructions instead, with valgrind's callgrind,
which counts the same whatever the load: each measure flown at two sizes
under callgrind, the difference a flight.  It shows what the engine call
and the campaign's Python add to a flight, not how threads share cores.
Valgrind computes the x87's extended reals to double precision only, so
its flights are not quite the real ones: a count, not a result (a
dispersed campaign's statistics do not even survive it).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(HERE, os.pardir, "build", "python"))

import ascent  # noqa: E402

# The flight every figure flies: the benchmark's own turn time, at an
# angle near the one tune settles on.
TURN_TIME, ANGLE = 6, "19.7113"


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


def nominal_profile():
    from ascent.program import places
    return places.default_profile()


def campaign_of(n, jobs, **sigmas):
    from ascent import campaign
    return campaign.monte_carlo(n, turn_time=TURN_TIME, maxa=float(ANGLE), seed=1, jobs=jobs, **sigmas)


# Dispersions of thrust and burn rate: every flight flies records of its own.
SIGMAS = {"thrust_sigma": 2.0, "burn_rate_sigma": 2.0}


def dispersed_plans(n):
    """fly_many's plans for the flights of the dispersed campaign of n: each
    flight's turn time and angle as the campaign types them, and its scaled
    records (the nominal file for an undispersed one)."""
    from ascent.campaign import motor, sampling
    from ascent.program.profile import check_profile
    path = nominal_profile()
    with open(path, "rb") as f:
        records = check_profile(f.read(), path)
    disps = sampling.dispersions(TURN_TIME, float(ANGLE), SIGMAS["thrust_sigma"], SIGMAS["burn_rate_sigma"], 0.0, 0.0)
    plans = []
    for p in sampling.sample_flights(n, disps, 1):
        t, a = p.answers()
        scaled = p.thrust_factor != 1.0 or p.burn_rate != 1.0
        plans.append({"turn_time": t, "maxa": a,
                      "profile": motor.scaled_records(records, p.thrust_factor, p.burn_rate) if scaled else path})
    return plans


def measures(args):
    """name -> (flights, a call flying them); the names the aims use."""
    n, c = args.flights, args.campaign_flights
    plans = [(TURN_TIME, ANGLE)] * n
    big = [(TURN_TIME, ANGLE)] * c
    disp = dispersed_plans(c)
    return {
        "BM_WholeFlight (C++)": (1, lambda: bare_flight_ms(args.bench)),
        "ascent.fly(keep='summary')": (n, lambda: [ascent.fly(TURN_TIME, ANGLE, keep="summary") for _ in range(n)]),
        "ascent.fly (everything kept)": (n // 4, lambda: [ascent.fly(TURN_TIME, ANGLE) for _ in range(n // 4)]),
        "fly_many, 1 thread": (n, lambda: ascent.fly_many(plans, threads=1)),
        "fly_many, 2 threads": (n, lambda: ascent.fly_many(plans, threads=2)),
        f"fly_many of {c}, 1 thread": (c, lambda: ascent.fly_many(big, threads=1)),
        f"fly_many of {c}, nominal file": (c, lambda: ascent.fly_many(big, threads=1,
                                                                     profile=nominal_profile())),
        f"campaign of {c}, 1 job": (c, lambda: campaign_of(c, 1)),
        f"campaign of {c}, 2 jobs": (c, lambda: campaign_of(c, 2)),
        f"fly_many of {c} dispersed": (c, lambda: ascent.fly_many(disp, threads=1)),
        f"campaign of {c} dispersed, 1 job": (c, lambda: campaign_of(c, 1, **SIGMAS)),
        f"campaign of {c} dispersed, 2 jobs": (c, lambda: campaign_of(c, 2, **SIGMAS)),
    }


def aims(c):
    """(what, numerator, denominator, "within" a fraction over or "at least" a ratio, the bound)."""
    return [
        ("summary-only ascent.fly on BM_WholeFlight", "ascent.fly(keep='summary')", "BM_WholeFlight (C++)",
         "within", 0.10),
        ("fly_many, 2 threads on 1", "fly_many, 1 thread", "fly_many, 2 threads", "at least", 1.8),
        (f"campaign of {c}, 1 job, on fly_many", f"campaign of {c}, 1 job", f"fly_many of {c}, 1 thread",
         "within", 0.15),
        (f"campaign of {c}, 2 jobs on 1", f"campaign of {c}, 1 job", f"campaign of {c}, 2 jobs", "at least", 1.7),
        ("  the same, on fly_many of its nominal file", f"campaign of {c}, 1 job", f"fly_many of {c}, nominal file",
         "within", 0.15),
        ("  dispersed, on fly_many of its flights", f"campaign of {c} dispersed, 1 job", f"fly_many of {c} dispersed",
         "within", 0.15),
        ("  dispersed, 2 jobs on 1", f"campaign of {c} dispersed, 1 job", f"campaign of {c} dispersed, 2 jobs",
         "at least", 1.7),
    ]


def timed(args):
    table = measures(args)
    times = {name: [] for name in table}
    order = list(table)
    for r in range(args.rounds):
        for name in order if r % 2 == 0 else order[::-1]:
            flights, run = table[name]
            times[name].append(run() if flights == 1 else per_flight_ms(flights, run))
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr, flush=True)
    print(f"{'ms a flight':42s} {'min':>8s} {'median':>8s}   over {args.rounds} rounds")
    for name, values in times.items():
        print(f"{name:42s} {min(values):8.3f} {statistics.median(values):8.3f}")
    print()
    print(f"{'aim':47s} {'median':>8s} {'minima':>8s}")
    for what, top, bottom, kind, bound in aims(args.campaign_flights):
        # The median of the rounds' own ratios, and the ratio of the two
        # minima: each measure's least disturbed round.
        median = statistics.median(a / b for a, b in zip(times[top], times[bottom]))
        least = min(times[top]) / min(times[bottom])
        if kind == "within":
            met = {(True, True): "met", (True, False): "met on the median",
                   (False, True): "met on the minima", (False, False): "not met"}[
                median - 1 <= bound, least - 1 <= bound]
            print(f"{what:47s} {median - 1:+8.1%} {least - 1:+8.1%}   within {bound:.0%}: {met}")
        else:
            met = {(True, True): "met", (True, False): "met on the median",
                   (False, True): "met on the minima", (False, False): "not met"}[
                median >= bound, least >= bound]
            print(f"{what:47s} {median:7.2f}x {least:7.2f}x   at least {bound}x: {met}")


def memory(args):
    before = rss_mb()
    for _ in range(args.memory_flights):
        ascent.fly(TURN_TIME, 20, keep="summary")
    after = rss_mb()
    print(f"{args.memory_flights} summary-only flights: memory {before:.1f} -> {after:.1f} MB "
          f"({after - before:+.1f} MB; aim under 50 MB: {'met' if after - before < 50 else 'not met'})")
    before = rss_mb()
    table = ascent.fly_many([(TURN_TIME, 20)] * args.memory_flights)
    after = rss_mb()
    print(f"fly_many of {len(table)} flights: memory {before:.1f} -> {after:.1f} MB ({after - before:+.1f} MB, "
          "the table's rows)")


# --instructions: (name, what --count flies), each flown at two sizes.
COUNTED = [
    ("ascent.fly(keep='summary')", "fly"),
    ("fly_many, 1 thread", "many"),
    ("fly_many, nominal file", "many_file"),
    ("campaign, 1 job", "campaign1"),
    ("campaign, 2 jobs", "campaign2"),
]


def count(what, n):
    """Fly one --instructions measure of n flights (run under callgrind)."""
    if what == "fly":
        for _ in range(n):
            ascent.fly(TURN_TIME, ANGLE, keep="summary")
    elif what == "many":
        ascent.fly_many([(TURN_TIME, ANGLE)] * n, threads=1)
    elif what == "many_file":
        ascent.fly_many([(TURN_TIME, ANGLE)] * n, threads=1, profile=nominal_profile())
    else:
        campaign_of(n, int(what[-1]))


def instructions(args, small=50, large=450):
    """Instructions a flight of each measure, counted by callgrind."""
    counts = {}
    for name, what in COUNTED:
        total = []
        for n in (small, large):
            run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                  os.path.realpath(sys.executable), os.path.realpath(__file__), "--count", what,
                                  "--flights", str(n)], capture_output=True, text=True, check=True)
            (line,) = [x for x in run.stderr.splitlines() if "Collected" in x]
            total.append(int(line.split()[-1]))
        counts[name] = (total[1] - total[0]) / (large - small)
        print(f"{name:32s} {counts[name] / 1e6:8.3f} M instructions a flight", flush=True)
    base = counts["fly_many, 1 thread"]
    for name, value in counts.items():
        print(f"{name:32s} {value / base - 1:+7.1%} on fly_many, 1 thread")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(HERE, os.pardir, "build", "ascent_bench"),
                        help="the built benchmark program (default build/ascent_bench)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of every measure (default 5)")
    parser.add_argument("--flights", type=int, default=1000, help="flights per measurement (default 1000)")
    parser.add_argument("--campaign-flights", type=int, default=10_000,
                        help="flights of the campaigns and batches beside them (default 10000)")
    parser.add_argument("--memory-flights", type=int, default=100_000,
                        help="summary-only flights for the memory figure (default 100000)")
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions a flight with valgrind's callgrind instead of timing")
    parser.add_argument("--count", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.count:
        count(args.count, args.flights)
        return
    cores = len(os.sched_getaffinity(0))
    print(f"ascent {ascent.__version__}, {ascent.build_id()}, {cores} of {os.cpu_count()} cores")
    if args.instructions:
        instructions(args)
        return
    ascent.fly(TURN_TIME, ANGLE, keep="summary")
    timed(args)
    memory(args)


if __name__ == "__main__":
    main()
