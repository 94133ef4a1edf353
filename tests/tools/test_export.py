#!/usr/bin/env python3
"""Tests of tools/export on a real session: a flight to orbit and a flight
that falls back, with glued fields, and stops with run-time error 207."""

import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
TOOL = SOURCE / "tools" / "export"
# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(os.environ.get("ASCENT_EXE") or SOURCE / "build"
                              / "ascent").resolve().parent / "python"))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
from ascent import report as ar  # noqa: E402
import sessions  # noqa: E402

HEADER = ["time_s", "thrust_accel_m_s2", "inertial_speed_m_s", "altitude_m",
          "range_m", "alpha_deg", "beta_deg", "theta_deg",
          "dynamic_pressure_Pa", "mass_kg", "events"]


def run_tool(args, cwd):
    return subprocess.run([sys.executable, str(TOOL), *args], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


def read_csv(text):
    """The comment line and the rows as a spreadsheet or pandas reads them
    (pandas.read_csv(path, comment="#"))."""
    comment, _, body = text.partition("\n")
    return comment, list(csv.DictReader(io.StringIO(body)))


def report_row(line):
    """A telemetry line as CSV values would give it."""
    row = ar.parse_telemetry(line)
    return None if row is None else [float(v) for v in row]


def csv_row(row):
    return [float(row[name]) for name in HEADER[:-1]]


@unittest.skipUnless(os.path.isfile(sessions.EXE), "the program is not built")
class ExportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.session = os.path.join(cls.tmp, "session")
        os.mkdir(cls.session)
        sessions.fall_back_session(cls.session)
        cls.report = os.path.join(cls.session, "report.txt")
        with open(cls.report, "rb") as f:
            cls.lines = ar.report_lines(f.read())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def export(self, *args):
        run = run_tool(["session/report.txt", *args], self.tmp)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def test_every_telemetry_line_with_units_and_events(self):
        for number, complete in ((1, "1"), (2, "0")):
            with self.subTest(flight=number):
                comment, rows = read_csv(
                    self.export("--flight", str(number)).stdout)
                self.assertTrue(comment.startswith("# ascent-export: "))
                self.assertIn(f"flight={number} of 2", comment)
                self.assertIn(f"complete={complete}", comment)
                self.assertEqual(list(rows[0]), HEADER)
                flight = ar.read_report(self.report)[number - 1]
                self.assertEqual([csv_row(r) for r in rows],
                                 [[float(v) for v in t]
                                  for t in flight.telemetry])
                events = [r["events"] for r in rows if r["events"]]
                self.assertEqual(events, [ar.EVENT_LABELS[k]
                                          for k, _ in flight.events])
        self.assertEqual(events[-1], "Mainstage")  # where the fall-back ended
        self.assertGreater(max(float(r["dynamic_pressure_Pa"]) for r in rows),
                           1e6)

    def test_event_on_the_step_before_its_line(self):
        # Around "Pitch over!" and the upper stage cutoff the time steps
        # back, so times repeat: each event row must be the line just
        # before the event line, and the next row the line just after it.
        _, rows = read_csv(self.export("--flight", "1").stdout)
        values = [csv_row(r) for r in rows]
        second = [i for i, line in enumerate(self.lines)
                  if line.startswith(ar.IGNITION_TIME)][1]
        event_lines = [i for i in range(second)
                       if any(p.match(self.lines[i].strip())
                              for p, _ in ar.EVENT_PATTERNS)]
        event_rows = [n for n, r in enumerate(rows)
                      if r["events"] not in ("", "Lift-off")]
        self.assertEqual(len(event_lines), 10)
        self.assertEqual(len(event_rows), len(event_lines))
        for i, n in zip(event_lines, event_rows):
            with self.subTest(event=self.lines[i]):
                self.assertEqual(values[n], report_row(self.lines[i - 1]))
                after = report_row(self.lines[i + 1])
                if after is not None:
                    self.assertEqual(values[n + 1], after)
        self.assertEqual(rows[1]["events"], "Lift-off")

    def test_file_output_matches_standard_output(self):
        out = os.path.join(self.tmp, "flight.csv")
        self.addCleanup(os.remove, out)
        default = self.export().stdout
        for _ in range(2):  # the second time replaces its own file
            run = self.export("-o", "flight.csv")
            with open(out) as f:
                written = f.read()
            self.assertEqual(run.stdout, f"{len(read_csv(written)[1])} rows "
                             f"of flight 2 written to {out}\n")
            self.assertEqual(written.split("\n", 1)[1],
                             default.split("\n", 1)[1])

    def test_errors_are_one_line(self):
        mine = os.path.join(self.tmp, "mine.csv")
        with open(mine, "w") as f:
            f.write("the user's own\n")
        self.addCleanup(os.remove, mine)
        # arguments, exit code, phrase
        cases = [
            (["--flight", "3"], 2, "flight 3 out of range: the report holds 2"),
            (["--flight", "0"], 2, "flight 0 out of range"),
            (["-o", "mine.csv"], 2, "mine.csv exists and was not written by"),
            (["-o", "no/such/folder.csv"], 2, "cannot write"),
            (["--flights", "1"], 2, "usage"),
        ]
        for args, code, phrase in cases:
            with self.subTest(args=args):
                run = run_tool(["session/report.txt", *args], self.tmp)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertEqual(run.stdout, "")
                [line] = run.stderr.splitlines()
                self.assertIn(phrase, line)
        with open(mine) as f:
            self.assertEqual(f.read(), "the user's own\n")
        run = run_tool(["gone.txt"], self.tmp)
        self.assertEqual(run.stderr, "export: cannot read report gone.txt: "
                         "No such file or directory\n")


if __name__ == "__main__":
    unittest.main()
