#!/usr/bin/python3
"""How long the optimiser takes on the shipped profile, beside the sweep it
replaces.

Times, best of --repeat runs each, with --jobs threads:

- `tune --sweep 2 9 0.1` (its flights and its heaviest SC_M);
- the deterministic optimisation over the turn time (ascent.optimize with
  its defaults), its flights and its SC_M;
- the robust one: P(valid orbit) >= --confidence under 1 % thrust and
  1 % burn-rate dispersions, N = --flights Monte Carlo flights a
  candidate, its flights and its seconds (run once: it takes a while).

Needs SciPy (Debian's python3-scipy, under /usr/bin/python3).  Pin it for
two cores as the figures of the README were: `taskset -c 0,1
/usr/bin/python3 bench/bench_optimize.py`.  It prints the machine's load
before and after, because other work on the machine moves the figures.

Usage: bench_optimize.py [--repeat N] [--jobs N] [--flights N] [--confidence P]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The package as the build lays it out, unless PYTHONPATH names one.
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(
        __file__)), os.pardir, "build", "python"))
import ascent.optimize as opt  # noqa: E402
from ascent.program import places  # noqa: E402

TUNE = Path(__file__).resolve().parent.parent / "tools" / "tune"


def load() -> str:
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def sweep(jobs):
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "sweep.csv"
        start = time.perf_counter()
        run = subprocess.run([sys.executable, str(TUNE), "--sweep", "2", "9", "0.1",
                              "--jobs", str(jobs), "--csv", str(path)],
                             capture_output=True, text=True, check=False)
        seconds = time.perf_counter() - start
        flights = len(path.read_text().splitlines()) - 2
    heaviest = [line for line in run.stdout.splitlines() if line.startswith("Heaviest")]
    return seconds, flights, heaviest[0] if heaviest else run.stdout[-200:]


def best_of(repeat, fn):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        seconds = time.perf_counter() - start
        if best is None or seconds < best[0]:
            best = (seconds, result)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--flights", type=int, default=500)
    parser.add_argument("--confidence", type=float, default=0.6)
    args = parser.parse_args()
    profile = places.default_profile()
    print(f"load average before: {load()}; cores here: {len(os.sched_getaffinity(0))}")

    seconds, (flights, line) = best_of(args.repeat, lambda: sweep(args.jobs)[1:])
    print(f"tune --sweep 2 9 0.1: {seconds:.2f} s, {flights} flights; {line}")

    seconds, result = best_of(args.repeat, lambda: opt.optimize(profile=profile, jobs=args.jobs))
    best = result.best
    print(f"optimize over the turn time: {seconds:.2f} s, {result.flights} flights, "
          f"{result.nfev} evaluations; SC_M {best.sc_m:.0f} kg at {best.turn_time:.4f} s, "
          f"maxa {best.maxa:.4f} deg")

    plan = opt.Plan((opt.Dispersion("thrust", 1.0), opt.Dispersion("burn-rate", 1.0)),
                    seed=1, flights=args.flights)
    start = time.perf_counter()
    result = opt.optimize(profile=profile, jobs=args.jobs, plan=plan,
                          limits=opt.Limits(confidence=args.confidence))
    seconds = time.perf_counter() - start
    assessed = sum(1 for e in result.evaluations if e.probability is not None)
    mc = sum(e.mc_flights for e in result.evaluations)
    best = result.best
    verdict = "no feasible design" if best is None else (
        f"SC_M {best.sc_m:.0f} kg at {best.turn_time:.4f} s, "
        f"P(valid) {100 * best.probability:.1f} %")
    print(f"robust, P >= {args.confidence:g}, N = {args.flights}: {seconds:.1f} s, "
          f"{result.flights} flights ({mc} of them Monte Carlo, {assessed} candidates "
          f"assessed, {mc / seconds:.0f} flights/s); {verdict}")
    print(f"load average after: {load()}")


if __name__ == "__main__":
    main()
