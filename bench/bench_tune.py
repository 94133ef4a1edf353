#!/usr/bin/env python3
"""How much the tuning assistant adds to the program's own work.

Times `tune --sweep` over 20 turn times with one job, then the very same
flights (the same answers, in as many program processes as the sweep needed)
fed to the program as scripted sessions with all answers on standard input
and the report going to a file.  Prints both times and their ratio; best of
--repeat runs.

Usage: bench_tune.py [--sweep FROM TO STEP] [--repeat N] [--program P] [--profile F]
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
from ascent import report as ascent_report  # noqa: E402
from ascent.program import dialogue, places  # noqa: E402
from ascent.tune import pilots, search, sweeping as sweep  # noqa: E402

TUNE = Path(__file__).resolve().parent.parent / "tools" / "tune"


def best_times(repeat, runs):
    """Best wall time of each run; the runs take turns, so a busy spell of
    the machine hits them alike."""
    best = [float("inf")] * len(runs)
    for _ in range(repeat):
        for i, run in enumerate(runs):
            start = time.perf_counter()
            run()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sweep", nargs=3, type=float, default=[1.0, 1.57, 0.03],
                        metavar=("FROM", "TO", "STEP"))
    parser.add_argument("--repeat", type=int, default=10)
    parser.add_argument("--program", default=places.default_program())
    parser.add_argument("--profile", default=places.default_profile())
    args = parser.parse_args()
    times = sweep.sweep_times(*args.sweep)
    profile = Path(args.profile).read_bytes()
    settings = argparse.Namespace(maxa=search.DEFAULT_MAXA, tol=search.DEFAULT_TOL,
                                  max_flights=search.DEFAULT_MAX_FLIGHTS,
                                  min_perigee=ascent_report.MIN_PERIGEE_KM)

    def in_process():
        return [sweep.tune_turn_time(lambda: pilots.Pilot(args.program, profile), t,
                                  settings)
                for t in times]

    # The answers the sweep gives, process by process: a flight that
    # stopped the program is followed by a fresh one.
    tunings = in_process()
    sessions = []
    for tuning in tunings:
        for f in tuning.flights:
            if f.restarted:
                sessions.append([])
            sessions[-1] += [dialogue.answer(f.turn_time), search.fmt_angle(f.maxa)]
    flights = sum(len(t.flights) for t in tunings)
    converged = sum(t.converged for t in tunings)

    command = [sys.executable, str(TUNE), "--sweep", *map(str, args.sweep), "--jobs", "1",
               "--program", args.program, "--profile", args.profile]

    def tool():
        subprocess.run(command, stdout=subprocess.DEVNULL, check=False)

    with tempfile.TemporaryDirectory(prefix="ascent-bench-") as tmp:
        Path(tmp, "s1.dat").write_bytes(Path(args.profile).read_bytes())
        inputs = [("\n" + "\n".join(answers) + "\n-1\n").encode() for answers in sessions]

        def scripted():
            for data in inputs:
                with open(Path(tmp, "report.txt"), "wb") as report:
                    subprocess.run([args.program], input=data, stdout=report,
                                   stderr=subprocess.DEVNULL, cwd=tmp, check=False)

        t_script, t_tool, t_inproc = best_times(args.repeat, [scripted, tool, in_process])

    print(f"{len(times)} turn times ({converged} converged), {flights} flights "
          f"in {len(sessions)} program process(es), best of {args.repeat}")
    print(f"scripted sessions:      {t_script * 1000:8.1f} ms")
    print(f"tune --sweep:           {t_tool * 1000:8.1f} ms  "
          f"ratio {t_tool / t_script:.2f}  (interpreter start-up included)")
    print(f"sweep inside Python:    {t_inproc * 1000:8.1f} ms  ratio {t_inproc / t_script:.2f}")


if __name__ == "__main__":
    main()
