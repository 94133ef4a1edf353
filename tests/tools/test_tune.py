"""Tests of tools/tune, the tuning assistant, against the built program.

ASCENT_EXE names the built program and ASCENT_SOURCE_DIR the source root
(ctest sets both).  The tests fly two fixture profiles, never the shipped
one, whose outcomes may change:

- narrow_window.dat: a profile on which only turn times of about 1 to
  1.6 s reach 200 km;
- early_thrust.dat: the same total impulse with more thrust in the first
  30 s and the bucket later (knots, MN: 1 s 16.6, 3 s 17.0, 8 s 17.2,
  20 s 16.9, 30 s 16.0, 45 s 13.0, 62 s 11.6, 76 s 12.6, 90 s 13.2,
  102 s 12.8, 111 s 11.8, 116 s 9.0, 120 s 4.0, 123 s 1.2, 126 s 0,
  through make_thrust_profile.py's monotone cubic and impulse scaling).
  On it the average altitude is not monotone in the angle: at 2 s an angle
  near 24.8 degrees gives 200 km with the perigee 190 km below ground; at
  3 s the first crossing of 200 km (near 12.7 degrees) has a perigee of
  -118 km and a valid one lies near 72 degrees; at 5 and 6 s every crossing
  has too low a perigee; 7 to 10 s converge in a few flights.
"""

import csv
import io
import math
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import types
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE_DIR = Path(os.environ.get("ASCENT_SOURCE_DIR")
                  or Path(__file__).resolve().parents[2])
EXE = Path(os.environ.get("ASCENT_EXE") or SOURCE_DIR / "build" / "ascent")
FIXTURES = SOURCE_DIR / "tests" / "tools" / "fixtures"
NARROW = FIXTURES / "narrow_window.dat"
EARLY = FIXTURES / "early_thrust.dat"
TUNE = SOURCE_DIR / "tools" / "tune"

# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(os.environ.get("ASCENT_EXE") or SOURCE_DIR / "build"
                              / "ascent").resolve().parent / "python"))
from ascent.pictures import sweep as sweep_picture  # noqa: E402
from ascent.program import engine  # noqa: E402
from ascent.tune import lines as tune_lines  # noqa: E402
from ascent.tune import pilots, search  # noqa: E402
from ascent.tune import sweeping as tune_sweep  # noqa: E402
from ascent import report as ascent_report  # noqa: E402
from ascent import outputs  # noqa: E402
from ascent.pictures import gnuplot  # noqa: E402
sys.path.insert(0, str(SOURCE_DIR / "tests" / "tools"))
import sessions  # noqa: E402

TOL = search.DEFAULT_TOL
HAVE_ENGINE = engine.ascent.engine_error() is None
FLOOR = ascent_report.MIN_PERIGEE_KM


def run_tune(*args, path=None, cwd=None):
    env = dict(os.environ, PATH=str(path)) if path else None
    return subprocess.run([sys.executable, str(TUNE), *map(str, args)],
                          capture_output=True, text=True, timeout=300,
                          env=env, cwd=cwd)


def tune(profile, turn_time, maxa=search.DEFAULT_MAXA,
         max_flights=search.DEFAULT_MAX_FLIGHTS):
    with pilots.Pilot(str(EXE), profile.read_bytes()) as pilot:
        return search.converge(pilot, turn_time, maxa, TOL, max_flights)


def side(flight):
    if not flight.in_orbit:
        return -1
    miss = flight.average - 200.0
    return 0 if abs(miss) <= TOL else (1 if miss > 0 else -1)


def check_bracketed(test, tuning):
    """Once two flights lie on opposite sides of 200 km, every angle is
    flown strictly between two earlier flights on opposite sides with no
    earlier flight between them: the search never leaves a bracket."""
    flights = tuning.flights
    for i, flight in enumerate(flights):
        before = sorted((f.maxa, side(f)) for f in flights[:i])
        sides = {s for _, s in before}
        if not {-1, 1} <= sides:
            continue
        inside = [a < flight.maxa < b and sa * sb < 0
                  for (a, sa), (b, sb) in zip(before, before[1:])]
        if any(inside):
            continue
        # Outside every bracket only when none is left to refine.
        open_brackets = [(a, b) for (a, sa), (b, sb) in zip(before, before[1:])
                         if sa * sb < 0 and b - a > 1.5e-4]
        test.assertEqual(open_brackets, [], f"flight {flight.number} at "
                         f"{flight.maxa} left a bracket")


def csv_rows(path):
    with open(path, newline="") as f:
        lines = f.read().splitlines()
    return lines[0], list(csv.DictReader(io.StringIO("\n".join(lines[1:]))))


def fake_program(folder, body, name="fake_ascent"):
    """A stand-in for the program: a Python script with the given body after
    the file-name prompt has been answered."""
    path = Path(folder) / name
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


class Curve:
    """A stand-in for the program: the average altitude as a function of the
    angle (None: the flight falls back), printed to 0.1 km, and the
    program's secant recommendation over the flights before."""

    def __init__(self, average):
        self.average = average
        self.history = (0.0, 0.0)
        self.rec = 0.0
        self.alive = True

    def fly(self, turn_time, maxa):
        avg = self.average(maxa)
        flight = search.Flight(turn_time, maxa, restarted=False)
        flight.asked_angle = True
        if avg is None:
            flight.code = 207
            self.history = (0.0, 0.0)  # a fresh program
            return flight
        avg = round(avg, 1)
        prev_maxa, prev_avg = self.history
        if avg != prev_avg:
            self.rec = maxa - (maxa - prev_maxa) * (avg - 200) / (avg - prev_avg)
            self.history = (maxa, avg)
        flight.read = ascent_report.Reading(
            complete=True, perigee=avg - 10, apogee=avg + 10, average=avg,
            recommended=round(self.rec, 4), sc_m=80000.0)
        return flight


class SafeguardTest(unittest.TestCase):
    def test_bracket_shrinks_where_plain_secant_steps_wander(self):
        curves = {
            # Steep in the middle, flat at both ends: secant steps overshoot.
            "steep": lambda a: 200 + 150 * math.tanh((a - 37.1234) / 0.3),
            # Falls back below 25 degrees, then climbs slowly.
            "fall-back": lambda a: None if a < 25 else 120 + 20 * (a - 25) ** 0.5,
            # Bent: a secant through the ends lands near one end each time
            # (plain regula falsi needs some 80 flights).
            "bent": lambda a: 150 + 1000 * (a / 90) ** 40,
        }
        for name, curve in curves.items():
            with self.subTest(curve=name):
                tuning = search.converge(Curve(curve), 5, 20, TOL, 200)
                self.assertTrue(tuning.converged, tuning.reason)
                check_bracketed(self, tuning)
                flights = tuning.flights
                first = next(i for i in range(len(flights))
                             if {-1, 1} <= {side(f) for f in flights[:i + 1]})
                width = abs(flights[first].maxa - min(
                    (f for f in flights[:first] if side(f) != side(flights[first])),
                    key=lambda f: abs(f.maxa - flights[first].maxa)).maxa)
                # The bracket halves at least every three flights.
                bound = first + 1 + 3 * math.ceil(math.log2(width / 1e-4))
                self.assertLessEqual(len(flights), bound)


class ConvergenceTest(unittest.TestCase):
    def test_follows_the_programs_recommendation_to_a_valid_orbit(self):
        for turn_time in (1.2, 1.5):
            with self.subTest(turn_time=turn_time):
                tuning = tune(NARROW, turn_time)
                self.assertTrue(tuning.converged, tuning.reason)
                final = tuning.final
                self.assertLessEqual(abs(final.average - 200.0), TOL)
                self.assertGreaterEqual(final.perigee, FLOOR)
                first, second = tuning.flights[:2]
                self.assertEqual(first.maxa, search.DEFAULT_MAXA)
                # Before any bracket the angle is the program's own step.
                self.assertEqual(second.maxa, round(first.recommended, 4))
                self.assertFalse(any(f.restarted for f in tuning.flights[1:]))
                check_bracketed(self, tuning)

    def test_fall_back_counts_as_below_and_brackets_the_angle(self):
        tuning = tune(NARROW, 1.5, maxa=0.5)
        first = tuning.flights[0]
        self.assertEqual(first.code, 207)
        self.assertTrue(first.asked_angle)
        self.assertIsNotNone(first.last_altitude)
        self.assertTrue(tuning.converged, tuning.reason)
        self.assertTrue(tuning.flights[1].restarted)
        self.assertGreaterEqual(tuning.final.perigee, FLOOR)
        check_bracketed(self, tuning)

    def test_average_of_200_km_with_a_low_perigee_is_never_converged(self):
        # 3 s: the crossing the program's steps lead to is invalid; the
        # search goes on to the valid one.
        tuning = tune(EARLY, 3)
        invalid = [f for f in tuning.flights
                   if side(f) == 0 and f.perigee < FLOOR]
        self.assertTrue(invalid, "the fixture no longer shows the fault")
        self.assertTrue(tuning.converged, tuning.reason)
        self.assertGreaterEqual(tuning.final.perigee, FLOOR)
        self.assertGreater(tuning.final.maxa, 60)
        check_bracketed(self, tuning)

    def test_no_valid_orbit_names_the_closest_valid_and_invalid_flights(self):
        cases = [
            # 2 s, stopped after the program's steps found the invalid root.
            (2, 4, r"4 flights found no angle that gives an average altitude "
                   r"of 200 km with a perigee of at least 120 km; closest "
                   r"invalid orbit: flight 4, maxa 24\.8494 deg, average "
                   r"200\.0 km, perigee -193\.4 km$"),
            # 5 s: the whole range searched.
            (5, search.DEFAULT_MAX_FLIGHTS,
             r"every 5\.625 deg from 0 to 90 deg and every crossing of 200 km "
             r"tried: no angle gives .*; closest valid orbit: flight \d+, "
             r"maxa 16\.8750 deg, average 258\.3 km, perigee 125\.1 km; "
             r"closest invalid orbit: flight \d+, maxa 14\.73\d\d deg, "
             r"average 200\.0 km, perigee 5\d\.\d km$"),
        ]
        for turn_time, max_flights, reason in cases:
            with self.subTest(turn_time=turn_time):
                tuning = tune(EARLY, turn_time, max_flights=max_flights)
                self.assertFalse(tuning.converged)
                self.assertLessEqual(len(tuning.flights), max_flights)
                self.assertRegex(tuning.reason + tune_lines.closest_text(tuning),
                                 reason)
                check_bracketed(self, tuning)
                for text in (tune_lines.final_line(tuning), tune_lines.sweep_row(tuning)):
                    self.assertLessEqual(max(map(len, text.splitlines())),
                                         100, text)

    def test_bad_profile_stops_before_the_angle_without_retries(self):
        # The booster phase cannot read the profile: no angle can help.
        with pilots.Pilot(str(EXE), b"not a number\n") as pilot:
            tuning = search.converge(pilot, 10.0, 20.0, TOL, 12)
        self.assertFalse(tuning.converged)
        self.assertEqual(len(tuning.flights), 1)
        self.assertEqual(tuning.flights[0].code, 106)
        self.assertIn("run-time error 106", tuning.reason)
        self.assertIn("before asking for the angle", tuning.reason)


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)

    def test_rows_result_and_csv_of_one_turn_time(self):
        out = self.dir / "flights.csv"
        run = run_tune(1.5, "--maxa", 0.5, "--profile", NARROW, "--program",
                       EXE, "--csv", out)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = run.stdout.splitlines()
        rows = [line for line in lines if re.match(r" +\d+ ", line)]
        self.assertRegex(rows[0], r"^ +1 +0\.5000  the flight stopped with "
                                  r"run-time error 207 at \d+\.\d\d s, "
                                  r"altitude -?\d+ m$")
        final = re.fullmatch(r"Converged: turn time 1\.5 s, maxa = (\S+) deg, "
                             r"SC_M = (\d+) kg, perigee (\S+) km, apogee \S+ "
                             r"km, after (\d+) flights\.", lines[-2])
        self.assertIsNotNone(final, lines[-2])
        self.assertEqual(lines[-1], f"Flights written to {out}")
        maxa, sc_m, perigee, count = final.groups()
        self.assertEqual(rows[-1].split()[1:6:4], [maxa, sc_m])

        comment, table = csv_rows(out)
        self.assertTrue(comment.startswith("# ascent-tune: 1.5 --maxa 0.5 "))
        self.assertIn("; profile_sha256=", comment)
        self.assertEqual(len(table), int(count))
        stop, last = table[0], table[-1]
        self.assertEqual((stop["stop_code"], stop["valid_orbit"],
                          stop["perigee_km"]), ("207", "0", ""))
        self.assertNotEqual(stop["last_time_s"], "")
        self.assertNotEqual(stop["last_altitude_m"], "")
        self.assertEqual((last["turn_time_s"], last["maxa_deg"],
                          last["perigee_km"], last["average_km"],
                          last["sc_m_kg"], last["valid_orbit"],
                          last["stop_code"], last["last_time_s"]),
                         ("1.5", maxa.rstrip("0"), perigee, "200.0",
                          sc_m + ".0", "1", "0", ""))
        for row in table[1:]:
            self.assertEqual(row["valid_orbit"],
                             str(int(float(row["perigee_km"]) >= FLOOR)))
            self.assertGreater(float(row["max_q_pa"]), 0)
            self.assertGreater(float(row["max_accel_m_s2"]), 0)
            self.assertNotEqual(row["remaining_propellant_kg"], "")

    def test_arguments_are_checked_before_any_flight(self):
        started = self.dir / "started"
        fake = fake_program(self.dir, "", name="fake")
        fake.write_text(f"#!{sys.executable}\nopen({str(started)!r}, 'w')\n")
        mine = self.dir / "mine.csv"
        mine.write_text("my,own\n")
        picture = self.dir / "mine.png"
        picture.write_bytes(b"\x89PNG\r\n\x1a\nmine")
        garbage = self.dir / "garbage.dat"
        garbage.write_text("garbage\n")
        page = self.dir / "mine.html"
        page.write_text("<!DOCTYPE html><p>mine</p>")
        ok = ["--program", fake, "--profile", NARROW]
        cases = [
            (["nan"], "argument TURN_TIME: not a finite number: nan"),
            (["inf"], "argument TURN_TIME: not a finite number: inf"),
            (["0.5"], "argument TURN_TIME: 0.5 must be at least 1"),
            (["2", "--maxa", "nan"], "argument --maxa: not a finite number: nan"),
            (["2", "--maxa", "95"], "argument --maxa: 95 must be at most 90"),
            (["2", "--maxa", "0"], "argument --maxa: 0 must be above 0"),
            (["2", "--maxa", "0.00001"], "argument --maxa: 1e-05 is 0 at 4 decimals"),
            (["2", "--tol", "-1"], "argument --tol: -1 must be above 0"),
            (["2", "--tol", "0"], "argument --tol: 0 must be above 0"),
            # A perigee at or below the ground is no orbit at all.
            (["2", "--min-perigee", "-50"],
             "argument --min-perigee: -50 must be above 0"),
            (["2", "--max-flights", "0"], "argument --max-flights: 0 must be at least 1"),
            (["2", "--min-perigee", "nan"],
             "argument --min-perigee: not a finite number: nan"),
            (["--sweep", "3", "2", "1"], "--sweep: FROM 3 is above TO 2"),
            (["--sweep", "2", "3", "0"], "--sweep: STEP must be above 0, not 0"),
            (["--sweep", "2", "3", "-1"], "--sweep: STEP must be above 0, not -1"),
            (["--sweep", "2", "3", "1e-9"],
             "--sweep: 2 to 3 by 1e-09 is more than 10000 turn times"),
            (["--sweep", "0.5", "3", "1"],
             "--sweep: turn times must be at least 1 s, FROM is 0.5"),
            (["--sweep", "2", "inf", "1"], "argument --sweep: not a finite number: inf"),
            (["--sweep", "2", "3", "1", "--jobs", "0"],
             "argument --jobs: 0 must be at least 1"),
            ([], "give either TURN_TIME or --sweep FROM TO STEP"),
            (["2", "--sweep", "2", "3", "1"], "give either TURN_TIME or --sweep"),
            (["2", "--png", self.dir / "m.png"], "--png needs --sweep"),
            (["2", "--jobs", "2"], "--jobs needs --sweep"),
            (["2", "--html", self.dir / "m.html"], "--html needs --sweep"),
            (["--sweep", "2", "3", "1", "--html", self.dir / "m.htm"],
             "the page is an HTML file"),
            (["--sweep", "2", "3", "1", "--html", page],
             f"{page} exists and was not written by an ascent tool"),
            (["2", "--csv", mine], f"{mine} exists and was not written by an "
                                   "ascent tool; remove it or choose another name"),
            (["2", "--csv", self.dir / "no" / "f.csv"], "cannot write"),
            # An empty name would be found only when the file is written.
            (["2", "--csv", ""], "--csv: the file name is empty"),
            (["--sweep", "2", "3", "1", "--png", ""],
             "--png: the file name is empty"),
            (["--sweep", "2", "3", "1", "--png", picture],
             f"{picture} exists and was not written by an ascent tool"),
            (["2", "--program", self.dir / "none"],
             f"program not found: {self.dir / 'none'}"),
            (["2", "--profile", self.dir / "none.dat"],
             f"thrust profile not found: {self.dir / 'none.dat'}"),
            (["2", "--profile", garbage],
             f"thrust profile {garbage}: line 1: not a number: garbage"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                # The last --program or --profile counts.
                run = run_tune(*ok, *args, cwd=self.dir)
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith("tune: "), run.stderr)
                self.assertIn(message, run.stderr)
                self.assertFalse(started.exists())
        self.assertEqual(mine.read_text(), "my,own\n")
        self.assertEqual(picture.read_bytes(), b"\x89PNG\r\n\x1a\nmine")
        self.assertEqual(page.read_text(), "<!DOCTYPE html><p>mine</p>")

    def test_missing_gnuplot_is_found_before_any_flight(self):
        run = run_tune("--sweep", 1, 2, 1, "--png", self.dir / "m.png",
                       "--program", EXE, "--profile", NARROW, path=self.dir)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.stderr, "tune: gnuplot not found; install the "
                                     "package gnuplot-nox\n")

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
                       "--profile", NARROW)
        self.assertEqual(run.returncode, 1)
        self.assertIn("     1      2.0000  the flight stopped with run-time "
                      "error 207 at 204.50 s, altitude -16629 m", run.stdout)
        self.assertRegex(run.stdout,
                         r"\nDid not converge for turn time 10 s: 1 flight "
                         r"found no angle")


class SweepTest(unittest.TestCase):
    """Turn times 3 (a valid orbit found past an invalid one) and 6 (none;
    its best average of 200 km is heavier than the valid one of 3 s) on the
    early-thrust profile."""
    SWEEP = ("3", "6", "3")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.tmp.name)
        cls.runs = {}
        for jobs in (1, 3):
            out = cls.dir / f"sweep-{jobs}.csv"
            cls.runs[jobs] = (run_tune("--sweep", *cls.SWEEP, "--jobs", jobs,
                                       "--profile", EARLY, "--program", EXE,
                                       "--csv", out), out)
        if HAVE_ENGINE:
            out = cls.dir / "sweep-here.csv"
            cls.runs["here"] = (run_tune("--sweep", *cls.SWEEP, "--jobs", 2,
                                         "--profile", EARLY, "--csv", out),
                                out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_results_do_not_depend_on_the_number_of_jobs(self):
        (one, one_csv), (three, three_csv) = self.runs[1], self.runs[3]
        self.assertEqual(one.returncode, 1, one.stdout + one.stderr)
        # Not a terminal: no progress line.
        self.assertEqual(one.stderr, "")
        self.assertEqual(one.stdout.replace("sweep-1", "sweep-3"), three.stdout)
        self.assertEqual(csv_rows(one_csv)[1], csv_rows(three_csv)[1])

    @unittest.skipUnless(HAVE_ENGINE, "the package's engine is not built")
    def test_in_process_gives_what_the_program_gives(self):
        # Flights that stop with 207 among them, flown in sessions that a
        # stop ends and a new one follows.
        (program, program_csv), (here, here_csv) = \
            self.runs[1], self.runs["here"]
        self.assertEqual(here.returncode, 1, here.stdout + here.stderr)
        self.assertEqual(here.stdout.replace("sweep-here", "sweep-1"),
                         program.stdout)
        rows = program_csv.read_text().split("\n", 1)[1]
        self.assertEqual(here_csv.read_text().split("\n", 1)[1], rows)
        self.assertIn(",207,", rows)

    def test_every_turn_time_gives_what_tune_alone_gives(self):
        run, out = self.runs[3]
        _, sweep_rows = csv_rows(out)
        lines = run.stdout.splitlines()
        for turn_time in (3, 6):
            with self.subTest(turn_time=turn_time):
                alone_csv = self.dir / f"alone-{turn_time}.csv"
                alone = run_tune(turn_time, "--profile", EARLY, "--program",
                                 EXE, "--csv", alone_csv)
                _, rows = csv_rows(alone_csv)
                self.assertEqual(
                    rows, [r for r in sweep_rows
                           if float(r["turn_time_s"]) == turn_time])
                at_row = next(i for i, l in enumerate(lines)
                              if l.split()[0] == str(turn_time))
                row = lines[at_row]
                if "Converged" in alone.stdout:
                    f = rows[-1]
                    self.assertEqual(row.split()[1:5], [
                        f"{float(f['maxa_deg']):.4f}", f["perigee_km"],
                        f["apogee_km"], f["sc_m_kg"].removesuffix(".0")])
                else:
                    # The same closest flights, one line each.
                    self.assertIn("not converged after", row)
                    closest = [l.strip().rstrip(";.") for l in
                               alone.stdout.splitlines()
                               if l.startswith("  closest ")]
                    self.assertEqual(len(closest), 2)
                    self.assertEqual([l.strip().rstrip(";") for l in
                                      lines[at_row + 1:at_row + 3]], closest)

    def test_table_and_heaviest_spacecraft_among_valid_orbits(self):
        run, out = self.runs[3]
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], tune_lines.SWEEP_HEADER)
        self.assertEqual([l.split()[0] for l in lines[1:3]], ["3", "6"])
        self.assertIn("not converged after", lines[2])
        # Within a terminal of 100 columns, the reasons of a turn time
        # without a valid orbit too.
        self.assertLessEqual(max(map(len, lines[:-2])), 100, run.stdout)
        self.assertEqual(lines[-1], f"Flights written to {out}")
        _, rows = csv_rows(out)
        valid = [r for r in rows if r["valid_orbit"] == "1"
                 and abs(float(r["average_km"]) - 200) <= TOL]
        heavier_invalid = [r for r in rows if r["valid_orbit"] == "0"
                           and r["average_km"] == "200.0"
                           and float(r["sc_m_kg"]) > max(
                               float(v["sc_m_kg"]) for v in valid)]
        self.assertTrue(heavier_invalid, "the fixture no longer shows the fault")
        best = max(valid, key=lambda r: float(r["sc_m_kg"]))
        self.assertRegex(lines[-2], rf"^Heaviest spacecraft: SC_M = "
                         rf"{best['sc_m_kg'][:-2]} kg at turn time "
                         rf"{best['turn_time_s'][:-2]} s, maxa ")

    def test_plot_is_drawn_and_marked_as_ours(self):
        png = self.dir / "mass.png"
        run = run_tune("--sweep", 8, 9, 1, "--profile", EARLY, "--program",
                       EXE, "--png", png)
        if "gnuplot not found" in run.stderr:
            self.skipTest("gnuplot is not installed")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.splitlines()[-1], f"Plot written to {png}")
        self.assertTrue(outputs.is_ours(png))
        # Ours, so a second run may replace it.
        again = run_tune("--sweep", 9, 9, 1, "--profile", EARLY, "--program",
                         EXE, "--png", png)
        self.assertEqual(again.returncode, 0, again.stderr)


def sweep_of(valid_by_time, target=200.0):
    """Tunings of a sweep, as far as its picture looks at them."""
    return [types.SimpleNamespace(
        turn_time=t, converged=ok, target=target,
        final=types.SimpleNamespace(sc_m=88000.0 + t) if ok else None)
        for t, ok in valid_by_time]


class SweepPictureTest(unittest.TestCase):
    def test_the_title_and_key_name_the_vehicles_target_orbit(self):
        for target in (200.0, 250.0):
            with self.subTest(target=target):
                script = sweep_picture.sweep_script(
                    sweep_of([(1.0, True), (1.2, False)], target), "m.png",
                    "pngcairo", 0.2)
                self.assertIn(f"set title 'Spacecraft mass at {target:g} km "
                              f"average altitude", script)
                self.assertIn(f"title 'no valid orbit at {target:g} km'",
                              script)

    def spans(self, script):
        return [tuple(float(x) for x in m) for m in re.findall(
            r"set object \d+ rect from first (\S+), graph 0 to first (\S+),",
            script)]

    def test_exactly_the_turn_times_without_a_valid_orbit_are_shaded(self):
        times = tune_sweep.sweep_times(1.0, 2.2, 0.2)
        invalid = {times[0], times[2], times[3], times[6]}
        cases = [
            ("whole sweep", [(t, t not in invalid) for t in times],
             [(0.9, 1.1), (1.3, 1.7), (2.1, 2.3)]),
            # Ctrl-C left 1.2 unflown: no shade bridges the gap.
            ("gap between two", [(1.0, False), (1.4, False), (1.6, True)],
             [(0.9, 1.1), (1.3, 1.5)]),
        ]
        for name, sweep, expected in cases:
            with self.subTest(name):
                script = sweep_picture.sweep_script(sweep_of(reversed(sweep)), "m.png",
                                         "pngcairo", 0.2)
                spans = self.spans(script)
                self.assertEqual(len(spans), len(expected))
                for (a, b), (ea, eb) in zip(spans, expected):
                    self.assertAlmostEqual(a, ea)
                    self.assertAlmostEqual(b, eb)
                for t, ok in sweep:
                    shaded = any(a < t < b for a, b in spans)
                    self.assertEqual(shaded, not ok, t)
                lo, hi = expected[0][0], max(t for t, _ in sweep) + 0.1
                self.assertRegex(script, rf"set xrange \[{lo}\d*:"
                                         rf"{hi:.1f}\d*\]")
                # In tonnes, the curve broken where a shade is.
                data = script.split("notitle")[-1].split("\n", 1)[1]
                self.assertIn("\n\n", "\n" + data)
                t = max(t for t, ok in sweep if ok)
                self.assertIn(f"{t!r} {(88000.0 + t) / 1000!r}\n", data)

    def test_tick_labels_of_a_long_sweep_stay_apart(self):
        script = sweep_picture.sweep_script(
            sweep_of((t, t % 3 > 1)
                     for t in tune_sweep.sweep_times(1, 60, 0.1)),
            "m.png", "pngcairo", 0.1)
        step = float(re.search(r"set xtics (\S+)", script)[1])
        # Labels of up to four characters across the 680 pixels.
        self.assertLessEqual(59 / step + 1, 680 / (4 * 7.5 + 16))
        self.assertLessEqual(step, 10)

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_gnuplot_draws_the_shaded_picture(self):
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "mass.png")
            exe = gnuplot.find_gnuplot()
            sweep_picture.draw_png(sweep_of([(2.0, False), (2.5, True), (3.0, True),
                                  (3.5, False), (4.0, False)]),
                        png, exe, sweep_picture.png_terminal(exe), 0.5)
            data = Path(png).read_bytes()
            self.assertEqual(data[:4], b"\x89PNG")
            self.assertEqual([int.from_bytes(data[k:k + 4], "big")
                              for k in (16, 20)], list(sweep_picture.SWEEP_PNG_SIZE))


class InterruptTest(unittest.TestCase):
    def test_ctrl_c_keeps_the_finished_rows_the_csv_and_the_plot(self):
        with tempfile.TemporaryDirectory() as tmp:
            scratch = Path(tmp) / "scratch"
            scratch.mkdir()
            out = Path(tmp) / "sweep.csv"
            png = Path(tmp) / "sweep.png"
            env = dict(os.environ, TMPDIR=str(scratch))
            proc = subprocess.Popen(
                [sys.executable, str(TUNE), "--sweep", "7", "30", "0.5",
                 "--jobs", "1", "--profile", EARLY, "--program", str(EXE),
                 "--csv", str(out), "--png", str(png)],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                env=env, umask=0o027)
            try:
                header = proc.stdout.readline()
                rows = [proc.stdout.readline() for _ in range(2)]
                proc.send_signal(signal.SIGINT)
                rest, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
            self.assertEqual(proc.returncode, 130, err)
            self.assertEqual(err, "tune: interrupted\n")
            self.assertEqual(header.rstrip("\n"), tune_lines.SWEEP_HEADER)
            printed = [l for l in rows + rest.splitlines(True)
                       if re.match(r" +\d", l)]
            self.assertGreaterEqual(len(printed), 2)
            self.assertLess(len(printed), 47)
            self.assertEqual(rest.splitlines()[-2:], [
                f"Plot written to {png}", f"Flights written to {out}"])
            self.assertTrue(outputs.is_ours(png))
            # Made like any file of the user's: 0666 less the umask.
            for path in (out, png):
                self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o640)
            _, table = csv_rows(out)
            times = sorted({float(r["turn_time_s"]) for r in table})
            self.assertEqual(times, [float(l.split()[0]) for l in printed])
            # The program processes are gone with their folders.
            for _ in range(50):
                if not any(scratch.iterdir()):
                    break
                time.sleep(0.1)
            self.assertEqual(list(scratch.iterdir()), [])
            self.assertEqual(sessions.processes_in(scratch), [])


if __name__ == "__main__":
    unittest.main()
