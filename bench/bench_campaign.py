#!/usr/bin/env python3
"""Speed of flight campaigns, side by side in one run.

1. Flights per second of a dispersed Monte Carlo campaign (tools/campaign,
   run as a user runs it): in-process with 1 job, through the program
   (--program) with 1 job, and in-process with 2 jobs.
2. The machine's own ceiling for two at a time: the bare in-process flights
   on two threads against one, and the bare program two at a time against
   one at a time.
3. What the campaign adds to the bare in-process flight: the same flights
   by `ascent.fly` one after another (every profile prepared beforehand,
   not timed) against the 1-job campaign less the tool's start-up.

The runs take turns, best of --repeat, so that a busy machine hurts them
alike.  The machine may be shared: the figures are as measured, for a
person to read, never a test.

    PYTHONPATH=build/python bench/bench_campaign.py [--flights N] [--repeat N]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(HERE, os.pardir, "build", "python"))

import ascent  # noqa: E402
from ascent.campaign import motor, sampling  # noqa: E402
from ascent.cli import campaign as camp  # noqa: E402
from ascent.cli import common as cli  # noqa: E402
from ascent.program import dialogue, places  # noqa: E402
from ascent.program import profile as prof  # noqa: E402

TOOL = os.path.join(HERE, os.pardir, "tools", "campaign")
SEED = 2024


def cpu_now():
    """Processor time of this process and of every child waited for (the
    programs a campaign starts are its children), s."""
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


def best_times(repeat, runs):
    """Best wall-clock and best processor time of each run; the runs take
    turns, so that a busy spell of the machine hits them alike."""
    best = [float("inf")] * len(runs)
    cpu = [float("inf")] * len(runs)
    for _ in range(repeat):
        for i, run in enumerate(runs):
            before = cpu_now()
            start = time.perf_counter()
            run()
            best[i] = min(best[i], time.perf_counter() - start)
            cpu[i] = min(cpu[i], cpu_now() - before)
    return best, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flights", type=cli.positive_int, default=400)
    parser.add_argument("--repeat", type=cli.positive_int, default=3)
    parser.add_argument("--program", default=places.default_program())
    parser.add_argument("--profile", default=places.default_profile())
    parser.add_argument("--turn-time", default="6")
    parser.add_argument("--maxa", default="19.7111")
    args = parser.parse_args()
    program = places.check_program(args.program)
    nominal = places.read_profile(args.profile)
    records = prof.check_profile(nominal, args.profile)
    n = args.flights
    campaign_args = ["monte-carlo", str(n), "--turn-time", args.turn_time,
                     "--maxa", args.maxa, "--seed", str(SEED),
                     "--thrust-sigma", "1", "--burn-rate-sigma", "1",
                     "--turn-time-sigma", "0.05", "--maxa-sigma", "1",
                     "--profile", args.profile]

    def tool(*extra):
        def go():
            subprocess.run([sys.executable, TOOL, *campaign_args, *extra],
                           check=True, stdout=subprocess.DEVNULL)
        return go

    # The same flights as the campaign draws them, prepared beforehand.
    plans = sampling.sample_flights(
        n, sampling.dispersions(**camp.dispersion_args(camp.parse_args(campaign_args))), SEED)
    with tempfile.TemporaryDirectory(prefix="ascent-bench-") as tmp:
        nominal_path = os.path.join(tmp, places.PROFILE_NAME)
        with open(nominal_path, "wb") as f:
            f.write(nominal)
        flights, inputs = [], []
        for plan in plans:
            dispersed = motor.scaled_records(records, plan.thrust_factor,
                                             plan.burn_rate)
            flights.append((*plan.answers(), dispersed))
            folder = os.path.join(tmp, str(plan.number))
            os.mkdir(folder)
            with open(os.path.join(folder, places.PROFILE_NAME), "wb") as f:
                f.write(motor.profile_bytes(dispersed))
            inputs.append((folder, dialogue.session_input([plan.answers()])))

        def fly_share(share):
            for turn_time, maxa, profile in share:
                ascent.fly(turn_time, maxa, profile=profile)

        def bare_share(share):
            for folder, data in share:
                subprocess.run([program], input=data, cwd=folder,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)

        def two(fn, items):
            def go():
                other = threading.Thread(target=fn, args=(items[1::2],))
                other.start()
                fn(items[0::2])
                other.join()
            return go

        runs = [tool("--jobs", "1"), tool("--jobs", "1", "--program", program),
                tool("--jobs", "2"), lambda: fly_share(flights),
                two(fly_share, flights), lambda: bare_share(inputs),
                two(bare_share, inputs),
                lambda: subprocess.run([sys.executable, TOOL, "--help"],
                                       check=True, stdout=subprocess.DEVNULL)]
        wall, cpu = best_times(args.repeat, runs)
        (here1, program1, here2, bare, bare2, prog_bare, prog_bare2,
         startup) = wall

    def rate(seconds):
        return f"{n / seconds:7.1f} flights/s"

    print(f"{n}-flight dispersed Monte Carlo, best of {args.repeat} "
          f"(as measured on a machine that may be shared)")
    print(f"campaign in-process, 1 job:       {rate(here1)}, "
          f"{program1 / here1:.2f} times the flights per second through "
          f"the program")
    print(f"campaign through the program, 1:  {rate(program1)}")
    print(f"campaign in-process, 2 jobs:      {rate(here2)}, "
          f"{here1 / here2:.2f} times 1 job")
    print(f"ceiling for two at a time: in-process bare flights "
          f"{bare / bare2:.2f} times one thread, the bare program "
          f"{prog_bare / prog_bare2:.2f} times one at a time")
    work = here1 - startup
    print(f"bare ascent.fly:                  {rate(bare)}, "
          f"{bare * 1000 / n:.2f} ms a flight")
    print(f"campaign's own work: {work * 1000 / n:.2f} ms a flight without "
          f"the tool's start-up ({startup:.2f} s), "
          f"{(work / bare - 1) * 100:+.1f} % on the bare flight")
    # Processor time hardly depends on what else the machine runs.
    c_here1, c_program1, c_here2, c_bare = cpu[:4]
    c_work = c_here1 - cpu[7]
    print(f"processor time a flight: in-process 1 job "
          f"{c_here1 * 1000 / n:.2f} ms, 2 jobs {c_here2 * 1000 / n:.2f} ms; "
          f"through the program {c_program1 * 1000 / n:.2f} ms "
          f"({c_program1 / c_here1:.2f} times in-process); bare ascent.fly "
          f"{c_bare * 1000 / n:.2f} ms, the campaign's work without its "
          f"start-up {c_work * 1000 / n:.2f} ms "
          f"({(c_work / c_bare - 1) * 100:+.1f} %)")


if __name__ == "__main__":
    main()
