#!/usr/bin/env python3
"""Tests of a Monte Carlo campaign's dispersed vehicle fields (--disperse
FIELD=SIGMA) and of its sensitivity table: the draws' spread and their
streams, each flight flying its own vehicle, the same rows whatever flies
them, the errors, and the rank correlations and standardised regression
coefficients against cases whose answer is known."""

import argparse
import csv
import io
import json
import math
import os
import random
import shutil
import statistics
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
TOOL = SOURCE / "tools" / "campaign"
sys.path.insert(0, str(Path(EXE).resolve().parent / "python"))
import ascent  # noqa: E402
import ascent.campaign as ascent_campaign  # noqa: E402
from ascent.campaign import sampling, sensitivity  # noqa: E402
from ascent.campaign.flying import Outcome  # noqa: E402
from ascent.errors import ToolError  # noqa: E402
from ascent.program import engine  # noqa: E402
from ascent.campaign import flying  # noqa: E402
from ascent.pictures import campaign as pictures  # noqa: E402

HAVE_ENGINE = engine.ascent.engine_error() is None
MC = ["monte-carlo", "--turn-time", "6", "--maxa", "19.7113", "--seed", "7"]


def campaign(flights, *args, cwd=None):
    return subprocess.run([sys.executable, str(TOOL), MC[0], str(flights),
                           *MC[1:], *args], capture_output=True, text=True,
                          cwd=cwd, timeout=300)


def read_csv(path):
    f = io.StringIO(Path(path).read_text())
    return f.readline(), list(csv.DictReader(f))


def column(rows, name):
    return [float(r[name]) for r in rows]


@unittest.skipUnless(HAVE_ENGINE, "the package's engine is not built")
class DrawTest(unittest.TestCase):
    def test_a_fields_factors_have_the_asked_spread_within_4_sigma(self):
        # 4000 draws: the sample standard deviation's own relative spread
        # is 1/sqrt(2 n), 1.1 %; the mean's is 0.02 / sqrt(n), 0.0003.
        [d] = sampling.field_dispersions({"core_mass_kg": 2.0})
        factors = [f for (f,) in sampling.draw_factors([d], 11, 4000)]
        self.assertAlmostEqual(statistics.stdev(factors), 0.02,
                               delta=0.02 * 0.05)
        self.assertAlmostEqual(statistics.fmean(factors), 1.0, delta=0.0015)
        self.assertTrue(all(0.92 <= f <= 1.08 for f in factors))

    def test_a_fields_stream_is_its_own(self):
        one = sampling.field_dispersions({"core_mass_kg": 1.0})
        two = sampling.field_dispersions({"main_thrust_N": 3.0,
                                          "core_mass_kg": 1.0})
        alone = [f[0] for f in sampling.draw_factors(one, 5, 50)]
        beside = [f[1] for f in sampling.draw_factors(two, 5, 50)]
        self.assertEqual(alone, beside)
        other_seed = [f[0] for f in sampling.draw_factors(one, 6, 50)]
        self.assertNotEqual(alone, other_seed)

    def test_a_drawn_vehicle_is_the_base_times_its_factors(self):
        base = ascent.Vehicle(core_mass_kg=1072288.0)
        fields = sampling.field_dispersions(
            {"core_mass_kg": 1.0, "dry_mass_kg": 2.0}, base)
        [(factors, vehicle)] = sampling.draw_vehicles(base, fields, 3, 1)
        self.assertEqual(vehicle.core_mass_kg, 1072288.0 * factors[0])
        # Whole kilograms stay whole.
        self.assertEqual(vehicle.dry_mass_kg, round(3831 * factors[1]))
        self.assertEqual(vehicle.replace(core_mass_kg=1072288.0,
                                         dry_mass_kg=3831), base)


@unittest.skipUnless(HAVE_ENGINE, "the package's engine is not built")
class CampaignTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)

    def fly(self, name, flights, *args):
        path = self.tmp / f"{name}.csv"
        done = campaign(flights, *args, "--csv", str(path))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done, path

    def test_each_flight_flies_its_own_vehicle(self):
        # The base is the vehicle of --vehicle, the factors on its values.
        (self.tmp / "v.toml").write_text("core_mass_kg = 1072288\n")
        done, path = self.fly("own", 4, "--disperse", "core_mass_kg=1",
                              "--disperse", "main_exhaust_velocity_m_s=0.5",
                              "--vehicle", str(self.tmp / "v.toml"))
        first, rows = read_csv(path)
        self.assertIn(" --disperse core_mass_kg=1.0 --disperse "
                      "main_exhaust_velocity_m_s=0.5 ", first)
        self.assertTrue(first.rstrip().endswith(
            '; vehicle={"core_mass_kg":1072288.0}'), first)
        # The sensitivity table says the same of what flew it.
        self.assertEqual(read_csv(Path(str(path)[:-4] + ".sensitivity.csv"))
                         [0], first)
        head = done.stdout.splitlines()[:3]
        self.assertEqual(head[:2], ["Flights: 4, seed 7",
                                    "Vehicle changed: core_mass_kg 1072288"])
        self.assertTrue(head[2].startswith(
            "Dispersed, 1 sigma: core_mass_kg 1 %, main_exhaust_velocity_m_s"
            " 0.5 %"), head)
        default = ascent.Vehicle(core_mass_kg=1072288.0)
        for row in rows:
            vehicle = default.replace(
                core_mass_kg=default.core_mass_kg *
                float(row["core_mass_kg_factor"]),
                main_exhaust_velocity_m_s=default.main_exhaust_velocity_m_s *
                float(row["main_exhaust_velocity_m_s_factor"]))
            f = ascent.fly(row["turn_time_s"], row["maxa_deg"],
                           vehicle=vehicle)
            # The CSV holds the values as the report prints them.
            self.assertEqual(float(row["perigee_km"]),
                             float(f.printed["perigee_km"]))
            self.assertEqual(float(row["sc_m_kg"]),
                             float(f.printed["sc_m_kg"]))

    def test_the_csv_factor_column_has_the_asked_spread(self):
        # 400 flights: the sample standard deviation's relative standard
        # error is 1/sqrt(2 n), 3.5 %, the mean's 0.01/sqrt(n), 0.0005;
        # both within 4 of them.
        _, path = self.fly("spread", 400, "--disperse", "core_mass_kg=1")
        factors = column(read_csv(path)[1], "core_mass_kg_factor")
        self.assertAlmostEqual(statistics.stdev(factors), 0.01,
                               delta=0.01 * 0.14)
        self.assertAlmostEqual(statistics.fmean(factors), 1.0, delta=0.002)
        self.assertTrue(all(0.96 <= f <= 1.04 for f in factors))

    def test_a_kept_flight_holds_its_vehicle(self):
        done, path = self.fly("kept", 6, "--disperse", "core_mass_kg=1",
                              "--disperse", "dry_mass_kg=2", "--keep",
                              str(self.tmp / "k"), "--keep-worst", "2")
        _, rows = read_csv(path)
        folders = sorted((self.tmp / "k").iterdir())
        self.assertEqual(len(folders), 2 + sum(r["stop_code"] != "0"
                                               for r in rows))
        for folder in folders:
            row = rows[int(folder.name.split("-")[1]) - 1]
            with self.subTest(folder.name):
                changes = json.loads((folder / "vehicle.json").read_text())
                self.assertEqual(set(changes), {"core_mass_kg",
                                                "dry_mass_kg"})
                self.assertEqual(changes["core_mass_kg"], 1074288.0 * float(
                    row["core_mass_kg_factor"]))
                self.assertIsInstance(changes["dry_mass_kg"], int)
                # Flown again from what the folder holds, the same report.
                again = ascent.fly(row["turn_time_s"], row["maxa_deg"],
                                   vehicle=ascent.Vehicle(**changes))
                self.assertEqual(again.report,
                                 (folder / "report.txt").read_bytes())

    def test_another_field_leaves_every_other_draw_alone(self):
        common = ["--thrust-sigma", "1", "--maxa-sigma", "0.3",
                  "--disperse", "core_mass_kg=0.5"]
        _, one = self.fly("one", 20, *common)
        _, two = self.fly("two", 20, *common, "--disperse",
                          "air_density_scale=5")
        _, rows1 = read_csv(one)
        _, rows2 = read_csv(two)
        for name in ("thrust_factor", "burn_rate_factor", "turn_time_s",
                     "maxa_deg", "core_mass_kg_factor"):
            self.assertEqual([r[name] for r in rows1],
                             [r[name] for r in rows2], name)
        self.assertNotIn("air_density_scale_factor", rows1[0])
        self.assertGreater(statistics.stdev(
            column(rows2, "air_density_scale_factor")), 0.01)

    def test_same_rows_on_one_and_two_jobs_and_as_a_function(self):
        args = ["--thrust-sigma", "1", "--disperse", "core_mass_kg=0.5",
                "--disperse", "booster_exhaust_velocity_m_s=0.3"]
        done1, one = self.fly("jobs1", 24, *args, "--jobs", "1")
        done2, two = self.fly("jobs2", 24, *args, "--jobs", "2")
        self.assertEqual(one.read_bytes(), two.read_bytes())
        self.assertEqual(done1.stdout.replace("jobs1", "jobs2"),
                         done2.stdout)
        self.assertEqual(
            Path(str(one)[:-4] + ".sensitivity.csv").read_bytes().replace(
                b"jobs1", b"jobs2"),
            Path(str(two)[:-4] + ".sensitivity.csv").read_bytes())
        path = self.tmp / "function.csv"
        result = ascent_campaign.monte_carlo(
            24, turn_time=6, maxa=19.7113, seed=7, thrust_sigma=1,
            disperse={"core_mass_kg": 0.5,
                      "booster_exhaust_velocity_m_s": 0.3},
            csv=str(path), jobs=3)
        self.assertEqual(path.read_bytes(), one.read_bytes())
        self.assertEqual(result.summary, done1.stdout.split(
            "\nCSV written to")[0].splitlines())
        self.assertEqual(result.columns[5:7], ("core_mass_kg_factor",
                                               "booster_exhaust_velocity"
                                               "_m_s_factor"))
        self.assertEqual([t.name for t in result.sensitivity],
                         ["perigee_km", "apogee_km", "sc_m_kg",
                          "valid_orbit"])

    def test_the_thrust_drives_the_perigee(self):
        # A weak second input (1 % of a few tens of kilograms) beside it.
        done, path = self.fly("thrust", 120, "--thrust-sigma", "1",
                              "--disperse", "ullage_rcs_propellant_kg=1")
        table = Path(str(path)[:-4] + ".sensitivity.csv")
        first, rows = read_csv(table)
        # What flew it, as the flights' own CSV says.
        self.assertEqual(first, read_csv(path)[0])
        self.assertTrue(first.startswith("# ascent-campaign: monte-carlo "))
        by_output = {}
        for r in rows:
            by_output.setdefault(r["output"], []).append(r)
        self.assertEqual(list(by_output), ["perigee_km", "apogee_km",
                                           "sc_m_kg", "valid_orbit"])
        for output in ("perigee_km", "apogee_km"):
            top = by_output[output][0]
            self.assertEqual(top["input"], "thrust_factor")
            self.assertGreater(float(top["spearman_rho"]), 0.9)
            self.assertGreater(float(top["src"]), 0.8)
        lines = done.stdout.splitlines()
        at = lines.index(next(x for x in lines if x.startswith("perigee "
                                                               "(km): ")))
        self.assertRegex(lines[at + 1], r"^  thrust factor +rho \+(0\.9\d\d|"
                                        r"1\.000)  SRC \+0\.\d{3}$")

    def test_nothing_dispersed_prints_and_writes_what_it_did(self):
        done, path = self.fly("none", 3)
        self.assertNotIn("What drives", done.stdout)
        self.assertFalse(Path(str(path)[:-4] + ".sensitivity.csv").exists())
        _, rows = read_csv(path)
        self.assertEqual(list(rows[0])[:6], ["flight", "thrust_factor",
                                             "burn_rate_factor",
                                             "turn_time_s", "maxa_deg",
                                             "perigee_km"])

    def test_errors_are_one_line_before_any_flight(self):
        user = self.tmp / "mine.sensitivity.csv"
        user.write_text("my,data\n")
        cases = [
            ("unknown field", ["--disperse", "core_mass=1"],
             "--disperse core_mass: not a field of the vehicle"),
            ("no equals sign", ["--disperse", "core_mass_kg"],
             "expected FIELD=SIGMA"),
            ("SIGMA not a number", ["--disperse", "core_mass_kg=1%"],
             "core_mass_kg: SIGMA is a number of %, not '1%'"),
            ("SIGMA not finite", ["--disperse", "core_mass_kg=nan"],
             "SIGMA is a number of %"),
            ("negative SIGMA", ["--disperse", "core_mass_kg=-1"],
             "--disperse core_mass_kg=-1: SIGMA must be above 0 and below "
             "25 %"),
            ("zero SIGMA", ["--disperse", "core_mass_kg=0"],
             "SIGMA must be above 0"),
            ("a mass below 0 at 4 sigma", ["--disperse", "fairing_mass_kg=25"],
             "SIGMA must be above 0 and below 25 %"),
            ("a vehicle its check refuses", ["--disperse",
                                             "booster_propellant_kg=20"],
             "--disperse booster_propellant_kg=20: at +4 sigma: vehicle "
             "booster_propellant_kg: two boosters' propellant is larger"),
            # Each alone can fly; both at their ends cannot.
            ("two fields together", ["--disperse", "booster_propellant_kg=2",
                                     "--disperse", "boosters_mass_kg=2"],
             "--disperse: at booster_propellant_kg +4 sigma, "
             "boosters_mass_kg -4 sigma: vehicle booster_propellant_kg: "
             "two boosters' propellant is larger than boosters_mass_kg"),
            ("duplicate field", ["--disperse", "core_mass_kg=1",
                                 "--disperse", "core_mass_kg=2"],
             "--disperse core_mass_kg: given twice"),
            ("with --program", ["--disperse", "core_mass_kg=1", "--program",
                                EXE],
             "--disperse and --program: a program flies only its own "
             "vehicle"),
            ("a field of value 0", ["--vehicle", str(self.tmp / "v.json"),
                                    "--disperse", "ullage_rcs_propellant_kg"
                                    "=1"],
             "ullage_rcs_propellant_kg: its value is 0"),
            ("the sensitivity table over a user's file",
             ["--thrust-sigma", "1", "--csv", str(self.tmp / "mine.csv")],
             f"the sensitivity table {user} exists and was not written by "
             f"an ascent tool"),
        ]
        (self.tmp / "v.json").write_text('{"ullage_rcs_propellant_kg": 0}')
        for name, args, phrase in cases:
            with self.subTest(name):
                out = self.tmp / "out.csv"
                done = campaign(3, *args, *(["--csv", str(out)]
                                            if "--csv" not in args else []))
                self.assertEqual(done.returncode, 2, done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(phrase, lines[0])
                self.assertEqual(done.stdout, "")
                self.assertFalse(out.exists())
                self.assertFalse((self.tmp / "mine.csv").exists())
        self.assertEqual(user.read_text(), "my,data\n")
        with self.assertRaises(ToolError) as e:
            ascent_campaign.monte_carlo(3, turn_time=6, maxa=20,
                                        disperse={"core_mass_kg": 30})
        self.assertIn("disperse core_mass_kg=30: SIGMA must be above 0",
                      str(e.exception))


class _Plan:
    def __init__(self, *factors):
        self.thrust_factor, self.burn_rate, self.turn_time, self.maxa = \
            1.0, 1.0, 6.0, 20.0
        self.factors = factors


def outcome(perigee, valid, *factors, stop_code=0):
    o = Outcome.__new__(Outcome)
    o.plan, o.perigee, o.apogee, o.sc_m = _Plan(*factors), perigee, \
        perigee, perigee
    o.valid, o.stop_code, o.complete = valid, stop_code, not stop_code
    return o


class SensitivityTest(unittest.TestCase):
    def test_ranks_share_their_ties(self):
        self.assertEqual(sensitivity.ranks([3.0, 1.0, 3.0, 2.0, 3.0]),
                         [4.0, 1.0, 4.0, 2.0, 4.0])
        # A monotone but far from linear effect has rho 1.
        x = [0.1 * i for i in range(1, 30)]
        self.assertAlmostEqual(
            sensitivity.spearman(x, [math.exp(v) for v in x]), 1.0,
            places=12)

    def test_coefficients_of_a_known_linear_model(self):
        # y = 3 a - b + small noise, a and b independent and of equal
        # spread: SRCs 3/sqrt(10) and -1/sqrt(10), R^2 near 1, and c, pure
        # noise, near 0.
        rng = random.Random(4)
        a, b, c = ([rng.gauss(0, 1) for _ in range(3000)] for _ in range(3))
        y = [3 * p - q + 0.01 * rng.gauss(0, 1) for p, q in zip(a, b)]
        coefs, r2 = sensitivity.regression([a, b, c], y)
        self.assertAlmostEqual(coefs[0], 3 / math.sqrt(10), delta=0.02)
        self.assertAlmostEqual(coefs[1], -1 / math.sqrt(10), delta=0.02)
        self.assertAlmostEqual(coefs[2], 0.0, delta=0.01)
        self.assertAlmostEqual(r2, 1.0, delta=1e-3)
        self.assertAlmostEqual(sum(k * k for k in coefs), r2, delta=0.01)

    def test_what_cannot_be_computed_is_na(self):
        rng = random.Random(2)
        xs = [rng.random() for _ in range(20)]
        cases = [
            # (name, outcomes, [(output, rho is None, src is None)])
            ("every orbit valid", [outcome(150 + 10 * x, True, x)
                                   for x in xs], {"valid_orbit": True,
                                                  "perigee_km": False}),
            ("a constant output", [outcome(150.0, True, x) for x in xs],
             {"perigee_km": True}),
            ("one flight", [outcome(150.0, True, 1.01)],
             {"perigee_km": True, "valid_orbit": True}),
            ("no flight", [], {"perigee_km": True}),
        ]
        field = sampling.FieldDispersion("core_mass_kg", 1.0,
                                         sampling.Dispersion("f", 1.0, 0.01))
        for name, outcomes, expect in cases:
            with self.subTest(name):
                tables = {t.name: t for t in sensitivity.sensitivity(
                    outcomes, object(), [field])}
                for output, none in expect.items():
                    [f] = tables[output].influences
                    self.assertEqual(f.rho is None, none, output)
                    self.assertEqual(f.src is None, none, output)
                printed = "\n".join(sensitivity.lines(tables.values()))
                self.assertNotIn("nan", printed.lower())
                if any(expect.values()):
                    self.assertIn("rho    n/a  SRC    n/a", printed)

    def test_stopped_flights_count_as_not_valid_and_not_in_orbit_values(self):
        xs = [0.99 + 0.001 * i for i in range(20)]
        outcomes = [outcome(100 + 10 * i, i >= 10, x) for i, x in
                    enumerate(xs)]
        # The lowest factors stop: no orbit value, not valid.
        for o in outcomes[:5]:
            o.stop_code, o.complete, o.valid = 207, False, False
        field = sampling.FieldDispersion("core_mass_kg", 1.0,
                                         sampling.Dispersion("f", 1.0, 0.01))
        tables = {t.name: t for t in sensitivity.sensitivity(
            outcomes, object(), [field])}
        self.assertEqual(tables["perigee_km"].flights, 15)
        self.assertEqual(tables["valid_orbit"].flights, 20)
        self.assertEqual(tables["perigee_km"].influences[0].rho, 1.0)


class PictureTest(unittest.TestCase):
    def test_perigees_bars_and_a_scatter_per_input_under_the_panels(self):
        settings = argparse.Namespace(
            command="monte-carlo", thrust_sigma=1.0, burn_rate_sigma=0.0,
            turn_time_sigma=0.0, maxa_sigma=0.5,
            disperse={"core_mass_kg": 1.0})
        field = sampling.FieldDispersion("core_mass_kg", 1.0,
                                         sampling.Dispersion("f", 1.0, 0.01))
        rng = random.Random(1)
        outcomes = []
        for n in range(1, 41):
            plan = sampling.FlightPlan(n, rng.gauss(1, 0.01), 1.0, 6.0,
                                       rng.gauss(20, 0.5),
                                       (rng.gauss(1, 0.01),))
            o = flying.Outcome(plan)
            o.complete = True
            o.perigee = 150 + 4000 * (plan.thrust_factor - 1) - \
                300 * (plan.factors[0] - 1)
            o.apogee, o.sc_m, o.valid = 300.0, 88000.0, o.perigee >= 120
            outcomes.append(o)
        tables = sensitivity.sensitivity(outcomes, settings, [field])
        script = pictures.png_script(outcomes, "x.png", "pngcairo", "T",
                                     120.0, None, None, settings, tables,
                                     [field])
        # Three inputs: the bars and three scatters, two rows of two.
        self.assertIn("size 1100,1480 ", script)
        self.assertNotIn("layout 2,2", script)
        lines = script.splitlines()
        at = next(i for i, x in enumerate(lines)
                  if "boxxyerror lc rgb '#1f5fa8'" in x)
        ytics = next(x for x in reversed(lines[:at])
                     if x.startswith("set ytics ("))
        perigee = tables[0].influences
        self.assertEqual(ytics, "set ytics (" + ", ".join(
            f"'{f.input.label}' {i}" for i, f in
            enumerate(reversed(perigee))) + ") scale 0")
        rho = [float(x.split()[0]) * 2 for x in lines[at + 1:at + 4]]
        self.assertEqual(rho, [f.rho for f in reversed(perigee)])
        self.assertEqual(perigee[0].input.column, "thrust_factor")
        for axis, get in (("thrust factor", lambda o: o.plan.thrust_factor),
                          ("maxa (deg)", lambda o: o.plan.maxa),
                          ("core_mass_kg factor",
                           lambda o: o.plan.factors[0])):
            with self.subTest(axis):
                i = lines.index(f"set title 'Perigee against {axis}'")
                start = next(k for k in range(i, len(lines))
                             if lines[k].startswith("plot "))
                xs = {float(x.split()[0]) for x in lines[start + 1:]
                      if x != "e" and not x.startswith("unset")
                      and x[0] in "0123456789-"} & {get(o) for o in outcomes}
                self.assertEqual(xs, {get(o) for o in outcomes})
        if shutil.which("gnuplot"):
            with tempfile.TemporaryDirectory() as tmp:
                path = Path(tmp) / "mc.png"
                pictures.draw_png(outcomes, str(path), "T", 120.0,
                                  settings=settings, tables=tables,
                                  fields=[field])
                data = path.read_bytes()
                self.assertEqual([int.from_bytes(data[k:k + 4], "big")
                                  for k in (16, 20)], [1100, 1480])
        plain = pictures.png_script(outcomes, "x.png", "pngcairo", "T",
                                    120.0, None, None, settings)
        self.assertIn("size 1100,820 ", plain)
        self.assertIn("layout 2,2", plain)
        self.assertNotIn("Perigee against", plain)


if __name__ == "__main__":
    unittest.main()
