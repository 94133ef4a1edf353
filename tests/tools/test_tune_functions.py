#!/usr/bin/env python3
"""ascent.tune.tune and ascent.tune.sweep: what the tune command flies,
as functions whose results say what was asked, hold the flights and the
answer, refuse a wrong argument before any flight and keep, after a stop
signal, the flights finished."""

import csv
import io
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2]).resolve()
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
sys.path.insert(0, str(Path(EXE).resolve().parent / "python"))
import ascent  # noqa: E402
import ascent.tune  # noqa: E402
from ascent.errors import ToolError  # noqa: E402
from ascent.tune import lines  # noqa: E402

TUNE = SOURCE / "tools" / "tune"
PROFILE = str(Path(EXE).resolve().parent / "s1.dat") \
    if (Path(EXE).resolve().parent / "s1.dat").exists() \
    else str(SOURCE / "data" / "s1.dat")

if ascent.engine_error() is not None:
    print("the flight engine is not built:", ascent.engine_error())
    sys.exit(77)


def tool(*args, cwd):
    return subprocess.run([sys.executable, str(TUNE), *map(str, args),
                           "--profile", PROFILE], capture_output=True,
                          text=True, timeout=300, cwd=cwd)


def csv_rows(path):
    text = Path(path).read_text().splitlines()[1:]
    return list(csv.reader(io.StringIO("\n".join(text))))[1:]


def rows_of(flights, min_perigee=120.0):
    return [[ascent.outputs.csv_number(v)
             for v in lines.csv_row(f, min_perigee)] for f in flights]


class ResultTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)

    def test_a_tune_holds_what_was_asked_the_flights_and_the_commands_answer(
            self):
        result = ascent.tune.tune(6, maxa=25, tol=0.1, profile=PROFILE)
        self.assertFalse(result.interrupted)
        self.assertEqual((result.turn_time, result.asked.maxa,
                          result.asked.tol, result.asked.profile),
                         (6.0, 25.0, 0.1, PROFILE))
        self.assertTrue(result.converged, result.reason)
        self.assertIs(result.best, result.flights[-1])
        self.assertEqual([f.number for f in result.flights],
                         list(range(1, len(result.flights) + 1)))
        self.assertLessEqual(abs(result.best.average - 200), 0.1 + 1e-9)
        # The command flies the very same flights and says the same.
        done = tool(6, "--maxa", 25, "--tol", 0.1, "--csv", "t.csv",
                    cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(csv_rows(self.tmp / "t.csv"),
                         rows_of(result.flights))
        self.assertIn(lines.final_line(result.tuning),
                      done.stdout.splitlines())

    def test_a_sweep_holds_a_tuning_per_turn_time_and_the_heaviest(self):
        seen = []
        result = ascent.tune.sweep((5, 6, 0.5), jobs=2, profile=PROFILE,
                                   shown=seen.append)
        self.assertEqual(result.times, [5.0, 5.5, 6.0])
        self.assertEqual([t.turn_time for t in result.tunings], result.times)
        self.assertEqual(seen, result.tunings)
        self.assertTrue(result.converged)
        self.assertEqual(result.flights,
                         [f for t in result.tunings for f in t.flights])
        heaviest = max(result.tunings, key=lambda t: t.flights[-1].sc_m)
        self.assertIs(result.best, heaviest)
        # Each turn time as tune alone gives it.
        alone = ascent.tune.tune(5.5, profile=PROFILE)
        self.assertEqual(rows_of(alone.flights),
                         rows_of(result.tunings[1].flights))


class WrongArgumentTest(unittest.TestCase):
    def test_refused_before_any_flight_naming_the_argument(self):
        with tempfile.TemporaryDirectory() as tmp:
            # A program that leaves a mark when it is started.
            started = Path(tmp) / "started"
            program = Path(tmp) / "program"
            program.write_text(f"#!/bin/sh\ntouch {started}\n")
            program.chmod(0o755)
            tune = ascent.tune.tune
            sweep = ascent.tune.sweep
            cases = [
                (lambda: tune("6"), TypeError,
                 "turn_time: expected a number, not str"),
                (lambda: tune(0.5), ToolError, "turn_time: 0.5 is out of range"),
                (lambda: tune(6, maxa=0.00001), ToolError,
                 "maxa: 1e-05 is 0 at 4 decimals"),
                (lambda: tune(6, maxa=95), ToolError, "maxa: 95.0 is out of range"),
                (lambda: tune(6, tol=0), ToolError, "tol: 0.0 is out of range"),
                (lambda: tune(6, max_flights=2.0), TypeError,
                 "max_flights: expected an int, not float"),
                (lambda: tune(6, vehicle={}), TypeError,
                 "vehicle: expected an ascent.Vehicle or None, not dict"),
                (lambda: tune(6, vehicle=ascent.Vehicle(), program=str(program)),
                 ToolError, "vehicle and program: a program flies only its own vehicle"),
                (lambda: sweep((3, 2, 1)), ToolError, "turn_times: FROM 3 is above TO 2"),
                (lambda: sweep((2, 3, 0)), ToolError,
                 "turn_times: STEP must be above 0, not 0"),
                (lambda: sweep((2, 3, 1e-9)), ToolError,
                 "turn_times: 2 to 3 by 1e-09 is more than 10000 turn times"),
                (lambda: sweep((2, 3)), ToolError, "turn_times: (FROM, TO, STEP)"),
                (lambda: sweep((2, 3, 1), jobs=0), ToolError, "jobs: 0 is not 1 to"),
                (lambda: sweep((2, 3, 1), jobs="2"), TypeError,
                 "jobs: expected an int, not str"),
            ]
            for call, kind, words in cases:
                with self.subTest(words):
                    with self.assertRaises(kind) as caught:
                        call()
                    self.assertIn(words, str(caught.exception))
                    self.assertFalse(started.exists())


# Each flight or turn time shown stops the run with a real SIGINT.
STOPPED = """
import os, signal, sys
sys.path.insert(0, {python!r})
import ascent.tune
def stop(item):
    os.kill(os.getpid(), signal.SIGINT)
result = ascent.tune.{call}
print(result.interrupted, len(result.flights), result.reason if
      hasattr(result, "reason") else len(result.tunings))
"""


class StopTest(unittest.TestCase):
    def test_a_stop_signal_keeps_the_flights_finished(self):
        python = str(Path(EXE).resolve().parent / "python")
        cases = [
            ("tune", f"tune(6, maxa=5, profile={PROFILE!r}, shown=stop)",
             "True 1 interrupted"),
            # One job: the first turn time is the only one finished.
            ("sweep", f"sweep((5, 7, 0.5), jobs=1, profile={PROFILE!r}, "
                      f"shown=stop)", None),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                done = subprocess.run(
                    [sys.executable, "-c",
                     STOPPED.format(python=python, call=call)],
                    capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr)
                interrupted, flights, rest = done.stdout.split()
                self.assertEqual(interrupted, "True")
                self.assertGreaterEqual(int(flights), 1)
                if expected is not None:
                    self.assertEqual(done.stdout.strip(), expected)
                else:
                    self.assertTrue(1 <= int(rest) < 5, done.stdout)


if __name__ == "__main__":
    unittest.main()
