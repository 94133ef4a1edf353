#!/usr/bin/env python3
"""Tests of tools/plot: report parsing, splitting the plot files into
flights, the label layout, colours, the error messages, and pictures of a
hand-made report and of real flights of the built program, one of which
falls back and stops with run-time error 207."""

import os
import resource
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
TOOL = SOURCE / "tools" / "plot"
FIXTURE = SOURCE / "tests" / "tools" / "fixtures" / "two_flights.txt"
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")

# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(os.environ.get("ASCENT_EXE") or SOURCE / "build"
                              / "ascent").resolve().parent / "python"))
from ascent.pictures import flight as ascent_plot  # noqa: E402
from ascent import report as ascent_report  # noqa: E402
from ascent import outputs  # noqa: E402
from ascent.pictures.flight import PlotError  # noqa: E402

sys.path.insert(0, str(SOURCE / "tests" / "tools"))
import sessions  # noqa: E402

HAVE_GNUPLOT = shutil.which("gnuplot") is not None
PLOT_FILES = ("speed.dat", "height.dat", "accel.dat", "dynpres.dat")

# Events of the fixture: the time of the telemetry line before each event
# line, the lift-off line's own time for the lift-off.
FIXTURE_EVENTS = {
    1: [("liftoff", 0.37), ("pitch_over", 1.12), ("end_turn", 8.12),
        ("booster_sep", 128.40), ("fairing", 330.00),
        ("core_cutoff", 402.20), ("core_sep", 402.96),
        ("ignition", 406.36), ("mainstage", 408.96), ("cutoff", 409.43),
        ("separation", 412.33)],
    # Cut short by a run-time error stop, in the middle of a line.
    2: [("liftoff", 0.37), ("pitch_over", 1.10), ("end_turn", 10.50),
        ("booster_sep", 128.40)],
}


def png_size(path):
    """(width, height) of a PNG file; fails on anything else."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def write_plot_files(folder, times):
    """Plot files in the program's layout for the given step times."""
    for k, name in enumerate(PLOT_FILES):
        with open(os.path.join(folder, name), "wb") as f:
            for i, t in enumerate(times):
                f.write(f"{t:7.2f}{(i % 17) * (k + 1) * 0.25:9.3f}\r\n"
                        .encode())


def fixture_times():
    return [t for f in ascent_plot.read_report(FIXTURE) for t in f.step_times]


def run_tool(args, cwd, env=None):
    return subprocess.run([sys.executable, str(TOOL), *args], cwd=cwd,
                          env=env, capture_output=True, text=True,
                          timeout=300)


class ReportTest(unittest.TestCase):
    def test_fixture_flights_and_event_times(self):
        flights = ascent_plot.read_report(FIXTURE)
        self.assertEqual([f.number for f in flights], [1, 2])
        for flight in flights:
            with self.subTest(flight=flight.number):
                self.assertEqual(flight.events, FIXTURE_EVENTS[flight.number])
        # The refused answer 0.5 starts no flight and is not a turn time.
        self.assertEqual([(f.turn_time, f.maxa) for f in flights],
                         [(5.0, 8.0), (7.5, 12.5)])
        self.assertEqual([f.complete for f in flights], [True, False])
        # One plot line per telemetry line but the ignition and lift-off
        # lines, the backward steps and the line whose alpha ran into the
        # range column included; the cut-off last line is no step.
        self.assertEqual([len(f.step_times) for f in flights], [32, 10])
        self.assertEqual(flights[0].step_times[:6],
                         [1.0, 2.0, 1.0, 1.1, 1.2, 1.1])
        self.assertIn(401.2, flights[0].step_times)
        self.assertEqual(flights[1].step_times[-1], 130.0)

    def test_console_capture_with_prompts_in_front_of_lines(self):
        lines = [
            "Enter output filename (return is standard output): ",
            "   t      a     vi     h0       r0      alpha  beta  theta"
            "     Pq     m0+Me",
            "Turn time (s)?    0.00   9.8   409       0         0  90.00"
            "   0.00  90.00      0.0 2656849.0",
            "   0.72   9.8   409       0         0  90.00   0.00  90.00"
            "      0.0 2652447.6",
            "   1.00  12.8   409       0         0  89.94   0.06  90.00"
            "      0.1 2649228.9",
            "Pitch over!",
            "Maximum angle of attack (degrees)?  129.40   9.0  1800"
            "   12000     30000   0.00  30.00  31.00  20000.0 1000000.0",
        ]
        [flight] = ascent_plot.parse_report(lines)
        self.assertEqual(flight.events,
                         [("liftoff", 0.72), ("pitch_over", 1.0)])
        self.assertEqual(flight.step_times, [1.0, 129.4])
        self.assertIsNone(flight.turn_time)

    def test_report_without_flight(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "r.txt")
            with open(path, "wb") as f:
                f.write(b"\r\n   t      a\r\nTurn time (s)? -1.000\r\n")
            with self.assertRaisesRegex(PlotError, "no flight"):
                ascent_plot.read_report(path)


class SplitTest(unittest.TestCase):
    def setUp(self):
        self.flights = ascent_plot.read_report(FIXTURE)
        self.times = [t for f in self.flights for t in f.step_times]

    def test_flights_take_their_own_lines(self):
        points = [(t, float(i)) for i, t in enumerate(self.times)]
        first, second = ascent_plot.split_points(points, self.flights, "x")
        self.assertEqual(first, points[:32])
        self.assertEqual(second, points[32:])

    def test_last_flight_takes_what_the_plot_files_hold(self):
        # After a run-time error stop report and plot files lose different
        # amounts of their last lines.
        for extra in ([], [131.0, 132.0], None):
            with self.subTest(extra=extra):
                times = (self.times[:-3] if extra is None
                         else self.times + extra)
                points = [(t, 0.0) for t in times]
                chunks = ascent_plot.split_points(points, self.flights, "x")
                self.assertEqual([len(c) for c in chunks],
                                 [32, len(times) - 32])

    def test_plot_files_of_another_run_are_refused(self):
        cases = [
            ("one line missing in flight 1", self.flights,
             self.times[:5] + self.times[6:], "does not belong"),
            ("times shifted", self.flights,
             [t + 1 for t in self.times], "does not belong"),
            ("lines after a complete last flight", self.flights[:1],
             self.times[:32] + [1.0], "more than the report"),
        ]
        for name, flights, times, message in cases:
            with self.subTest(name):
                points = [(t, 0.0) for t in times]
                with self.assertRaisesRegex(PlotError, message):
                    ascent_plot.split_points(points, flights, "speed.dat")

    def test_plot_file_lines(self):
        data = b"   1.00 0.409\r\n   2.00 0.410\n   3.00 0.4"
        self.assertEqual(ascent_plot.parse_plot_lines(data, "speed.dat"),
                         [(1.0, 0.409), (2.0, 0.41)])
        with self.assertRaisesRegex(PlotError, r"speed.dat, line 2"):
            ascent_plot.parse_plot_lines(b"   1.00 0.4\r\n   2.00\r\n",
                                         "speed.dat")


class LabelLayoutTest(unittest.TestCase):
    @staticmethod
    def x_of(t):
        return 80 + t * 1.2

    @staticmethod
    def width(text):
        return len(text) * 6.4

    def check_layout(self, items):
        labels = ascent_plot.layout_labels(items, self.x_of, self.width)
        self.assertEqual([(t, s) for t, s, _ in labels], items)
        boxes = [(text, self.x_of(t), row, self.x_of(t),
                  self.x_of(t) + self.width(text))
                 for t, text, row in labels]
        for a, xa, ra, a0, a1 in boxes:
            for b, xb, rb, b0, b1 in boxes:
                if a == b:
                    continue
                if ra == rb:
                    self.assertTrue(a1 <= b0 or b1 <= a0, f"{a} over {b}")
                if rb < ra:  # a's leader rises through b's row
                    self.assertFalse(b0 <= xa <= b1, f"{a} crosses {b}")
        return {text: row for _, text, row in labels}

    def test_events_of_a_flight(self):
        # Lift-off and pitch over 8 s apart; core cutoff and separation,
        # upper stage ignition and mainstage within 7 s; cutoff and
        # separation 3 s apart.
        rows = self.check_layout([
            (0.37, "Lift-off"), (8.47, "Pitch over"), (128.4, "Booster sep."),
            (480.2, "Core cutoff"), (480.96, "Core sep."),
            (484.36, "Vantor ignition"), (486.96, "Mainstage"),
            (590.0, "Vantor cutoff"), (592.9, "Vantor sep.")])
        self.assertEqual(rows["Booster sep."], 0)
        self.assertEqual(rows["Pitch over"], 0)
        self.assertEqual(rows["Lift-off"], 1)

    def test_label_that_fits_low_but_would_be_crossed(self):
        # "Mainstage" fits beside "Vantor sep." in the lowest row, but the
        # leader of "Vantor ignition", pushed one row up, would cut it.
        rows = self.check_layout([(100, "Mainstage"),
                                  (125, "Vantor ignition"),
                                  (162, "Vantor sep.")])
        self.assertEqual(rows, {"Vantor sep.": 0, "Vantor ignition": 1,
                                "Mainstage": 2})


class ScriptTest(unittest.TestCase):
    """Where the flight picture puts its texts, read from its gnuplot
    commands."""
    LABEL = re.compile(r"set label '([^']*)' at screen ([\d.]+), screen "
                       r"([\d.]+) left")

    def script(self, numbers, max_q):
        flights = ascent_plot.read_report(FIXTURE)
        shown = [(flights[n - 1], None if len(numbers) == 1 else c)
                 for n, c in zip(numbers, ("#111111", "#222222"))]
        files = [["f"] * len(shown)] * len(ascent_plot.PANELS)
        return ascent_plot.build_script(shown, files, 412.33, "T",
                                        "pngcairo", "out.png", max_q)

    def test_event_labels_close_in_time_take_rows_apart(self):
        script = self.script([1], [(55.0, 30.0)])
        labels = {m[1]: (float(m[2]) * ascent_plot.WIDTH,
                         (1 - float(m[3])) * ascent_plot.HEIGHT)
                  for m in self.LABEL.finditer(script)}
        texts = set(ascent_plot.EVENT_LABELS.values())
        self.assertEqual(set(labels) & texts, texts)
        # Core cutoff and separation, Vantor ignition and mainstage within
        # 7 s: four rows.
        rows = {labels[t][1] for t in ("Core cutoff", "Core sep.",
                                       "Vantor ignition", "Mainstage")}
        self.assertEqual(len(rows), 4)
        boxes = [(x, x + ascent_plot.text_width(t), y)
                 for t, (x, y) in labels.items() if t in texts]
        for a in boxes:
            for b in boxes:
                if a is not b and abs(a[2] - b[2]) < 12:
                    self.assertTrue(a[1] <= b[0] or b[1] <= a[0], (a, b))
        self.assertTrue(all(x1 <= ascent_plot.WIDTH for _, x1, _ in boxes))

    def test_max_q_label_hides_no_curve_and_stays_in_its_panel(self):
        """Read back from the script: the q panel's margins and range map
        the curve to pixels; the label's box must meet none of it."""
        from ascent.pictures import labels
        flights = ascent_plot.read_report(FIXTURE)
        rising = [(t, 30.0 * t / 412.0) for t in range(0, 413, 2)]
        hump = [(t, 30.0 * max(0.0, 1 - abs(t - 60) / 40)) for t in
                range(0, 413, 2)]
        # name, curve, max q: a peak early, a flight stopped while q grew,
        # and a label whose nearest places all lie on the curve.
        cases = [("peak early", hump, (60.0, 30.0)),
                 ("still rising at the end", rising, (412.0, 30.0)),
                 ("steep rise", [(t, min(30.0, 3.0 * max(0, t - 55)))
                                 for t in range(0, 413)], (65.0, 30.0))]
        for name, curve, peak in cases:
            with self.subTest(name):
                files = [["f"]] * len(ascent_plot.PANELS)
                script = ascent_plot.build_script(
                    [(flights[0], None)], files, 412.33, "T", "pngcairo",
                    "out.png", [peak], [None], [curve])
                lines = script.splitlines()
                q = max(k for k, l in enumerate(lines)
                        if l.startswith("set tmargin")
                        and k < lines.index(next(
                            l for l in lines if "Dynamic pressure" in l)))
                height = int(re.search(r"size \d+,(\d+)", script)[1])
                top, bottom = ((1 - float(lines[q + k].split()[-1])) * height
                               for k in (0, 1))
                y_hi = float(re.search(r"set yrange \[0:([^\]]+)\]",
                                       script)[1])
                x_max = float(re.search(r"set xrange \[0:([^\]]+)\]",
                                        script)[1])
                left = float(re.search(r"lmargin at screen ([\d.]+)",
                                       script)[1]) * ascent_plot.WIDTH
                right = float(re.search(r"rmargin at screen ([\d.]+)",
                                        script)[1]) * ascent_plot.WIDTH
                pixels = [(left + t / x_max * (right - left),
                           top + (1 - v / y_hi) * (bottom - top))
                          for t, v in curve]
                m = re.search(r"set label '(max q [^']*)' at screen ([\d.]+),"
                              r" screen ([\d.]+) left", script)
                self.assertEqual(m[1], f"max q 30.00 kPa at {peak[0]:.2f} s")
                x0 = float(m[2]) * ascent_plot.WIDTH - 2
                y = (1 - float(m[3])) * height
                box = labels.Box(x0, y - 7, x0 + ascent_plot.text_width(m[1]),
                                 y + 7)
                # The curve sampled finely, none of it under the label.
                under = [(x, y) for (ax, ay), (bx, by) in zip(pixels,
                                                               pixels[1:])
                         for k in range(21)
                         for x, y in [(ax + (bx - ax) * k / 20,
                                       ay + (by - ay) * k / 20)]
                         if box.x0 <= x <= box.x1 and box.y0 <= y <= box.y1]
                self.assertEqual(under, [], box)
                self.assertTrue(box.inside(labels.Box(left, top, right,
                                                      bottom)), box)

    def test_trajectory_is_the_telemetry_in_km(self):
        flights = ascent_plot.read_report(FIXTURE)
        script = self.script([1], [(55.0, 30.0)])
        block = script.split("Trajectory: altitude against downrange")[1]
        data = block.split("\nplot ", 1)[1].split("\n")[1:]
        rows = ascent_plot.ascent_html.kept_steps(flights[0].telemetry)
        drawn = [tuple(map(float, l.split())) for l in data[:len(rows)]]
        self.assertEqual(drawn, [(r.r0 / 1000, r.h0 / 1000) for r in rows])
        self.assertEqual(data[len(rows)], "e")
        self.assertIn("set xlabel 'Downrange (km)'", script)

    def test_one_flight_heads_with_its_verdict_under_the_title(self):
        flights = ascent_plot.read_report(FIXTURE)
        centred = re.compile(r"set label '([^']*)' at screen 0\.5, screen "
                             r"([\d.]+) center font ',11'(.*)")
        for number, head, colour in ((1, "valid orbit: ", "#1e6b2c"),
                                     (2, "stopped at 130.00 s", "#a02010")):
            with self.subTest(flight=number):
                lines = centred.findall(self.script([number],
                                                    [(55.0, 30.0)]))
                self.assertEqual([text for text, _, _ in lines],
                                 ["T", ascent_plot.ascent_html.outcome_text(
                                     flights[number - 1])])
                (_, title_y, _), (verdict, y, rest) = lines
                self.assertLess(float(y), float(title_y))
                self.assertTrue(verdict.startswith(head), verdict)
                self.assertIn(colour, rest)
        overlay = centred.findall(self.script([1, 2], [(55.0, 30.0),
                                                       (60.0, 31.0)]))
        self.assertEqual([text for text, _, _ in overlay], ["T"])

    def test_overlay_key_lies_below_the_panels(self):
        script = self.script([1, 2], [(55.0, 30.0), (60.0, 31.0)])
        size = re.search(r"size (\d+),(\d+)", script)
        self.assertGreater(int(size[2]), ascent_plot.HEIGHT)
        bottom = min(float(m) for m in re.findall(
            r"set bmargin at screen ([\d.]+)", script))
        key = float(re.search(r"set key at screen [\d.]+, screen ([\d.]+)",
                              script)[1])
        self.assertLess(key, bottom)
        self.assertNotIn("opaque", script)


class DifferenceTest(unittest.TestCase):
    """A flight less the reference at the same time: the reference is
    interpolated between its steps, and a time outside its flight has no
    difference."""

    def test_differences_against_a_reference(self):
        from ascent.formats import ALTITUDE
        from ascent.pictures import differences
        from ascent.report import Telemetry

        def rows(*points):
            return [Telemetry(t, 0.0, 0, h, 0, 0.0, 0.0, 0.0, 0.0, 0.0)
                    for t, h in points]
        reference = rows((0.0, 0), (1.0, 1000), (3.0, 5000))
        cases = [
            ("itself", reference, [(0.0, 0.0), (1.0, 0.0), (3.0, 0.0)]),
            ("between the reference's steps",
             rows((0.5, 600), (2.0, 2500)), [(0.5, 0.1), (2.0, -0.5)]),
            ("after the reference stopped",
             rows((2.5, 4000), (3.0, 5000), (4.0, 7000)),
             [(2.5, 0.0), (3.0, 0.0)]),
        ]
        for name, flight, expected in cases:
            with self.subTest(name):
                got = differences.difference(flight, reference, "h0",
                                             ALTITUDE)
                self.assertEqual([t for t, _ in got],
                                 [t for t, _ in expected])
                for (_, d), (_, e) in zip(got, expected):
                    self.assertAlmostEqual(d, e, places=9)


class ColourTest(unittest.TestCase):
    def test_every_flight_of_an_overlay_has_its_own_colour(self):
        for n in (1, 8, 9, 12, 40):
            with self.subTest(flights=n):
                colours = ascent_plot.flight_colours(n)
                self.assertEqual(len(colours), n)
                self.assertEqual(len(set(colours)), n)


class ErrorTest(unittest.TestCase):
    """Every failure is one line on standard error and a non-zero exit."""

    # A bad argument exits with 2, a report that cannot be read with 1.
    BAD_ARGUMENT = {"flight number too big", "flight number zero", "reference flight too big",
                    "reference and one flight", "unknown option", "picture format unknown", "a file of the user's"}

    def check_one_line_error(self, run, phrase, code=None):
        self.assertNotEqual(run.returncode, 0)
        if code is not None:
            self.assertEqual(run.returncode, code, run.stderr)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertIn(phrase, lines[0])
        self.assertNotIn("Traceback", run.stderr)

    def test_errors(self):
        empty = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, empty)
        # name, plot files written, arguments, environment, phrase
        cases = [
            ("picture format unknown", True, ["report.txt", "-o", "a.jpg"],
             None, "must end in .png, .svg, .pdf or .html"),
            ("a file of the user's", True, ["report.txt", "-o", "mine.png"],
             None, "mine.png exists and was not written by an ascent tool"),
            ("no plot files", False, ["report.txt"], None, "no plot files"),
            ("missing report", True, ["gone.txt"], None,
             "cannot read report gone.txt"),
            ("flight number too big", True, ["report.txt", "--flight", "3"],
             None, "flight 3 out of range: the report holds 2 flights"),
            ("flight number zero", True, ["report.txt", "--flight", "0"],
             None, "out of range"),
            ("reference flight too big", True,
             ["report.txt", "--reference", "3"], None,
             "flight 3 out of range: the report holds 2 flights"),
            ("reference and one flight", True,
             ["report.txt", "--reference", "1", "--flight", "2"], None,
             "not allowed with argument"),
            ("gnuplot missing", True, ["report.txt"], {"PATH": empty},
             "gnuplot not found"),
            ("output not writable", True,
             ["report.txt", "-o", os.path.join(empty, "no", "dir.png")],
             None, "cannot write"),
            ("unknown option", True, ["report.txt", "--flights"], None,
             "usage"),
        ]
        for name, with_plots, argv, env, phrase in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                shutil.copy(FIXTURE, os.path.join(tmp, "report.txt"))
                mine = os.path.join(tmp, "mine.png")
                with open(mine, "wb") as f:
                    f.write(b"\x89PNG\r\n\x1a\n the user's own")
                if with_plots:
                    write_plot_files(tmp, fixture_times())
                if env is not None:
                    env = dict(os.environ, **env)
                run = run_tool(argv, tmp, env)
                self.check_one_line_error(run, phrase, 2 if name in self.BAD_ARGUMENT else None)
                self.assertEqual(sorted(os.listdir(tmp)),
                                 sorted(["report.txt", "mine.png"]
                                        + (list(PLOT_FILES) if with_plots
                                           else [])))
                with open(mine, "rb") as f:
                    self.assertTrue(f.read().endswith(b"the user's own"))

    @unittest.skipUnless(HAVE_GNUPLOT, "gnuplot is not installed")
    def test_a_file_size_limit_names_the_temporary_folder(self):
        # Bytes of the limit: none, for the claim of the output's name;
        # room for the claim alone, for the scratch data files; and above
        # them but below the picture gnuplot draws beside them.
        cases = [(0, "cannot write a.png: File too large"),
                 (100, "cannot write in the temporary folder {tmp} (TMPDIR): File too large"),
                 (1024, "gnuplot failed: the picture it drew in the temporary folder {tmp} (TMPDIR) outgrew the "
                        "limit on a file's size (ulimit -f)")]
        for limit, words in cases:
            with self.subTest(limit=limit), tempfile.TemporaryDirectory() as tmp, \
                    tempfile.TemporaryDirectory() as scratch:
                shutil.copy(FIXTURE, os.path.join(tmp, "report.txt"))
                write_plot_files(tmp, fixture_times())
                run = subprocess.run(
                    [sys.executable, str(TOOL), "report.txt", "-o", "a.png"], cwd=tmp,
                    env=dict(os.environ, TMPDIR=scratch), capture_output=True, text=True, timeout=300,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                self.check_one_line_error(run, words.format(tmp=scratch), 2)
                self.assertEqual(os.listdir(scratch), [])
                self.assertFalse(os.path.exists(os.path.join(tmp, "a.png")))

    def test_plot_files_of_another_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(FIXTURE, os.path.join(tmp, "report.txt"))
            write_plot_files(tmp, [t + 0.5 for t in fixture_times()])
            run = run_tool(["report.txt"], tmp)
            self.check_one_line_error(run, "speed.dat does not belong")


@unittest.skipUnless(HAVE_GNUPLOT, "gnuplot is not installed")
class PictureTest(unittest.TestCase):
    def test_pictures_of_the_fixture(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(FIXTURE, os.path.join(tmp, "report.txt"))
            write_plot_files(tmp, fixture_times())
            # The overlay grows by its key, a row a flight.
            for args, out, height in (
                    ([], "ascent.png", ascent_plot.HEIGHT),
                    (["--flight", "1", "-o", "one.png"], "one.png",
                     ascent_plot.HEIGHT),
                    (["--all", "-o", "all.png"], "all.png",
                     ascent_plot.HEIGHT + 38)):
                with self.subTest(args=args):
                    run = run_tool(["report.txt"] + args, tmp)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(png_size(os.path.join(tmp, out)),
                                     (900, height))

    def test_plot_files_in_the_current_folder(self):
        # A report name typed with a path: the program still writes the
        # plot files into its working folder.
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "out"))
            shutil.copy(FIXTURE, os.path.join(tmp, "out", "report.txt"))
            write_plot_files(tmp, fixture_times())
            run = run_tool([os.path.join("out", "report.txt")], tmp)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(png_size(os.path.join(tmp, "ascent.png")),
                             (900, ascent_plot.HEIGHT))


def picture_kind(data):
    for kind, magic in ((".png", b"\x89PNG"), (".pdf", b"%PDF"),
                        (".svg", b"<?xml")):
        if data.startswith(magic):
            return kind
    return None


@unittest.skipUnless(HAVE_GNUPLOT, "gnuplot is not installed")
@unittest.skipUnless(os.path.isfile(EXE), "the program is not built")
class RealFlightTest(unittest.TestCase):
    """A flight to orbit and a fall-back flight, plotted from another
    folder than the session's."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.session = os.path.join(cls.tmp, "session")
        cls.elsewhere = os.path.join(cls.tmp, "elsewhere")
        os.mkdir(cls.session)
        os.mkdir(cls.elsewhere)
        sessions.fall_back_session(cls.session)
        cls.report = os.path.join(cls.session, "report.txt")
        cls.stopped = ascent_plot.read_report(cls.report)[-1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def plot(self, name, *args):
        out = os.path.join(self.elsewhere, name)
        run = run_tool(["../session/report.txt", "-o", name, *args],
                       self.elsewhere)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, f"Picture written to {out}\n")
        with open(out, "rb") as f:
            data = f.read()
        os.remove(out)
        return data

    def test_fall_back_flight_in_every_format(self):
        # The fault this guards against: dynpres.dat lines whose value
        # glued to the time, and plot files looked for in the wrong folder.
        q = ascent_report.read_plot_file(
            os.path.join(self.session, "dynpres.dat"))
        self.assertGreater(max(v for _, v in q), 1000)
        t, h = self.stopped.last_time, self.stopped.last_altitude
        self.assertLess(h, 0)
        stop = (f"stopped at {t:.2f} s, altitude {h / 1000:.3f} km, "
                f"run-time error 207")
        for kind in (".png", ".svg", ".pdf"):
            with self.subTest(kind=kind):
                name = "fall back" + kind
                data = self.plot(name)
                self.assertEqual(picture_kind(data), kind)
                path = os.path.join(self.elsewhere, name)
                with open(path, "wb") as f:
                    f.write(data)
                self.assertTrue(outputs.is_ours(path))
                os.remove(path)
                if kind == ".svg":
                    text = data.decode("utf-8")
                    self.assertIn(stop, text)
                    self.assertIn("Inertial speed (km/s)", text)
                    # Max q is the climb's, tens of kPa; the fall's
                    # megapascals are named apart, off the panel's scale.
                    climb = float(re.search(r"max q (\S+) kPa", text)[1])
                    self.assertLess(climb, 100)
                    fall = float(re.search(r"falling back: (\S+) kPa",
                                           text)[1])
                    self.assertGreater(fall, 1000)
                    self.assertIn("no ascent load", text)
                    # The impact and the stop are marked; the stages the
                    # program goes through underground are not.
                    self.assertIn("Ground impact", text)
                    self.assertIn(">Stopped<", text)
                    for later in ("Core cutoff", "Vantor sep."):
                        self.assertNotIn(later, text)
                    self.assertIn("Trajectory: altitude against downrange",
                                  text)
                if kind == ".png":
                    self.assertEqual(struct.unpack(">II", data[16:24]),
                                     (900, ascent_plot.HEIGHT))

    def test_stop_code_only_from_this_sessions_standard_error(self):
        kept = os.path.join(self.session, sessions.STDERR_NAME)
        stat = os.stat(kept)
        self.addCleanup(os.utime, kept, ns=(stat.st_atime_ns,
                                            stat.st_mtime_ns))
        hour_before = os.path.getmtime(self.report) - 3600
        cases = [
            ("kept by fly with the report", None, [], "run-time error 207"),
            ("left from an earlier session", hour_before, [], "no summary"),
            ("named on the command line", hour_before,
             ["--stderr", "../session/" + sessions.STDERR_NAME],
             "run-time error 207"),
        ]
        for name, mtime, args, phrase in cases:
            with self.subTest(name):
                if mtime is not None:
                    os.utime(kept, (mtime, mtime))
                text = self.plot("stop.svg", *args).decode("utf-8")
                self.assertIn(phrase, text)

    def test_differences_against_a_reference_flight(self):
        text = self.plot("d.svg", "--reference", "1").decode("utf-8")
        self.assertIn("Ascent: all 2 flights less flight 1", text)
        for label in ("altitude (km)", "inertial speed (km/s)",
                      "inertial flight path β (deg)"):
            self.assertIn(f"Difference in {label}", text)
        self.assertIn("(reference)", text)

    def test_flight_to_orbit_and_both(self):
        for args, stopped in ((["--flight", "1"], False), (["--all"], True)):
            with self.subTest(args=args):
                text = self.plot("both.svg", *args).decode("utf-8")
                self.assertEqual("stopped at" in text, stopped)

class SweepHeaviestTest(unittest.TestCase):
    """The sweep's picture rings its heaviest valid spacecraft, the text on
    the side of the ring with room for it; turn times without a valid orbit
    never count, however heavy their last flight."""

    def test_heaviest_valid_spacecraft_is_marked(self):
        import types
        from ascent.pictures import sweep as sweep_picture

        def sweep(*entries):
            return [types.SimpleNamespace(
                turn_time=t, converged=ok, target=200.0,
                final=types.SimpleNamespace(sc_m=m) if ok else None)
                for t, ok, m in entries]
        cases = [
            ("left half", sweep((1.0, True, 900.0), (2.0, True, 1500.0),
                                (3.0, True, 1200.0), (4.0, False, 0),
                                (5.0, True, 1000.0)),
             "heaviest: SC_M 1.500 t at 2 s", 2.0, "left"),
            ("right half, a tie keeps the first",
             sweep((1.0, False, 0), (2.0, True, 700.0), (3.0, True, 800.0),
                   (4.0, True, 800.0)),
             "heaviest: SC_M 0.800 t at 3 s", 3.0, "right"),
        ]
        for name, tunings, text, t, side in cases:
            with self.subTest(name):
                script = sweep_picture.sweep_script(tunings, "m.png", "png",
                                                    1.0)
                marks = re.findall(r"set label 1 '([^']*)' at first (\S+), "
                                   r"first (\S+) (left|right) offset "
                                   r"\S+,(\S+) ", script)
                [(shown, at, mass, placed, up)] = marks
                self.assertEqual((shown, at, placed), (text, repr(t), side))
                # Above the ring, no mass drawn is higher: the text hides
                # no curve, and the range leaves it room.
                self.assertGreater(float(up), 0)
                top = float(re.search(r"set yrange \[\*:(\S+)\]",
                                      script)[1])
                self.assertGreater(top, float(mass))
        script = sweep_picture.sweep_script(sweep((1.0, False, 0)), "m.png",
                                            "png", 1.0)
        self.assertNotIn("heaviest", script)


class GridKeyTest(unittest.TestCase):
    """The grid map's colour bar maps its colours to km without a gap:
    red below the valid floor, green turning blue above it, each step the
    colour a cell of that perigee gets, the floor marked where it is."""

    def test_colour_bar_runs_through_the_colours_in_km(self):
        import colorsys
        from ascent.pictures import campaign as pictures

        def hue(colour):
            rgb = [int(colour[k:k + 2], 16) / 255 for k in (1, 3, 5)]
            return colorsys.rgb_to_hls(*rgb)[0] * 360
        for floor in (120.0, 150.0, 195.0):
            with self.subTest(floor=floor):
                bar = pictures.colour_bar(floor)
                self.assertEqual(bar[0][0], 0.0)
                self.assertEqual(bar[-1][1], max(200.0, floor + 20))
                self.assertTrue(all(a[1] == b[0] for a, b in
                                    zip(bar, bar[1:])))
                # Fine enough to read as one bar.
                self.assertGreaterEqual(len(bar), 50)
                for lo, hi, colour in bar:
                    km = (lo + hi) / 2
                    self.assertEqual(colour, pictures.perigee_colour(
                        pictures._Cell(km, km >= floor), floor))
                    self.assertEqual(hue(colour) < 20, km < floor, km)
                    self.assertEqual(115 <= hue(colour) <= 205, km >= floor,
                                     km)
                script = "\n".join(pictures._bar_commands(floor, 1300, 820,
                                                          90, 790))
                self.assertIn(f"set arrow 3 from {floor!r}, graph", script)
                self.assertIn(f"'{floor:g} km: lowest valid perigee' at "
                              f"{floor!r}", script)


if __name__ == "__main__":
    unittest.main()
