"""Tests of tools/tune, the tuning assistant, against the built program.

ASCENT_EXE names the built program and ASCENT_SOURCE_DIR the source root
(ctest sets both); the shipped thrust profile is data/s1.dat there.
"""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("ASCENT_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXE = Path(os.environ.get("ASCENT_EXE", SOURCE_DIR / "build" / "ascent"))
PROFILE = SOURCE_DIR / "data" / "s1.dat"
TUNE = SOURCE_DIR / "tools" / "tune"

sys.path.insert(0, str(SOURCE_DIR / "tools"))
import ascent_tune as at  # noqa: E402

TOL = at.DEFAULT_TOL
FIRST_MAXA = "20.0000"


def run_tune(*args, path=None):
    env = dict(os.environ, PATH=str(path)) if path else None
    return subprocess.run([sys.executable, str(TUNE), *map(str, args)],
                          capture_output=True, text=True, timeout=300, env=env)


def check_sequence(test, tuning):
    """Every angle is the previous flight's printed recommendation, except
    the first one of a new program process, which follows a flight that fell
    back or whose recommendation was no use (the same angle, or outside 0 to
    90 degrees)."""
    flights = tuning.flights
    for before, flight in zip(flights, flights[1:]):
        if not flight.restarted:
            test.assertEqual(flight.maxa, before.recommended)
        elif before.in_orbit:
            rec = float(before.recommended)
            test.assertTrue(rec == float(before.maxa) or not 0 < rec <= 90, before.recommended)


def fake_program(folder, body):
    """A stand-in for the program: a Python script with the given body after
    the file-name prompt has been answered."""
    path = Path(folder) / "fake_ascent"
    path.write_text(f"#!{sys.executable}\n" + textwrap.dedent("""\
        import sys
        def say(text):
            sys.stdout.buffer.write(text.encode("latin-1"))
            sys.stdout.buffer.flush()
        def ask(prompt):
            say(prompt)
            return sys.stdin.readline().strip()
        ask("Enter output filename (return is standard output): ")
        say("\\r\\n   t      a     vi\\r\\n")
        """) + textwrap.dedent(body))
    path.chmod(0o755)
    return path


class ConvergenceTest(unittest.TestCase):
    # On the shipped profile turn times of about 1 to 1.6 s reach 200 km.
    TURN_TIMES = (1.0, 1.5)

    def test_converges_following_the_programs_recommendations(self):
        for turn_time in self.TURN_TIMES:
            with self.subTest(turn_time=turn_time), at.Pilot(EXE, PROFILE) as pilot:
                tuning = at.converge(pilot, turn_time, FIRST_MAXA, TOL, 12)
                self.assertTrue(tuning.converged, tuning.reason)
                self.assertLessEqual(abs(tuning.final.average - 200.0), TOL + 1e-9)
                self.assertEqual(tuning.flights[0].maxa, FIRST_MAXA)
                check_sequence(self, tuning)
                # One program process for the whole convergence.
                self.assertEqual(pilot.starts, 1)
                self.assertFalse(any(f.restarted for f in tuning.flights[1:]))

    def test_poor_first_guess_is_bracketed_after_the_fall_back(self):
        with at.Pilot(EXE, PROFILE) as pilot:
            tuning = at.converge(pilot, 1.5, "0.5000", TOL, 16)
        first = tuning.flights[0]
        self.assertEqual(first.code, 207)
        self.assertTrue(first.asked_angle)
        self.assertIsNotNone(first.last_altitude)
        self.assertTrue(tuning.converged, tuning.reason)
        self.assertTrue(tuning.flights[1].restarted)
        self.assertGreater(float(tuning.flights[1].maxa), 0.5)
        check_sequence(self, tuning)

    def test_useless_recommendation_restarts_from_a_bracketed_angle(self):
        # At 1.2 s the average altitude stops growing above about 55 degrees:
        # from 90 degrees the program recommends the angle just flown again;
        # from 80 its secant step overshoots below zero.
        for first in ("90.0000", "80.0000"):
            with self.subTest(first=first), at.Pilot(EXE, PROFILE) as pilot:
                tuning = at.converge(pilot, 1.2, first, TOL, 12)
                self.assertTrue(tuning.converged, tuning.reason)
                restarts = [i for i, f in enumerate(tuning.flights) if f.restarted]
                self.assertEqual(restarts, [0, 2])
                self.assertTrue(tuning.flights[1].in_orbit)
                self.assertLess(float(tuning.flights[2].maxa), float(tuning.flights[1].maxa))
                check_sequence(self, tuning)

    def test_command_line_prints_a_row_per_flight_and_the_result(self):
        run = run_tune(self.TURN_TIMES[0], "--profile", PROFILE, "--program", EXE)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = run.stdout.splitlines()
        rows = [line.split() for line in lines if re.match(r" +\d+ ", line)]
        self.assertTrue(rows)
        self.assertEqual(rows[0][1], FIRST_MAXA)
        self.assertEqual(float(rows[-1][4]), 200.0)
        final = re.fullmatch(r"Converged: turn time 1 s, maxa = (\S+) deg, "
                             r"SC_M = (-?\d+) kg after (\d+) flights?\.", lines[-1])
        self.assertIsNotNone(final, lines[-1])
        self.assertEqual(final.groups(), (rows[-1][1], rows[-1][5], str(len(rows))))


class SweepTest(unittest.TestCase):
    FROM, TO, STEP = 1.0, 1.5, 0.25

    @classmethod
    def setUpClass(cls):
        with at.Pilot(EXE, PROFILE) as pilot:
            cls.tunings = at.sweep(pilot, at.sweep_times(cls.FROM, cls.TO, cls.STEP),
                                   FIRST_MAXA, TOL, 12)

    def test_table_matches_the_converged_flights(self):
        self.assertEqual([t.turn_time for t in self.tunings], [1.0, 1.25, 1.5])
        for t in self.tunings:
            self.assertTrue(t.converged, t.reason)
            check_sequence(self, t)
        table = at.sweep_table(self.tunings)[1:]
        self.assertEqual(len(table), 3)
        for row, t in zip(table, self.tunings):
            cols = row.split()
            self.assertEqual(float(cols[0]), t.turn_time)
            self.assertEqual(cols[1], t.final.maxa)
            self.assertEqual(float(cols[2]), t.final.sc_m)
            self.assertEqual(float(cols[3]), t.final.max_q)
            self.assertEqual(float(cols[4]), t.final.max_a)
            self.assertEqual(int(cols[5]), len(t.flights))
        marked = [t for row, t in zip(table, self.tunings)
                  if row.endswith("<- heaviest spacecraft")]
        self.assertEqual(len(marked), 1)
        self.assertEqual(marked[0].final.sc_m, max(t.final.sc_m for t in self.tunings))

    def test_maxima_are_each_flights_own(self):
        # The summary's maxima are the largest since start-up; flying the
        # turn times downwards (the dynamic pressure falls with them) tells
        # those apart from each flight's own.  A fresh program with a report
        # file prints them for its only flight.
        with at.Pilot(EXE, PROFILE) as pilot:
            tunings = at.sweep(pilot, [1.5, 1.0], FIRST_MAXA, TOL, 12)
        self.assertGreater(tunings[0].final.max_q, tunings[1].final.max_q)
        for t in tunings:
            f = t.final
            with self.subTest(turn_time=t.turn_time), tempfile.TemporaryDirectory() as tmp:
                (Path(tmp) / "s1.dat").write_bytes(PROFILE.read_bytes())
                answers = f"report.txt\n{t.turn_time}\n{f.maxa}\n-1\n"
                run = subprocess.run([str(EXE)], cwd=tmp, input=answers.encode(),
                                     capture_output=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                report = (Path(tmp) / "report.txt").read_bytes()
                q = re.search(rb"Maximum dynamic pressure = (\d+) Pa", report)
                a = re.search(rb"Maximum acceleration = *([\d.]+) m/s", report)
                sc_m = re.search(rb"  SC_M    = *(-?\d+);", report)
                self.assertAlmostEqual(f.max_q, float(q.group(1)), delta=0.55)
                self.assertAlmostEqual(f.max_a, float(a.group(1)), delta=0.055)
                self.assertEqual(f.sc_m, float(sc_m.group(1)))

    def test_command_line_sweep_and_plot(self):
        with tempfile.TemporaryDirectory() as tmp:
            png = Path(tmp) / "mass.png"
            run = run_tune("--sweep", self.FROM, self.TO, self.STEP, "--program", EXE,
                           "--profile", PROFILE, "--png", png)
            if "gnuplot not found" in run.stderr:
                self.skipTest("gnuplot is not installed")
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertEqual(png.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        lines = run.stdout.splitlines()
        table = lines[lines.index(at.SWEEP_HEADER):][:4]
        self.assertEqual(table, at.sweep_table(self.tunings))


class FailureTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = Path(self.tmp.name)
        self.profile = self.dir / "s1.dat"
        self.profile.write_text("0.5 1000000\n1.5 1000000\n")

    def test_missing_files_give_one_line_and_a_nonzero_exit(self):
        png = self.dir / "none.png"
        cases = [
            ("profile", [10, "--program", EXE, "--profile", self.dir / "none.dat"],
             "thrust profile not found: " + str(self.dir / "none.dat")),
            ("program", [10, "--program", self.dir / "none", "--profile", self.profile],
             "program not found: " + str(self.dir / "none")),
            ("gnuplot", ["--sweep", 1, 1, 1, "--png", png, "--program", EXE],
             "gnuplot not found"),
        ]
        for name, args, message in cases:
            with self.subTest(missing=name):
                run = run_tune(*args, path=self.dir)  # no gnuplot on this path
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn(message, run.stderr)
        self.assertFalse(png.exists())

    def test_run_time_error_at_the_angle_is_reported_with_its_code(self):
        fake = fake_program(self.dir, """\
            ask("Turn time (s)? ")
            say("   0.00   9.8   409       0         0  90.00   0.00  90.00      0.0 2656849.0\\r\\n")
            ask("Maximum angle of attack (degrees)? ")
            say(" 204.50   0.1   711  -16629    120945  10.00 -24.58 -51.11 343249.1  776231.6\\r\\n")
            sys.stderr.write("Runtime error 207 at $00000000\\r\\n")
            sys.exit(207)
            """)
        run = run_tune(10, "--maxa", 2, "--max-flights", 1, "--program", fake,
                       "--profile", self.profile)
        self.assertEqual(run.returncode, 1)
        self.assertIn("turn time 10 s, maxa 2.0000 deg: the program stopped with "
                      "run-time error 207, last altitude -16629 m", run.stdout)
        self.assertNotIn("restarting", run.stdout)
        self.assertIn("Did not converge", run.stdout.splitlines()[-1])

    def test_bad_profile_stops_before_the_angle_without_retries(self):
        # The booster phase cannot read the profile: no angle can help.
        self.profile.write_text("not a number\n")
        with at.Pilot(EXE, self.profile) as pilot:
            tuning = at.converge(pilot, 10.0, FIRST_MAXA, TOL, 12)
        self.assertFalse(tuning.converged)
        self.assertEqual(len(tuning.flights), 1)
        self.assertEqual(tuning.flights[0].code, 106)
        self.assertIn("run-time error 106", tuning.reason)
        self.assertIn("before asking for the angle", tuning.reason)

    def test_tiny_angle_falls_back_with_code_207(self):
        run = run_tune(1.5, "--maxa", 0.01, "--max-flights", 1, "--program", EXE,
                       "--profile", PROFILE)
        self.assertEqual(run.returncode, 1)
        self.assertRegex(run.stdout, r"turn time 1.5 s, maxa 0\.0100 deg: the program "
                                     r"stopped with run-time error 207, last altitude -?\d+ m")


if __name__ == "__main__":
    unittest.main()
