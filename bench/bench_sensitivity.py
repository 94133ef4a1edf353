#!/usr/bin/env python3
"""What dispersing vehicle fields costs a Monte Carlo campaign besides its
flights: the draws and vehicles of every flight, made before the first
(with the check of every combination of the fields' ends), and the
sensitivity table after the last, pure Python both, for N flights and K
dispersed fields beside two of the command's sigmas.  The outcomes are
made up (a perigee linear in the factors, with noise), since only their
number counts here.  The machine may be shared: the figures are as
measured, best of --repeat, for a person to read, never a test.

    PYTHONPATH=build/python bench/bench_sensitivity.py [--flights N]
        [--fields K] [--repeat N]
"""

import argparse
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(HERE, os.pardir, "build", "python"))

import ascent  # noqa: E402
from ascent.campaign import flying, sampling, sensitivity  # noqa: E402

# Fields with a realistic 1-sigma each, in %.
FIELDS = {"core_vacuum_thrust_N": 0.3, "core_exhaust_velocity_m_s": 0.1,
          "main_exhaust_velocity_m_s": 0.1, "core_inert_mass_kg": 1.0,
          "drag_coefficient_scale": 5.0, "air_density_scale": 3.0,
          "main_thrust_N": 0.5, "booster_exhaust_velocity_m_s": 0.2,
          "fairing_mass_kg": 1.0, "dry_mass_kg": 1.0}


def best(repeat, run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        out = run()
        times.append(time.perf_counter() - start)
    return min(times), out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--flights", type=int, default=100_000)
    parser.add_argument("--fields", type=int, default=6,
                        choices=range(1, len(FIELDS) + 1))
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    if ascent.engine_error() is not None:
        sys.exit(f"bench_sensitivity: {ascent.engine_error()}")
    disperse = dict(list(FIELDS.items())[:args.fields])
    n = args.flights
    checked, fields = best(args.repeat,
                           lambda: sampling.field_dispersions(disperse))
    disps = sampling.dispersions(6.0, 19.7113, 0.5, 1.0, 0.0, 0.0)
    drawn, plans = best(args.repeat, lambda: sampling.sample_flights(
        n, disps, 7, fields))
    rng = random.Random(1)
    outcomes = []
    for p in plans:
        o = flying.Outcome(p)
        o.complete = True
        o.perigee = 150 + 3000 * (p.thrust_factor - 1) + \
            1000 * (p.burn_rate - 1) + rng.gauss(0, 20)
        o.apogee = o.perigee + 100
        o.sc_m = 88000 - 50000 * (p.burn_rate - 1)
        o.valid = o.perigee >= 120
        outcomes.append(o)
    settings = argparse.Namespace(thrust_sigma=0.5, burn_rate_sigma=1.0,
                                  turn_time_sigma=0.0, maxa_sigma=0.0)
    table, _ = best(args.repeat, lambda: sensitivity.sensitivity(
        outcomes, settings, fields))
    print(f"{n} flights, {len(fields)} dispersed fields and 2 sigmas:")
    print(f"  checking the fields' ends ({2 ** len(fields)} combinations): "
          f"{checked * 1e3:.1f} ms")
    print(f"  drawing every flight's plan and vehicle: {drawn:.2f} s "
          f"({drawn / n * 1e6:.1f} us a flight)")
    print(f"  the sensitivity table: {table:.2f} s "
          f"({table / n * 1e6:.1f} us a flight)")


if __name__ == "__main__":
    main()
