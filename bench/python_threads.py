#!/usr/bin/env python3
"""Flights per second of the Python module: a plain loop, and a thread pool
of 1 and 2 threads (the GIL is let go while a flight runs, so 2 threads on
2 free cores should fly about twice as many).

    PYTHONPATH=build/python bench/python_threads.py [--flights N]
"""

import argparse
import concurrent.futures
import os
import sys
import time

if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, "build", "python"))

import ascent  # noqa: E402


def fly(maxa):
    return ascent.fly(6, maxa)


def rate(flights, run):
    start = time.perf_counter()
    run(flights)
    return flights / (time.perf_counter() - start)


def pool_of(threads):
    def run(flights):
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            for _ in pool.map(fly, (18 + i / flights for i in range(flights))):
                pass
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--flights", type=int, default=400, help="flights per measurement (default 400)")
    n = parser.parse_args().flights
    print(f"ascent {ascent.__version__}, {ascent.build_id()}, {os.cpu_count()} cores")
    fly(20)
    loop = rate(n, lambda k: [fly(18 + i / k) for i in range(k)])
    print(f"loop       {loop:8.1f} flights/s")
    one = rate(n, pool_of(1))
    print(f"1 thread   {one:8.1f} flights/s")
    two = rate(n, pool_of(2))
    print(f"2 threads  {two:8.1f} flights/s  ({two / one:.2f} x 1 thread)")


if __name__ == "__main__":
    main()
