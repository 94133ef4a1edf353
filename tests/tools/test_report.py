#!/usr/bin/env python3
"""Tests of ascent.report, the report reader every tool uses.

Real reports come from the built program (ASCENT_EXE) flying the fixture
profile narrow_window.dat, on which turn times of about 1 to 1.6 s reach
orbit: a refused turn time, two flights to a valid orbit (the first with
the larger dynamic pressure), one whose perigee is below the floor, and a
fall-back flight whose dynamic pressure passes 1000 kPa, so fields glue,
ending in run-time error 207.  Each is read as a report file and as a
console capture, with every kind of line end.
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
FIXTURES = SOURCE / "tests" / "tools" / "fixtures"
PROFILE = FIXTURES / "narrow_window.dat"

# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(os.environ.get("ASCENT_EXE") or SOURCE / "build"
                              / "ascent").resolve().parent / "python"))
from ascent import report as ar  # noqa: E402

ANSWERS = ["0.5", "1.6", "30", "1.0", "30", "1.5", "18", "1.0", "0.001"]
LINE_ENDS = {"CR LF": b"\r\n", "LF": b"\n", "CR": b"\r"}

# Lines of the fall-back flight as the program writes them: the dynamic
# pressure runs into theta in the report and into the time in dynpres.dat.
GLUED_LINES = [
    (" 392.00  23.8  4985   19799    703283  -0.00 -14.57 -15.86 968713.0"
     "  379479.4",
     ar.Telemetry(392.0, 23.8, 4985, 19799, 703283, -0.0, -14.57, -15.86,
                  968713.0, 379479.4)),
    (" 393.00  23.9  4923   18550    707655  -0.00 -14.61 -15.921146334.8"
     "  377415.2",
     ar.Telemetry(393.0, 23.9, 4923, 18550, 707655, -0.0, -14.61, -15.92,
                  1146334.8, 377415.2)),
    # Made up: every field but the range too wide, so all glue.
    ("10000.00-1234.51234567-12345678    123456-180.00-180.00-180.00"
     "12345678901.1123456789012.3",
     ar.Telemetry(10000.0, -1234.5, 1234567, -12345678, 123456,
                  -180.0, -180.0, -180.0, 12345678901.1, 123456789012.3)),
]


def fly(console):
    """Report and standard error of the fixture session."""
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, "s1.dat").write_bytes(PROFILE.read_bytes())
        name = "" if console else "report.txt"
        answers = "\n".join([name] + ANSWERS + ["-1"]) + "\n"
        run = subprocess.run([EXE], cwd=tmp, input=answers.encode(),
                             capture_output=True, timeout=120)
        assert run.returncode == 207, run.stderr
        report = run.stdout if console else \
            Path(tmp, "report.txt").read_bytes()
        dynpres = None if console else Path(tmp, "dynpres.dat").read_bytes()
        return report, run.stderr, dynpres


@unittest.skipUnless(os.path.isfile(EXE), "the program is not built")
class RealReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {"file": fly(False), "console": fly(True)}

    def flights(self, mode, end=b"\r\n"):
        report, stderr, _ = self.runs[mode]
        return ar.parse_report(report.replace(b"\r\n", end), stderr)

    def test_flights_in_every_mode_and_line_end(self):
        for mode in self.runs:
            for end_name, end in LINE_ENDS.items():
                with self.subTest(mode=mode, line_end=end_name):
                    flights = self.flights(mode, end)
                    # The console shows no answers: a flight that ends
                    # before its summary has no known turn time or angle.
                    last = (4, None, None, False) if mode == "console" \
                        else (4, 1.0, 0.001, False)
                    self.assertEqual(
                        [(f.number, f.turn_time, f.maxa, f.complete)
                         for f in flights],
                        [(1, 1.6, 30.0, True), (2, 1.0, 30.0, True),
                         (3, 1.5, 18.0, True), last])
                    self.assertEqual(
                        [ar.valid_orbit(f) for f in flights],
                        [True, True, False, False])
                    first = flights[0]
                    self.assertEqual([k for k, _ in first.events],
                                     list(ar.EVENT_LABELS))
                    times = [t for _, t in first.events]
                    self.assertEqual(times, sorted(times))
                    self.assertEqual(first.event_time("booster_sep"), 128.4)
                    self.assertEqual(first.event_time("fairing"), 330.0)
                    # Every telemetry line is a record, none lost.
                    for f in flights:
                        self.assertEqual(len(f.telemetry), len(f.lines))
                        self.assertEqual(f.telemetry[0][:2], (0.0, 9.8))

    def test_summary_values(self):
        s = self.flights("file")[0].summary
        self.assertEqual(
            (s.turn_time, s.maxa, s.perigee, s.apogee, s.average,
             s.deviation),
            (1.6, 30.0, 169.3, 191.7, 180.5, 11.2))
        self.assertEqual(s.const.keys(), {"S3_Mt", "SC_M"})
        self.assertEqual(s.sc_m, s.const["SC_M"])
        for name in ("remaining_propellant", "delta_v", "stage3_max_force",
                     "t_stage3_max_force", "liftoff_thrust", "liftoff_accel",
                     "liftoff_mass", "program_max_q", "t_program_max_q",
                     "program_max_accel", "t_program_max_accel",
                     "recommended_maxa"):
            self.assertIsNotNone(getattr(s, name), name)
        self.assertEqual(s.liftoff_mass, 2656849.0)
        # The console report lacks only the two program-wide maxima.
        c = self.flights("console")[0].summary
        self.assertEqual((c.program_max_q, c.program_max_accel), (None, None))
        c.program_max_q, c.t_program_max_q = s.program_max_q, s.t_program_max_q
        c.program_max_accel = s.program_max_accel
        c.t_program_max_accel = s.t_program_max_accel
        self.assertEqual(c, s)

    def test_own_maxima_differ_from_the_program_wide_ones(self):
        first, second = self.flights("file")[:2]
        self.assertAlmostEqual(first.max_q,
                               first.summary.program_max_q, delta=0.55)
        # The second flight's summary still shows the first one's maximum.
        self.assertEqual(second.summary.program_max_q,
                         first.summary.program_max_q)
        self.assertLess(second.max_q, first.max_q - 100)
        for f in (first, second):
            self.assertEqual(f.max_q, max(r.Pq for r in f.telemetry))
            self.assertEqual(f.max_accel, max(r.a for r in f.telemetry))

    def test_fall_back_flight_with_glued_fields(self):
        for mode in self.runs:
            with self.subTest(mode=mode):
                last = self.flights(mode)[-1]
                self.assertIsNone(last.summary)
                rows = last.telemetry
                self.assertGreater(last.max_q, 1e6)
                glued = [r for r in rows if r.Pq >= 1e6]
                self.assertTrue(glued)
                self.assertIn(GLUED_LINES[1][1], rows)
                self.assertEqual(last.stop, ar.RuntimeStop(
                    207, rows[-1].t, rows[-1].h0))
                self.assertLess(last.stop.last_altitude, 0)
        # The plot file's glued lines parse, one per step of the flights.
        _, _, dynpres = self.runs["file"]
        points = ar.parse_plot_file(dynpres, "dynpres.dat")
        self.assertIn((393.0, 1146.3348), points)
        flights = self.flights("file")
        self.assertEqual(len(points),
                         sum(len(f.step_times) for f in flights))

    def test_without_stderr_there_is_no_stop(self):
        report, _, _ = self.runs["file"]
        flights = ar.parse_report(report)
        self.assertIsNone(flights[-1].stop)
        self.assertFalse(flights[-1].complete)


class FragmentTest(unittest.TestCase):
    def test_telemetry_lines(self):
        for line, row in GLUED_LINES:
            with self.subTest(line=line):
                self.assertEqual(ar.parse_telemetry(line), row)
        for bad in ("Pitch over!", "   1.00  12.8   409", ""):
            self.assertIsNone(ar.parse_telemetry(bad))

    def test_plot_lines(self):
        cases = [
            (b"   1.00 0.409\r\n 274.001010.6202\n   3.00 0.4",
             [(1.0, 0.409), (274.0, 1010.6202)]),  # the cut-off line goes
            (b" 274.00-999.0000\r 275.00   1.5000\r",
             [(274.0, -999.0), (275.0, 1.5)]),
        ]
        for data, points in cases:
            with self.subTest(data=data):
                self.assertEqual(ar.parse_plot_file(data, "x"), points)
        with self.assertRaisesRegex(ar.ReportError, r"dynpres.dat, line 2"):
            ar.parse_plot_file(b"   1.00 0.4\r\n   2.00\r\n", "dynpres.dat")

    def test_stop_before_any_telemetry_has_a_flight_of_its_own(self):
        # The profile was missing: the run stops after the echo of the
        # turn time, with no ignition line; after a finished flight too.
        head = (b"\r\n   t      a\r\n---\r\n")
        stderr = b"Runtime error 2 at $0040A1B2\r\n  $0040A1B2\r\n\r\n"
        [flight] = ar.parse_report(head + b"Turn time (s)?  5.000\r\n",
                                   stderr)
        self.assertEqual((flight.turn_time, flight.stop),
                         (5.0, ar.RuntimeStop(2, None, None)))
        self.assertEqual(ar.runtime_error(b"no error"), None)

    def test_valid_orbit_floor(self):
        flight = ar.Flight(1, summary=ar.Summary(perigee=120.0,
                                                 recommended_maxa=3.0))
        cases = [(None, True), (120.0, True), (120.1, False), (0.0, True)]
        for floor, valid in cases:
            with self.subTest(floor=floor):
                got = ar.valid_orbit(flight) if floor is None else \
                    ar.valid_orbit(flight, floor)
                self.assertEqual(got, valid)
        flight.summary.recommended_maxa = None  # stopped inside the summary
        self.assertFalse(ar.valid_orbit(flight, 0.0))


if __name__ == "__main__":
    unittest.main()
