#!/usr/bin/env python3
"""What the runner adds to the program's own time.

Flies the same flights (one program process each, report to a file, as a
campaign does) twice: through the pool with one job (`run_session`: a fresh
folder, the profile copied in, the report parsed with each flight's own
maxima), and as bare program runs one after another in one folder.  The two
take turns; best of --repeat.  With --jobs 2 as well, the speed-up of two
jobs over one.

Usage: bench_run.py [--flights N] [--repeat N] [--program P] [--profile F]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

# The package as the build lays it out, unless PYTHONPATH names one.
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(
        __file__)), os.pardir, "build", "python"))
from ascent.cli import common as cli  # noqa: E402
from ascent.program import dialogue, places, pool  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flights", type=cli.positive_int, default=40)
    parser.add_argument("--repeat", type=cli.positive_int, default=5)
    parser.add_argument("--program", default=places.default_program())
    parser.add_argument("--profile", default=places.default_profile())
    parser.add_argument("--jobs", type=cli.positive_int, default=1)
    args = parser.parse_args()
    program = places.check_program(args.program)
    profile = places.read_profile(args.profile)
    # Turn times and angles spread like a small grid.
    answers = [(1.0 + 0.05 * (i % 12), 20.0 + i % 7) for i in range(args.flights)]

    def job(answer):
        result = dialogue.run_session(program, [answer], profile_bytes=profile)
        flight = result.flights[-1]
        return flight.complete, flight.max_q, flight.max_accel, result.stop

    def pooled(jobs):
        def go():
            for _ in pool.Pool(jobs).run(job, answers):
                pass
        return go

    with tempfile.TemporaryDirectory(prefix="ascent-bench-") as tmp:
        with open(os.path.join(tmp, places.PROFILE_NAME), "wb") as f:
            f.write(profile)
        inputs = [dialogue.session_input([answer]) for answer in answers]

        def bare():
            for data in inputs:
                subprocess.run([program], input=data, cwd=tmp,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)

        runs = [bare, pooled(1)] + ([pooled(args.jobs)] if args.jobs > 1 else [])
        best = [float("inf")] * len(runs)
        for _ in range(args.repeat):
            for i, r in enumerate(runs):
                start = time.perf_counter()
                r()
                best[i] = min(best[i], time.perf_counter() - start)
    n = len(answers)
    print(f"{n} flights, best of {args.repeat}")
    print(f"bare program runs:  {best[0] * 1000 / n:7.2f} ms per flight")
    print(f"pool, 1 job:        {best[1] * 1000 / n:7.2f} ms per flight, "
          f"ratio {best[1] / best[0]:.3f}")
    if args.jobs > 1:
        print(f"pool, {args.jobs} jobs:       {best[2] * 1000 / n:7.2f} ms "
              f"per flight, {best[1] / best[2]:.2f} times the flights per "
              f"second of 1 job")


if __name__ == "__main__":
    main()
