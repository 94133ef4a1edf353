#!/usr/bin/env python3
"""Tests of tools/campaign: the profile as the program reads it, burn-rate
resampling that keeps the impulse, the draws, and whole campaigns run as a
user runs them (reproducibility, the nominal flight, stopped flights,
Ctrl-C, a grid checked by hand, argument errors)."""

import argparse
import ast
import colorsys
import csv
import decimal
import hashlib
import io
import math
import os
import re
import shutil
import signal
import stat
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
PROFILE = SOURCE / "tests" / "tools" / "fixtures" / "narrow_window.dat"
TOOL = SOURCE / "tools" / "campaign"

# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(os.environ.get("ASCENT_EXE") or SOURCE / "build"
                              / "ascent").resolve().parent / "python"))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
from ascent.cli import campaign as camp  # noqa: E402
from ascent.pictures import flight as plot  # noqa: E402
from ascent import report as ascent_report  # noqa: E402
from ascent.program import profile as prof  # noqa: E402
import ascent.campaign as ascent_campaign  # noqa: E402
from ascent import outputs  # noqa: E402
from ascent.campaign import flying, motor, run, sampling  # noqa: E402
from ascent.pictures import campaign as pictures  # noqa: E402
from ascent.pictures import gnuplot  # noqa: E402
from ascent.program import dialogue, engine  # noqa: E402
import sessions  # noqa: E402

HAVE_EXE = os.path.isfile(EXE)
HAVE_ENGINE = engine.ascent.engine_error() is None
NOMINAL = prof.check_profile(PROFILE.read_bytes(), PROFILE)


def campaign(command, *args, cwd=None):
    # Program and profile first, so that a test's own ones come later and win.
    return subprocess.run([sys.executable, str(TOOL), command, "--program",
                           EXE, "--profile", str(PROFILE), *args],
                          capture_output=True, text=True, cwd=cwd,
                          timeout=300)


def read_csv(data):
    f = io.StringIO(data.decode() if isinstance(data, bytes) else
                    Path(data).read_text())
    comment = f.readline()
    return comment, list(csv.DictReader(f))


def kept_files(folder):
    """Relative path -> bytes of every file under folder."""
    return {str(p.relative_to(folder)): p.read_bytes()
            for p in sorted(Path(folder).rglob("*")) if p.is_file()}


def half_second_profile(burn_out=True):
    """Records half a second apart, rippled; burnt out at 125 s or still
    burning at the end."""
    return [(0.5 * i, (1.4e7 + 1e6 * math.sin(i / 7))
             * (min(1.0, max(0.0, (125 - 0.5 * i) / 10)) if burn_out else 1))
            for i in range(1, 262)]


class ProfileTest(unittest.TestCase):
    def test_numbers_read_as_the_program_reads_them(self):
        # Just above the midpoint between 1 and the next double, by less
        # than half an extended-precision unit: rounding to extended first
        # lands on the midpoint, which then rounds to even (1.0), while a
        # direct rounding goes up.
        twice = str(decimal.Decimal(1) + decimal.Decimal(2) ** -53
                    + decimal.Decimal(2) ** -70)
        self.assertEqual(float(twice), 1 + 2 ** -52)
        cases = [("15252666", 15252666.0), ("5.", 5.0), (".5", 0.5),
                 ("1e3", 1000.0), ("1E+", 1.0), (".", 0.0), ("-2.5", -2.5),
                 (twice, 1.0), ("1e", None), ("+-1", None), ("Inf", None),
                 ("nan", None), ("1.2.3", None), ("x1", None),
                 ("1e999", None)]
        for token, value in cases:
            with self.subTest(token=token[:20]):
                self.assertEqual(prof.program_real(token.encode()), value)

    def test_written_numbers_read_back_exactly(self):
        for x in (15252666.0, 1 / 3, 0.1, 14999999.123456789, 1e-9,
                  -2.75, 128.4):
            with self.subTest(x=x):
                self.assertEqual(
                    prof.program_real(motor.exact_text(x).encode()), x)

    def test_records_laid_out_as_the_program_allows(self):
        data = b"1 100 comment\n2\n 200\r\n  3\t300 more text\r4 400\n5 x\n"
        records, stop = prof.read_records(data)
        self.assertEqual(records, [(1, 100), (2, 200), (3, 300), (4, 400)])
        self.assertEqual(stop, (6, b"x"))

    def test_unusable_profiles(self):
        ok = "".join(f"{t} 1000\n" for t in range(1, 130))
        cases = [
            ("times not increasing", "1 10\n3 10\n2 10\n" + ok, "increase"),
            ("ends before separation", "1 10\n2 10\n", "ends at 2.0 s"),
            ("not a number", "1 10\n2 ten\n", "line 2: not a number: ten"),
            ("first time zero", "0 10\n" + ok, "above 0"),
            ("empty", "", "ends at its start"),
        ]
        for name, text, phrase in cases:
            with self.subTest(name):
                with self.assertRaises(camp.ToolError) as e:
                    prof.check_profile(text.encode(), "p.dat")
                self.assertIn("thrust profile p.dat: ", str(e.exception))
                self.assertIn(phrase, str(e.exception))
        # Records after separation that the program never reads may be
        # anything.
        self.assertEqual(len(prof.check_profile((ok + "130 1\nend\n")
                                                .encode(), "p")), 130)

    def test_burn_rate_keeps_the_impulse_on_whole_seconds(self):
        profiles = {"fixture": NOMINAL, "half seconds": half_second_profile(),
                    "still burning": half_second_profile(burn_out=False)}
        for name, nominal in profiles.items():
            peak = max(f for _, f in nominal)
            times = [t for t, _ in nominal]
            for k in (0.9, 0.97, 1.03, 1.1):
                for f in (1.0, 1.02):
                    with self.subTest(name, k=k, f=f):
                        data = motor.profile_bytes(
                            motor.scaled_records(nominal, f, k))
                        written = prof.check_profile(data, name)
                        self.assertEqual([t for t, _ in written],
                                         list(range(1, len(written) + 1)))
                        self.assertGreaterEqual(written[-1][0],
                                                max(times[-1],
                                                    times[-1] / k))
                        self.assertAlmostEqual(
                            motor.impulse(written) / motor.impulse(nominal),
                            f, delta=1e-12)
                        if name == "still burning":
                            # A hot motor's trace ends within a second
                            # whose thrust falls to 0: no shape to compare.
                            continue
                        # The shape is the nominal one, sped up by k (a
                        # half-second ignition ramp stretched to the first
                        # whole second costs the rest a few parts in 1000).
                        for t, thrust in written:
                            want = f * k * motor._thrust_at(times, nominal,
                                                            k * t)
                            self.assertLess(abs(thrust - want), 5e-3 * peak)

    def test_thrust_factor_alone_keeps_the_times(self):
        nominal = half_second_profile()
        written = prof.check_profile(motor.profile_bytes(
            motor.scaled_records(nominal, 0.97)), "p")
        self.assertEqual([t for t, _ in written], [t for t, _ in nominal])
        self.assertEqual([f for _, f in written],
                         [f * 0.97 for _, f in nominal])

    @unittest.skipUnless(HAVE_EXE, "the program is not built")
    def test_program_burns_the_same_propellant(self):
        # The fixture burns out at 126 s; k down to 0.98 keeps the whole
        # burn before separation, so the residual must not move.
        def residual(data):
            result = dialogue.run_session(EXE, [(1.3, 25.0)], profile_bytes=data)
            line = [l for l in ascent_report.report_lines(result.report)
                    if l.startswith("Booster seperation!")][0]
            return int(line.split("=")[1].split()[0])

        nominal = residual(PROFILE.read_bytes())
        for k in (0.985, 1.02):
            with self.subTest(k=k):
                data = motor.profile_bytes(
                    motor.scaled_records(NOMINAL, 1.0, k))
                self.assertLessEqual(abs(residual(data) - nominal), 1)


class DrawTest(unittest.TestCase):
    def draws(self, n, seed, thrust=0.0, turn=0.0, maxa=0.0):
        disps = sampling.dispersions(
            turn_time=1.1, maxa=85.0, thrust_sigma=thrust,
            burn_rate_sigma=3.0, turn_time_sigma=turn, maxa_sigma=maxa)
        return sampling.sample_flights(n, disps, seed), disps

    def test_draws_stay_in_the_valid_range(self):
        plans, disps = self.draws(3000, 1, thrust=50.0, turn=2.0, maxa=30.0)
        self.assertTrue(all(s.thrust_factor > 0 and s.burn_rate > 0
                            and s.turn_time >= 1 and 0 < s.maxa <= 90
                            for s in plans))
        # Restricted, not clipped: no pile of draws on a bound.
        self.assertLess(sum(s.turn_time == 1.0 or s.maxa == 90.0
                            for s in plans), 3)
        self.assertAlmostEqual(disps[2].left_out,
                               statistics.NormalDist(1.1, 2).cdf(1.0))
        # Without restriction the sample is the normal one.
        factors = [s.burn_rate for s in plans]
        self.assertAlmostEqual(statistics.fmean(factors), 1, delta=0.003)
        self.assertAlmostEqual(statistics.stdev(factors), 0.03,
                               delta=0.002)

    def test_draws_repeat_and_do_not_shift(self):
        base, _ = self.draws(20, 5, turn=0.1)
        self.assertEqual(self.draws(20, 5, turn=0.1)[0], base)
        self.assertEqual(self.draws(8, 5, turn=0.1)[0], base[:8])
        self.assertNotEqual(self.draws(20, 6, turn=0.1)[0], base)
        # Switching a dispersion on leaves the other draws alone.
        other, _ = self.draws(20, 5, turn=0.1, thrust=2.0)
        self.assertEqual([(s.burn_rate, s.turn_time) for s in other],
                         [(s.burn_rate, s.turn_time) for s in base])
        self.assertEqual({s.thrust_factor for s in base}, {1.0})
        self.assertEqual({s.maxa for s in base}, {85.0})


def stop(proc):
    """A campaign a failed test left running is not left behind."""
    if proc.poll() is None:
        proc.kill()
    proc.communicate()


def outcome(number, turn_time, maxa, perigee=None, valid=False,
            stop_code=0):
    o = flying.Outcome(sampling.FlightPlan(number, 1.0, 1.0, turn_time,
                                            maxa))
    if perigee is not None:
        o.complete = True
        o.perigee, o.apogee, o.sc_m = perigee, 2 * perigee + 300, 88000.0
    o.valid, o.stop_code = valid, stop_code
    return o


def inline_data(script, plot_start):
    """The rows of the inline data blocks of the plot command that starts
    with plot_start, one list of split rows per block."""
    lines = script.splitlines()
    i = next(k for k, l in enumerate(lines) if l.startswith(plot_start))
    blocks = []
    for _ in range(lines[i].count("'-'")):
        end = lines.index("e", i + 1)
        blocks.append([l.split() for l in lines[i + 1:end]])
        i = end
    return blocks


def hue(colour):
    rgb = [int(colour[k:k + 2], 16) / 255 for k in (1, 3, 5)]
    return 360 * colorsys.rgb_to_hls(*rgb)[0]


class TitleTest(unittest.TestCase):
    def test_a_picture_after_ctrl_c_names_the_flights_flown(self):
        grid = argparse.Namespace(
            command="grid", turn_times=["5", "6", "1"], maxa=["20", "30", "5"],
            times=[5.0, 6.0], angles=[20.0, 25.0, 30.0])
        mc = argparse.Namespace(command="monte-carlo", flights=2000,
                                turn_time=6.0, maxa=19.7113, seed=7)
        cases = [
            (grid, None, "Grid: turn times 5 6 1, maxa 20 30 5"),
            (grid, 4, "Grid (4 of 6 flights, interrupted): turn times 5 6 1,"
                      " maxa 20 30 5"),
            (mc, None, "Monte Carlo: 2000 flights, turn time 6 s, maxa "
                       "19.7113 deg, seed 7"),
            (mc, 183, "Monte Carlo: 183 of 2000 flights (interrupted), turn "
                      "time 6 s, maxa 19.7113 deg, seed 7"),
        ]
        for args, flown, title in cases:
            with self.subTest(command=args.command, flown=flown):
                self.assertEqual(run.title(args, flown), title)


class PictureTest(unittest.TestCase):
    # A grid of 3 turn times by 2 angles: a valid orbit, one below the
    # floor, a stopped flight, and a flight Ctrl-C left unflown.
    GRID = ([2.0, 2.5, 3.0], [20.0, 30.0])
    OUTCOMES = [outcome(1, 2.0, 20.0, 180.25, True),
                outcome(2, 2.0, 30.0, -40.0),
                outcome(3, 2.5, 20.0, stop_code=207),
                outcome(4, 2.5, 30.0, 130.0, True),
                outcome(5, 3.0, 20.0, 60.0)]

    def script(self, outcomes=OUTCOMES, grid=GRID, nominal=None):
        return pictures.png_script(outcomes, "out.png", "pngcairo", "T",
                                   120.0, nominal, grid)

    def test_a_grid_has_a_perigee_map_and_no_histograms(self):
        script = self.script()
        self.assertNotIn("with boxes lc rgb '#4477aa'", script)
        cells, values = inline_data(script, "plot '-' using 1:2:(0.5)")
        # Column = angle, row = turn time, the first row at the top.
        self.assertIn("set yrange [2.5:-0.5]", script)
        colours = {(int(i), int(j)): f"#{int(c):06x}" for i, j, c in cells}
        self.assertEqual(sorted(colours), [(0, 0), (0, 1), (0, 2), (1, 0),
                                           (1, 1)])
        self.assertEqual(colours[(0, 1)], pictures.STOPPED_GREY)
        for cell, valid in (((0, 0), True), ((1, 1), True),
                            ((1, 0), False), ((0, 2), False)):
            with self.subTest(cell=cell):
                self.assertEqual(120 <= hue(colours[cell]) <= 200, valid)
                self.assertEqual(hue(colours[cell]) < 20, not valid)
        self.assertEqual(sorted(map(tuple, values)), [
            ("0", "0", "180.2"), ("0", "1", "E207"), ("0", "2", "60.0"),
            ("1", "0", "-40.0"), ("1", "1", "130.0")])
        self.assertIn("set xtics ('20' 0, '30' 1)", script)
        self.assertIn("stopped, grey in the map", script)
        # The scatter beside it still has every flight with an orbit.
        scatter = inline_data(script, "plot keyentry with lines")
        self.assertEqual(sum(len(b) for b in scatter), 4)

    def test_values_and_tick_labels_of_a_large_grid_do_not_collide(self):
        times = [1 + 0.1 * k for k in range(90)]
        angles = [10 + 0.25 * k for k in range(60)]
        outcomes = [outcome(n, t, a, 100.0 + n % 50)
                    for n, (t, a) in enumerate(
                        ((t, a) for t in times for a in angles), 1)]
        script = self.script(outcomes, (times, angles))
        self.assertEqual(len(inline_data(script,
                                         "plot '-' using 1:2:(0.5)")), 1)
        # The map's 700 by 660 pixels.
        map_px = {"x": 700 / len(angles), "y": 660 / len(times)}
        for axis, label_px in (("x", 5 * 7.5), ("y", 12)):
            with self.subTest(axis=axis):
                line = next(l for l in script.splitlines()
                            if l.startswith(f"set {axis}tics ("))
                at = [int(p.rsplit(" ", 1)[1]) for p in
                      line[line.index("(") + 1:line.index(")")].split(", ")]
                self.assertGreaterEqual(min(b - a for a, b in
                                            zip(at, at[1:])) * map_px[axis],
                                        label_px)

    def test_a_monte_carlo_picture_keeps_its_histograms(self):
        script = self.script(grid=None, nominal=(180.0, 400.0))
        self.assertEqual(script.count("with boxes lc rgb '#4477aa'"), 3)
        self.assertNotIn("boxxyerror", script)
        self.assertIn("not drawn", script)
        *groups, nominal = inline_data(script, "plot keyentry with lines")
        self.assertEqual(nominal, [["400.0", "180.0"]])

    def test_tick_steps_keep_labels_apart_and_no_coarser(self):
        for lo, hi, pixels, label_px in ((100, 900, 440, 34),
                                         (4000, 16000, 400, 38),
                                         (-250, 300, 400, 34),
                                         (1, 12, 700, 30),
                                         (80.8, 91.5, 440, 19),
                                         (0.5, 0.5004, 300, 60)):
            with self.subTest(lo=lo, hi=hi, pixels=pixels):
                step = gnuplot.tick_step(lo, hi, pixels, label_px)
                mantissa = step / 10 ** math.floor(math.log10(step) + 1e-9)
                self.assertIn(round(mantissa, 9), (1, 2, 5))
                labels = math.floor(hi / step) - math.ceil(lo / step) + 1
                self.assertLessEqual(labels * (label_px + 16), pixels)
                finer = {1: 0.5, 2: 0.4, 5: 0.4}[round(mantissa)] * step
                self.assertGreater((hi - lo) / finer + 1,
                                   pixels / (label_px + 16) - 1)
        self.assertIsNone(gnuplot.tick_step(5, 5, 400, 30))

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_gnuplot_draws_both_pictures(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, grid, size in (("grid.png", self.GRID, (1300, 820)),
                                     ("mc.png", None, (1100, 820))):
                with self.subTest(name):
                    path = os.path.join(tmp, name)
                    pictures.draw_png(self.OUTCOMES, path, "T", 120.0,
                                      (180.0, 400.0) if grid is None
                                      else None, grid)
                    data = Path(path).read_bytes()
                    self.assertEqual(data[:4], b"\x89PNG")
                    self.assertEqual(
                        [int.from_bytes(data[k:k + 4], "big")
                         for k in (16, 20)], list(size))
                    self.assertTrue(outputs.is_ours(path))


@unittest.skipUnless(HAVE_EXE, "the program is not built")
class CampaignTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)

    def test_the_page_names_what_was_dispersed_and_the_valid_share(self):
        page = self.tmp / "mc.html"
        done = campaign("monte-carlo", "6", "--turn-time", "6", "--maxa",
                        "19.7113", "--seed", "3", "--thrust-sigma", "2",
                        "--maxa-sigma", "0.5", "--html", str(page))
        self.assertEqual(done.returncode, 0, done.stderr)
        valid = re.search(r"^Valid orbit \(perigee at least 120 km\): "
                          r"(\d+ of 6 \([\d.]+ %\))$", done.stdout, re.M)
        self.assertIsNotNone(valid, done.stdout)
        self.assertIn("dispersed, 1 sigma: thrust 2 %, maxa 0.5 deg; valid "
                      f"orbit (perigee at least 120 km): {valid.group(1)}",
                      page.read_text())

    def test_same_seed_same_csv_whatever_the_jobs(self):
        dispersed = ["monte-carlo", "6", "--turn-time", "1.3", "--maxa", "25",
                     "--thrust-sigma", "1", "--burn-rate-sigma", "1",
                     "--turn-time-sigma", "0.05", "--maxa-sigma", "1"]
        outputs = {}
        for name, extra in (("one job", ["--seed", "11", "--jobs", "1"]),
                            ("two jobs", ["--jobs", "2", "--seed", "11"]),
                            ("other seed", ["--seed", "12", "--jobs", "2"])):
            path = self.tmp / f"{name}.csv"
            done = campaign(*dispersed, *extra, "--csv", str(path))
            self.assertEqual(done.returncode, 0, done.stderr)
            outputs[name] = path.read_bytes()
        self.assertEqual(outputs["one job"], outputs["two jobs"])
        self.assertNotEqual(outputs["one job"], outputs["other seed"])
        comment, rows = read_csv(outputs["one job"])
        self.assertIn("--seed 11", comment)
        self.assertIn("seed=11; profile_sha256=" + hashlib.sha256(
            PROFILE.read_bytes()).hexdigest(), comment)
        self.assertNotIn("--jobs", comment)
        self.assertEqual([r["flight"] for r in rows], list("123456"))
        self.assertEqual(len({r["thrust_factor"] for r in rows}), 6)

    def test_zero_dispersions_fly_the_nominal_flight(self):
        keep = self.tmp / "kept"
        path = self.tmp / "zero.csv"
        done = campaign("monte-carlo", "2", "--turn-time", "1.3", "--maxa",
                        "25", "--seed", "3", "--csv", str(path),
                        "--keep", str(keep), "--keep-worst", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        plain = dialogue.run_session(EXE, [(1.3, 25.0)], profile=PROFILE)
        flight = plain.flights[-1]
        _, rows = read_csv(path)
        for row in rows:
            self.assertEqual(row["thrust_factor"], "1.0")
            self.assertEqual(row["burn_rate_factor"], "1.0")
            self.assertEqual(
                [float(row[c]) for c in ("turn_time_s", "maxa_deg",
                                         "perigee_km", "sc_m_kg", "max_q_pa")],
                [1.3, 25.0, flight.perigee, flight.sc_m, flight.max_q])
        for n in ("1", "2"):
            folder = keep / f"flight-{n}"
            self.assertEqual((folder / "report.txt").read_bytes(),
                             plain.report)
            self.assertEqual((folder / "s1.dat").read_bytes(),
                             PROFILE.read_bytes())

    def test_stopped_flight_is_recorded_and_the_campaign_goes_on(self):
        # With seed 5, flights 1 and 2 turn too late and fall back; 3 and 4
        # reach orbit.
        keep = self.tmp / "kept"
        path = self.tmp / "mc.csv"
        done = campaign("monte-carlo", "4", "--turn-time", "1.3", "--maxa",
                        "25", "--turn-time-sigma", "2", "--seed", "5",
                        "--csv", str(path), "--keep", str(keep),
                        "--keep-worst", "1", "--jobs", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        _, rows = read_csv(path)
        self.assertEqual([r["stop_code"] for r in rows],
                         ["207", "207", "0", "0"])
        self.assertEqual(sorted(os.listdir(keep)),
                         ["flight-1", "flight-2", "flight-3"])
        for row in rows[:2]:
            self.assertEqual((row["perigee_km"], row["valid_orbit"]),
                             ("", "0"))
            folder = keep / f"flight-{row['flight']}"
            report = ascent_report.read_report(folder / "report.txt")
            last = report[-1].telemetry[-1]
            self.assertEqual((float(row["last_time_s"]),
                              float(row["last_altitude_m"])),
                             (last.t, last.h0))
            # tools/plot finds the code beside the kept report.
            flights = plot.read_report(folder / "report.txt",
                                       plot.session_stderr(folder /
                                                           "report.txt"))
            self.assertIn("run-time error 207", ascent_report.stop_text(flights[-1]))
            # Flown again by hand from what was kept: the same report.
            again = subprocess.run(
                [EXE], input=(folder / "answers.txt").read_bytes(),
                cwd=folder, capture_output=True)
            self.assertEqual(again.returncode, 207)
            self.assertEqual(ascent_report.read_report(
                folder / "report.txt")[-1].lines, report[-1].lines)
        for row in rows[2:]:
            self.assertEqual((row["last_time_s"], row["stop_code"]), ("", "0"))
            self.assertTrue(float(row["perigee_km"]) > 120)
        self.assertIn("Stopped by a run-time error: 2 (code: flights 207: 2)",
                      done.stdout)
        self.assertIn("Valid orbit (perigee at least 120 km): 2 of 4 (50.0 %)",
                      done.stdout)
        # The summary fits a terminal of 100 columns.
        summary = done.stdout.split("CSV written to")[0].splitlines()
        self.assertIn("max q (Pa)", done.stdout)
        self.assertLessEqual(max(map(len, summary)), 100, done.stdout)

    def test_interrupted_campaign_keeps_its_rows_and_picture(self):
        # Through the program and in-process, which flies ten times faster.
        ways = [("through the program", 500, ["--program", EXE])]
        if HAVE_ENGINE:
            ways += [("in-process", 5000, []),
                     ("in-process, one job", 5000, ["--jobs", "1"])]
        for way, flights, extra in ways:
            with self.subTest(way=way):
                folder = self.tmp / way.replace(" ", "-")
                folder.mkdir()
                self.check_interruption(folder, flights, extra)

    def check_interruption(self, folder, flights, extra):
        path = folder / "long.csv"
        png = folder / "long.png"
        proc = subprocess.Popen(
            [sys.executable, str(TOOL), "monte-carlo", str(flights),
             "--turn-time", "1.3", "--maxa", "25", "--thrust-sigma", "1",
             "--seed", "1", "--jobs", "2", "--csv", str(path), "--keep",
             str(folder / "k"), "--png", str(png), "--profile", str(PROFILE),
             *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            umask=0o027)
        self.addCleanup(stop, proc)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if sessions.rows_so_far(folder, "long.csv") >= 3:
                break
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(err.strip().splitlines(), ["campaign: interrupted"])
        _, rows = read_csv(path)
        numbers = [int(r["flight"]) for r in rows]
        self.assertGreaterEqual(len(rows), 3)
        self.assertLess(len(rows), flights)
        self.assertEqual(numbers, sorted(set(numbers)))
        self.assertTrue(all(len(r) == len(flying.CSV_COLUMNS)
                            and (r["perigee_km"] or r["stop_code"] != "0")
                            for r in rows))
        self.assertIn(f"Flights: {len(rows)} of {flights} (interrupted)", out)
        self.assertIn(f"Plot written to {png}", out)
        self.assertTrue(outputs.is_ours(png))
        # No temporary file or staging folder is left behind; the
        # sensitivity table is of the flights finished.
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         ["k", "long.csv", "long.png",
                          "long.sensitivity.csv"])
        _, table = read_csv(folder / "long.sensitivity.csv")
        self.assertEqual({r["flights"] for r in table
                          if r["output"] == "valid_orbit"}, {str(len(rows))})
        stopped = sum(r["stop_code"] != "0" for r in rows)
        kept = list((folder / "k").iterdir())
        self.assertEqual(len(kept), 1 + stopped)
        # Made like anything else of the user's: the umask decides.
        for p, mode in [(path, 0o640), (png, 0o640), (folder / "k", 0o750),
                        (folder / "long.sensitivity.csv", 0o640)]\
                + [(k, 0o750) for k in kept]:
            self.assertEqual(stat.S_IMODE(p.stat().st_mode), mode, p)

    @unittest.skipUnless(HAVE_ENGINE, "the package's engine is not built")
    def test_in_process_and_through_the_program_alike(self):
        # Flights that stop with 207 among them; the CSV rows, the summary
        # and the kept flights are the same whichever way they are flown,
        # but for the code addresses of a stop's message.
        cases = [
            ("monte-carlo", ["monte-carlo", "40", "--turn-time", "1.3",
                             "--maxa", "25", "--seed", "5", "--thrust-sigma",
                             "2", "--burn-rate-sigma", "2",
                             "--turn-time-sigma", "0.2", "--maxa-sigma", "8",
                             "--keep-worst", "3"]),
            ("grid", ["grid", "--turn-times", "1", "2", "0.5", "--maxa", "1",
                      "41", "10"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                got = {}
                for way, extra in (("here", ["--jobs", "2"]),
                                   ("program", ["--jobs", "1", "--program",
                                                EXE])):
                    keep = self.tmp / f"{name}-{way}"
                    done = subprocess.run(
                        [sys.executable, str(TOOL), *args, "--profile",
                         str(PROFILE), "--csv", str(keep) + ".csv",
                         "--keep", str(keep), *extra],
                        capture_output=True, text=True, timeout=300)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    got[way] = (done.stdout.replace(str(keep), "OUT"),
                                Path(str(keep) + ".csv").read_text()
                                .split("\n", 1)[1],
                                kept_files(keep))
                here, program = got["here"], got["program"]
                self.assertEqual(here[:2], program[:2])
                self.assertIn(",207,", here[1])
                self.assertEqual(here[2].keys(), program[2].keys())
                self.assertTrue(any(n.endswith(dialogue.STDERR_NAME)
                                    for n in here[2]))
                for name_, data in here[2].items():
                    if name_.endswith(dialogue.STDERR_NAME):
                        # "Runtime error 207 at $XXXXXXXX": where in the
                        # code differs from build to build.
                        data, other = (d.split(b" at $")[0] for d in
                                       (data, program[2][name_]))
                        self.assertEqual(data, other, name_)
                    else:
                        self.assertEqual(data, program[2][name_], name_)

    def test_tiny_grid_checked_by_hand(self):
        path = self.tmp / "grid.csv"
        done = campaign("grid", "--turn-times", "1.2", "1.4", "0.2",
                        "--maxa", "20", "30", "10", "--csv", str(path))
        self.assertEqual(done.returncode, 0, done.stderr)
        _, rows = read_csv(path)
        flown = []
        for row, (t, a) in zip(rows, [(1.2, 20.0), (1.2, 30.0), (1.4, 20.0),
                                      (1.4, 30.0)]):
            f = dialogue.run_session(EXE, [(t, a)], profile=PROFILE).flights[-1]
            s = f.summary
            self.assertEqual(
                [float(row[c]) for c in flying.CSV_COLUMNS[3:14]],
                [t, a, s.perigee, s.apogee, s.average, s.sc_m,
                 s.remaining_propellant, f.max_q, f.max_accel,
                 float(s.perigee >= 120), s.recommended_maxa])
            flown.append(s.perigee)
        self.assertEqual(len(rows), 4)
        p = sorted(flown)
        mean = sum(p) / 4
        sd = math.sqrt(sum((x - mean) ** 2 for x in p) / 3)
        expected = ["perigee (km)", "4"] + [
            f"{v:.2f}" for v in (mean, sd, p[0], p[0] + 0.03 * (p[1] - p[0]),
                                 (p[1] + p[2]) / 2,
                                 p[2] + 0.97 * (p[3] - p[2]), p[3])]
        line = [l for l in done.stdout.splitlines()
                if l.startswith("perigee")][0]
        self.assertEqual(["perigee (km)"] + line[len("perigee (km)"):].split(),
                         expected)
        valid = sum(x >= 120 for x in flown)
        self.assertIn(f"{valid} of 4 ({valid * 25:.1f} %)", done.stdout)
        grid = done.stdout.split("maxa (deg)")[1].splitlines()
        self.assertEqual(grid[1].split(), ["turn", "time", "20.0", "30.0"])
        self.assertEqual(grid[2].split()[0], "1.2")
        self.assertEqual(grid[2].split()[1].rstrip("*"), f"{flown[0]:.1f}")

    def test_argument_errors(self):
        user_csv = self.tmp / "mine.csv"
        user_csv.write_text("my,data\n")
        user_page = self.tmp / "mine.html"
        user_page.write_text("<p>my page</p>\n")
        full = self.tmp / "full"
        full.mkdir()
        (full / "x").write_text("")
        bad_profile = self.tmp / "bad.dat"
        bad_profile.write_text("1 10\n2 10\n")
        mc = ["monte-carlo", "3", "--turn-time", "1.3", "--maxa", "25"]
        grid = ["grid", "--turn-times", "1.2", "1.4", "0.2", "--maxa", "20",
                "30", "10"]
        cases = [
            ("turn time below 1 s", ["monte-carlo", "3", "--turn-time",
                                     "0.9", "--maxa", "25"], "at least 1"),
            ("maxa 0", ["monte-carlo", "3", "--turn-time", "1.3", "--maxa",
                        "0"], "above 0"),
            ("perigee floor below ground", mc + ["--min-perigee", "-10"],
             "argument --min-perigee: -10 must be above 0"),
            ("maxa 95", ["monte-carlo", "3", "--turn-time", "1.3", "--maxa",
                         "95"], "at most 90"),
            ("no flights", ["monte-carlo", "0", "--turn-time", "1.3",
                            "--maxa", "25"], "at least 1"),
            ("nan sigma", mc + ["--maxa-sigma", "nan"], "not a finite"),
            ("negative sigma", mc + ["--turn-time-sigma", "-1"], "at least 0"),
            ("thrust sigma over 50 %", mc + ["--thrust-sigma", "60"],
             "at most 50"),
            ("no jobs", mc + ["--jobs", "0"], "at least 1"),
            ("grid FROM above TO", ["grid", "--turn-times", "2", "1.2", "0.2",
                                    "--maxa", "20", "30", "10"], "above TO"),
            ("grid STEP 0", ["grid", "--turn-times", "1.2", "1.4", "0",
                             "--maxa", "20", "30", "10"], "STEP"),
            ("grid maxa above 90", ["grid", "--turn-times", "1.2", "1.4",
                                    "0.2", "--maxa", "80", "100", "10"],
             "at most 90"),
            ("grid turn time inf", ["grid", "--turn-times", "1", "inf", "1",
                                    "--maxa", "20", "30", "10"],
             "not a finite"),
            ("keep-worst alone", mc + ["--keep-worst", "2"], "needs --keep"),
            ("keep folder not empty", mc + ["--keep", str(full)],
             "not empty"),
            ("user's CSV", grid + ["--csv", str(user_csv)],
             "not written by an ascent tool"),
            ("picture not PNG", grid + ["--png", str(self.tmp / "a.svg")],
             "PNG"),
            ("CSV and picture the same file", grid + [
                "--csv", str(self.tmp / "o.png"), "--png",
                str(self.tmp / "o.png")], "--csv and --png name the same"),
            ("page not HTML", grid + ["--html", str(self.tmp / "a.htm")],
             "HTML"),
            ("user's page", grid + ["--html", str(user_page)],
             "not written by an ascent tool"),
            ("profile ends early", grid + ["--profile", str(bad_profile)],
             "separation"),
            ("no program", grid + ["--program", str(self.tmp / "none")],
             "program not found"),
            ("unknown option", mc + ["--sigma", "1"], "unrecognized"),
        ]
        for name, args, phrase in cases:
            with self.subTest(name):
                done = campaign(*args, "--csv", str(self.tmp / "out.csv"),
                                cwd=self.tmp) \
                    if "--csv" not in args else campaign(*args, cwd=self.tmp)
                lines = done.stderr.splitlines()
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("campaign: "), lines)
                self.assertIn(phrase, lines[0])
                self.assertEqual(done.stdout, "")
                self.assertFalse((self.tmp / "out.csv").exists())
        self.assertEqual(user_csv.read_text(), "my,data\n")
        self.assertEqual(user_page.read_text(), "<p>my page</p>\n")

    def test_outputs_that_cannot_be_written_are_refused_before_any_flight(
            self):
        # Root may write anywhere: the campaign then runs as nobody, with an
        # interpreter nobody may run.
        user = {}
        python = sys.executable
        if os.geteuid() == 0:
            python = "/usr/bin/python3"
            if not os.path.isfile(python):
                self.skipTest("no interpreter for an unprivileged user")
            user = {"user": 65534, "group": 65534, "extra_groups": []}
        self.tmp.chmod(0o755)
        locked = self.tmp / "locked"
        locked.mkdir(mode=0o555)
        locked.chmod(0o555)
        started = self.tmp / "started"
        fake = self.tmp / "fake"
        fake.write_text(f"#!/bin/sh\ntouch {started}\n")
        fake.chmod(0o755)
        cases = [("--png", "m.png"), ("--csv", "m.csv"), ("--keep", "kept"),
                 ("--keep", ".")]
        for option, name in cases:
            with self.subTest(option=option, name=name):
                path = str(locked / name)
                done = subprocess.run(
                    [python, str(TOOL), "monte-carlo", "3", "--turn-time",
                     "1.3", "--maxa", "25", "--program", str(fake),
                     "--profile", str(PROFILE), option, path],
                    capture_output=True, text=True, timeout=300, **user)
                self.assertEqual(done.returncode, 2, done.stderr)
                [line] = done.stderr.splitlines()
                self.assertIn(f"{option} {path}", line)
                self.assertIn(f"made in {locked}", line)
                self.assertNotIn(".m.", line)  # no temporary file's name
                self.assertFalse(started.exists())
                self.assertEqual(os.listdir(locked), [])

    def test_a_program_that_writes_no_report_is_not_counted_as_flights(self):
        for name, body in (("silent", "exit 0"), ("failing", "exit 1")):
            with self.subTest(name):
                fake = self.tmp / name
                fake.write_text(f"#!/bin/sh\n{body}\n")
                fake.chmod(0o755)
                done = campaign("monte-carlo", "3", "--turn-time", "1.3",
                                "--maxa", "25", "--program", str(fake),
                                cwd=self.tmp)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stderr.splitlines(),
                                 [f"campaign: {fake} wrote no report (exit "
                                  f"code {body[-1]}): is it the ascent "
                                  f"program?"])


class FunctionTest(unittest.TestCase):
    """ascent.campaign's functions are what the command flies: the same
    rows and statistics, on threads of their own or on an executor given."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)

    @unittest.skipUnless(HAVE_ENGINE, "the package's engine is not built")
    def test_rows_and_statistics_are_the_commands(self):
        cases = [
            (["monte-carlo", "40", "--turn-time", "1.3", "--maxa", "25",
              "--seed", "11", "--thrust-sigma", "1", "--burn-rate-sigma",
              "2", "--maxa-sigma", "3"],
             lambda **kw: ascent_campaign.monte_carlo(
                 40, turn_time=1.3, maxa=25, seed=11, thrust_sigma=1,
                 burn_rate_sigma=2, maxa_sigma=3, **kw)),
            (["grid", "--turn-times", "1", "1.6", "0.2", "--maxa", "20", "40",
              "10"],
             lambda **kw: ascent_campaign.grid(
                 turn_times=("1", "1.6", "0.2"), maxa=(20, 40, 10), **kw)),
        ]
        for argv, function in cases:
            command = self.tmp / f"{argv[0]}.csv"
            done = subprocess.run(
                [sys.executable, str(TOOL), *argv, "--profile", str(PROFILE),
                 "--csv", str(command)], capture_output=True, text=True,
                timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr)
            printed = done.stdout.split("\nCSV written to")[0].splitlines()
            rows = command.read_bytes().split(b"\n", 2)[2]
            with ThreadPoolExecutor(3) as given:
                for executor in (None, given):
                    with self.subTest(argv[0], executor=executor):
                        path = self.tmp / f"{argv[0]} function.csv"
                        result = function(profile=str(PROFILE),
                                          executor=executor, csv=str(path))
                        self.assertEqual(path.read_bytes(),
                                         command.read_bytes())
                        written = io.StringIO()
                        csv.writer(written, lineterminator="\n").writerows(
                            result.text_rows())
                        self.assertEqual(written.getvalue().encode(), rows)
                        self.assertEqual(result.summary, printed)
                        self.assertFalse(result.interrupted)
                        self.assertEqual(len(result.rows), result.total)

    @unittest.skipUnless(HAVE_ENGINE, "the package's engine is not built")
    def test_an_executor_that_gives_back_other_flights_fails_it(self):
        # Each chunk answered with nothing, twice over, backwards, or (after
        # the first) with the chunk before it: never a campaign complete.
        from ascent.campaign.chunks import fly_chunk

        class Wrong(ThreadPoolExecutor):
            threads = 2   # 8 chunks of 25 flights

            def __init__(self, kind):
                super().__init__(2)
                self.kind, self.chunks = kind, []

            def submit(self, fn, plans, context):
                self.chunks.append(plans)
                return super().submit(self.answer, len(self.chunks) - 1,
                                      context)

            def answer(self, k, context):
                if self.kind == "the chunk before" and k > 0:
                    return fly_chunk(self.chunks[k - 1], context)
                flown = fly_chunk(self.chunks[k], context)
                return {"none": [], "twice": flown + flown,
                        "backwards": flown[::-1]}.get(self.kind, flown)

        for kind, chunk in (("none", "1 to 25"), ("twice", "1 to 25"),
                            ("backwards", "1 to 25"),
                            ("the chunk before", "26 to 50")):
            with self.subTest(kind), Wrong(kind) as wrong:
                with self.assertRaises(camp.ToolError) as e:
                    ascent_campaign.monte_carlo(
                        200, turn_time=1.3, maxa=25, seed=3, thrust_sigma=1,
                        profile=str(PROFILE), executor=wrong)
                self.assertRegex(str(e.exception),
                                 rf"^flights {chunk}: the executor gave back "
                                 r"(no flight|\d+ flights \([\d, .]+\)), "
                                 r"not these 25$")

    def test_wrong_arguments_fly_nothing(self):
        cases = [
            (ascent_campaign.monte_carlo, (0,), {"turn_time": 6, "maxa": 20},
             "flights: 0 is not 1 to 100000"),
            (ascent_campaign.monte_carlo, (5,), {"turn_time": 0.5,
                                                 "maxa": 20},
             "turn_time: 0.5 is out of range"),
            (ascent_campaign.grid, (), {"turn_times": (5, 6, 0),
                                        "maxa": (20, 30, 5)},
             "turn_times: FROM 5 TO 6 STEP 0 is no range"),
            (ascent_campaign.grid, (), {"turn_times": (5, 6, 1),
                                        "maxa": (20, 95, 5)},
             "maxa: 95.0 is out of range"),
        ]
        for function, args, kwargs, message in cases:
            with self.subTest(message):
                with self.assertRaises(camp.ToolError) as e:
                    function(*args, profile=str(PROFILE), **kwargs,
                             csv=str(self.tmp / "never.csv"))
                self.assertEqual(str(e.exception), message)
                self.assertEqual(list(self.tmp.iterdir()), [])


class LayersTest(unittest.TestCase):
    def test_the_library_never_imports_the_command_line(self):
        package = SOURCE / "python" / "ascent"
        for path in sorted(package.rglob("*.py")):
            if path.parent.name == "cli":
                continue
            with self.subTest(str(path.relative_to(package))):
                tree = ast.parse(path.read_text())
                for node in ast.walk(tree):
                    if isinstance(node, ast.ImportFrom):
                        names = [node.module or ""] + \
                            [a.name for a in node.names]
                    elif isinstance(node, ast.Import):
                        names = [a.name for a in node.names]
                    else:
                        continue
                    self.assertFalse(
                        any(n == "cli" or n.startswith(("cli.", "ascent.cli"))
                            for n in names), ast.dump(node))


if __name__ == "__main__":
    unittest.main()
