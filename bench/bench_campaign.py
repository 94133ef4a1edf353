#!/usr/bin/env python3
"""Speed of flight campaigns.

1. Flights per second of a dispersed Monte Carlo campaign (tools/campaign,
   run as a user runs it) with 1 job and with 2 jobs, and their ratio.
2. The same campaign with 1 job against the bare program flying the same
   flights one after another: every flight's s1.dat and answers prepared
   beforehand (not timed), then only the program runs.
3. Flights per second of a 1000-flight Monte Carlo campaign (--big).

The runs take turns, best of --repeat, so that a busy machine hurts them
alike.  Beside the wall-clock times, the processor time of the runs (the
tool and every program it started): on a machine busy with other work the
wall-clock ratios are noisy, the processor-time ratio much less so.

Usage: bench_campaign.py [--flights N] [--repeat N] [--big N]
                         [--program P] [--profile F] [--turn-time T] [--maxa A]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import ascent_campaign as camp  # noqa: E402
import ascent_run as run  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.realpath(__file__)), "campaign")
SEED = 2024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flights", type=cli.positive_int, default=500)
    parser.add_argument("--repeat", type=cli.positive_int, default=3)
    parser.add_argument("--big", type=int, default=1000,
                        help="flights of the large campaign (0: skip it)")
    parser.add_argument("--program", default=places.default_program())
    parser.add_argument("--profile", default=places.default_profile())
    parser.add_argument("--turn-time", default="6",
                        help="nominal turn time, s (default: the shipped "
                        "profile's tuned 6 s)")
    parser.add_argument("--maxa", default="19.7111",
                        help="nominal maxa, deg (default 19.7111)")
    args = parser.parse_args()
    program = places.check_program(args.program)
    nominal = places.read_profile(args.profile)
    records = camp.check_profile(nominal, args.profile)

    def campaign_args(n):
        return ["monte-carlo", str(n), "--turn-time", args.turn_time,
                "--maxa", args.maxa,
                "--seed", str(SEED), "--thrust-sigma", "1",
                "--burn-rate-sigma", "1", "--turn-time-sigma", "0.05",
                "--maxa-sigma", "1", "--program", program,
                "--profile", args.profile]

    def tool(n, jobs):
        def go():
            subprocess.run([sys.executable, TOOL, *campaign_args(n),
                            "--jobs", str(jobs)], check=True,
                           stdout=subprocess.DEVNULL)
        return go

    # The same flights as the campaign draws them.
    disp_args = camp.parse_args(campaign_args(args.flights))
    plans = camp.sample_flights(args.flights, camp.dispersions(disp_args),
                                SEED)
    with tempfile.TemporaryDirectory(prefix="ascent-bench-") as tmp:
        inputs = []
        for plan in plans:
            folder = os.path.join(tmp, str(plan.number))
            os.mkdir(folder)
            with open(os.path.join(folder, places.PROFILE_NAME), "wb") as f:
                f.write(camp.profile_bytes(camp.scaled_records(
                    records, plan.thrust_factor, plan.burn_rate)))
            inputs.append((folder, dialogue.session_input([plan.answers()])))

        def bare_share(share):
            for folder, data in share:
                subprocess.run([program], input=data, cwd=folder,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)

        def bare():
            bare_share(inputs)

        # The machine's own ceiling for two jobs: the same bare flights, two
        # programs at a time.  Two cores of a virtual machine may share more
        # than they seem to (caches, memory bandwidth, the host's scheduler).
        def bare_two():
            other = threading.Thread(target=bare_share, args=(inputs[1::2],))
            other.start()
            bare_share(inputs[0::2])
            other.join()

        runs = [bare, tool(args.flights, 1), tool(args.flights, 2), bare_two]
        best = [float("inf")] * len(runs)
        cpu = [float("inf")] * len(runs)
        for _ in range(args.repeat):
            for i, r in enumerate(runs):
                before = os.times()
                start = time.perf_counter()
                r()
                best[i] = min(best[i], time.perf_counter() - start)
                after = os.times()
                cpu[i] = min(cpu[i], after.children_user + after.children_system
                             - before.children_user - before.children_system)
        startup = float("inf")
        for _ in range(args.repeat):
            start = time.perf_counter()
            subprocess.run([sys.executable, TOOL, "--help"], check=True,
                           stdout=subprocess.DEVNULL)
            startup = min(startup, time.perf_counter() - start)
    n = args.flights
    print(f"{n}-flight dispersed Monte Carlo, best of {args.repeat}")
    print(f"starting the tool (Python and its modules): {startup:.3f} s, "
          f"{startup / best[1]:.1%} of the 1-job campaign")
    print(f"bare program, one after another: {n / best[0]:7.1f} flights/s")
    print(f"campaign, 1 job:                 {n / best[1]:7.1f} flights/s, "
          f"{best[1] / best[0]:.3f} times the bare program time")
    print(f"campaign, 2 jobs:                {n / best[2]:7.1f} flights/s, "
          f"{best[1] / best[2]:.2f} times the flights per second of 1 job")
    print(f"bare program, two at a time:     {n / best[3]:7.1f} flights/s, "
          f"{best[0] / best[3]:.2f} times one at a time (the machine's "
          f"ceiling for 2 jobs)")
    print(f"processor time per flight: bare {cpu[0] * 1000 / n:.2f} ms, "
          f"campaign {cpu[1] * 1000 / n:.2f} ms (1 job), "
          f"{cpu[2] * 1000 / n:.2f} ms (2 jobs); "
          f"1 job / bare {cpu[1] / cpu[0]:.3f}")
    if args.big > 0:
        start = time.perf_counter()
        tool(args.big, pool.default_jobs())()
        took = time.perf_counter() - start
        print(f"{args.big}-flight Monte Carlo, {pool.default_jobs()} jobs:  "
              f"{args.big / took:7.1f} flights/s ({took:.1f} s)")


if __name__ == "__main__":
    main()
