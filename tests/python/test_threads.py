#!/usr/bin/env python3
"""Flights in a thread pool give what the same flights give one after the
other: sessions share nothing, whichever thread flies them. Flights also
cross to and from the processes of a process pool."""

import importlib
import concurrent.futures
import sys
import threading
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
importlib.import_module("program")  # the module under test on the path

import ascent  # noqa: E402

# Completed flights of several turn times, a stop (207) and a refusal.
PLANS = [(t / 2, a) for t in range(10, 17) for a in (18, "19.7111", 25)] + [(6, 5), (0.5, 20), (6, "1e400")]


def outcome(flight):
    return (flight.outcome, flight.report, flight.files, flight.stop and flight.stop.code,
            flight.telemetry.altitude_m.tolist(), flight.events)


def fly_plan(plan):
    return ascent.fly(*plan)


def session_of(plans):
    """Flies plans in one session; its report, files and the flights' summaries."""
    with ascent.Session() as s:
        printed = [s.fly(t, a).printed for t, a in plans]
    return s.report, s.files, printed


class ThreadPool(unittest.TestCase):
    def test_a_pool_of_flights_gives_the_loops_results(self):
        loop = [outcome(ascent.fly(t, a)) for t, a in PLANS]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            pooled = list(pool.map(lambda plan: outcome(ascent.fly(*plan)), PLANS * 3))
        self.assertEqual(pooled, loop * 3)

    def test_flights_cross_to_and_from_a_process_pool(self):
        plans = PLANS[:2] + PLANS[-3:]
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            flights = list(pool.map(fly_plan, plans))
        self.assertEqual([outcome(f) for f in flights], [outcome(fly_plan(p)) for p in plans])
        self.assertEqual([f.printed for f in flights], [fly_plan(p).printed for p in plans])
        replaced = flights[0].telemetry.replaced
        self.assertEqual((replaced.format, replaced.readonly), ("?", True))

    def test_sessions_in_threads_give_their_own_bytes(self):
        plans = [[(6, 20), (6, "19.4966"), (7, 22.5)], [(8, 31), (5, 17.55), (6, 5)], [(6, 19.7), (0.5, 1)]]
        alone = [session_of(p) for p in plans]
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            together = list(pool.map(session_of, plans * 4))
        self.assertEqual(together, alone * 4)

    def test_one_session_flown_from_several_threads_flies_one_at_a_time(self):
        with ascent.Session() as s:
            threads = [threading.Thread(target=s.fly, args=(6, 20)) for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        with ascent.Session() as one:
            for _ in range(4):
                one.fly(6, 20)
        self.assertEqual(s.report, one.report)


if __name__ == "__main__":
    unittest.main()
