#!/usr/bin/env python3
"""`--vehicle FILE` of tools/tune and tools/campaign, run as a user runs
them: the flights are the vehicle's, the CSV's first line names its
changed fields, and a file the tools cannot fly is one line and exit 2
before any flight."""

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
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
SHIPPED = SOURCE / "data" / "s1.dat"
sys.path.insert(0, str(Path(EXE).resolve().parent / "python"))
import ascent  # noqa: E402
import ascent.campaign  # noqa: E402

if ascent.engine_error() is not None:
    print("the flight engine is not built:", ascent.engine_error())
    sys.exit(77)

LIGHTER_TOML = "core_mass_kg = 1072288\ncore_inert_mass_kg = 113314.0\n"
LIGHTER = ascent.Vehicle(core_mass_kg=1072288, core_inert_mass_kg=113314)
LIGHTER_ITEM = 'vehicle={"core_mass_kg":1072288.0,"core_inert_mass_kg":113314.0}'


def has_scipy(python):
    return subprocess.run([python, "-c", "import scipy.optimize"], capture_output=True).returncode == 0


# optimize needs SciPy, which Debian's interpreter may have where this one
# has not.
OPTIMIZE_PYTHON = next((p for p in (sys.executable, "/usr/bin/python3") if os.path.exists(p) and has_scipy(p)),
                       None)


def tool(name, *args, cwd):
    python = OPTIMIZE_PYTHON if name == "optimize" else sys.executable
    return subprocess.run([python, str(SOURCE / "tools" / name), *map(str, args)],
                          capture_output=True, text=True, cwd=cwd, timeout=300)


def read_csv(path):
    f = io.StringIO(Path(path).read_text())
    return f.readline().rstrip("\n"), list(csv.DictReader(f))


class VehicleFile(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)

    def file(self, name, text):
        (self.tmp / name).write_text(text)
        return name

    def test_a_campaign_flies_the_vehicle_and_its_csv_names_it(self):
        self.file("lighter.toml", LIGHTER_TOML)
        self.file("lighter.json", '{"core_inert_mass_kg": 113314, "core_mass_kg": 1072288.0}')
        grid = ("grid", "--turn-times", "6", "7", "1", "--maxa", "19", "20", "1", "--profile", SHIPPED)
        for name in ("lighter.toml", "lighter.json"):
            with self.subTest(name):
                done = tool("campaign", *grid, "--vehicle", name, "--csv", "v.csv", "--jobs", "2", cwd=self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                first, rows = read_csv(self.tmp / "v.csv")
                self.assertTrue(first.endswith("; " + LIGHTER_ITEM), first)
                self.assertEqual(len(rows), 4)
                for row in rows:
                    flight = ascent.fly(row["turn_time_s"], row["maxa_deg"], keep="summary", vehicle=LIGHTER)
                    self.assertEqual((row["perigee_km"], float(row["sc_m_kg"])),
                                     (flight.printed["perigee_km"], flight.sc_m_kg))
        # The command's function flies it the same, byte for byte.
        ascent.campaign.grid(turn_times=grid[2:5], maxa=grid[6:9], profile=str(SHIPPED), vehicle=LIGHTER,
                             csv=str(self.tmp / "f.csv"))
        self.assertEqual((self.tmp / "f.csv").read_bytes(), (self.tmp / "v.csv").read_bytes())
        with self.assertRaisesRegex(ValueError, "^vehicle core_mass_kg: "):
            ascent.campaign.grid(turn_times=grid[2:5], maxa=grid[6:9], vehicle=LIGHTER.replace(core_mass_kg=-1.0))
        # The same grid of the vehicle as it is: other flights, and no
        # vehicle named.
        done = tool("campaign", *grid, "--csv", "d.csv", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        first, rows = read_csv(self.tmp / "d.csv")
        self.assertNotIn("vehicle=", first)
        self.assertEqual(rows[0]["sc_m_kg"], str(ascent.fly(6, 19, keep="summary").sc_m_kg))

    def test_tune_flies_the_vehicle_and_its_csv_names_it(self):
        self.file("lighter.toml", LIGHTER_TOML)
        got = {}
        for name, extra in (("lighter", ["--vehicle", "lighter.toml"]), ("default", [])):
            done = tool("tune", "6", *extra, "--csv", f"{name}.csv", cwd=self.tmp)
            self.assertEqual(done.returncode, 0, done.stderr)
            got[name] = read_csv(self.tmp / f"{name}.csv")
        self.assertTrue(got["lighter"][0].endswith("; " + LIGHTER_ITEM), got["lighter"][0])
        self.assertNotIn("vehicle=", got["default"][0])
        # The first flight, at the same turn time and angle: the lighter
        # core stage leaves the spacecraft heavier.
        lighter, default = got["lighter"][1][0], got["default"][1][0]
        self.assertEqual(lighter["maxa_deg"], default["maxa_deg"])
        self.assertGreater(float(lighter["sc_m_kg"]), float(default["sc_m_kg"]))
        self.assertEqual(float(lighter["sc_m_kg"]),
                         ascent.fly(6, lighter["maxa_deg"], keep="summary", vehicle=LIGHTER).sc_m_kg)

    def test_a_whole_kilogram_field_written_with_a_zero_fraction_flies(self):
        self.file("dry.toml", "dry_mass_kg = 3000.0\n")
        self.file("dry.json", '{"dry_mass_kg": 3000.0}')
        expected = ascent.fly(6, 20, keep="summary", vehicle=ascent.Vehicle(dry_mass_kg=3000)).sc_m_kg
        for name in ("dry.toml", "dry.json"):
            with self.subTest(name):
                done = tool("campaign", "grid", "--turn-times", "6", "6", "1", "--maxa", "20", "20", "1",
                            "--vehicle", name, "--csv", f"{name}.csv", cwd=self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                first, rows = read_csv(self.tmp / f"{name}.csv")
                self.assertTrue(first.endswith('; vehicle={"dry_mass_kg":3000}'), first)
                self.assertEqual(float(rows[0]["sc_m_kg"]), expected)

    def test_a_file_the_tools_cannot_fly_is_one_line_and_exit_2(self):
        deep = "[" * 100_000 + "]" * 100_000
        cases = [
            ("", None, "an empty name, which names no file"),
            ("missing.json", None, "No such file or directory"),
            ("pipe.json", "fifo", "not a regular file"),
            ("field.json", '{"core_mass": 1}', "'core_mass' is not a field of the vehicle"),
            ("text.json", '{"core_mass_kg": "heavy"}', 'core_mass_kg: expected a number, not "heavy"'),
            ("whole.json", '{"dry_mass_kg": 3800.5}', "vehicle dry_mass_kg: expected a whole number of kg, not 3800.5"),
            ("negative.toml", "core_mass_kg = -1", "vehicle core_mass_kg: a mass must be zero or more, not -1"),
            ("tiny.json", '{"core_mass_kg": -1e-9}', "vehicle core_mass_kg: a mass must be zero or more, not -1e-09"),
            ("nan.json", '{"air_density_scale": NaN}', "vehicle air_density_scale: must be a finite number, not nan"),
            ("inf.json", '{"core_mass_kg": 1e999}', "vehicle core_mass_kg: must be a finite number, not inf"),
            ("inf.toml", "core_mass_kg = inf", "vehicle core_mass_kg: must be a finite number, not inf"),
            ("square.json", '{"main_nozzle_exit_diameter_m": 1e300}',
             "vehicle main_nozzle_exit_diameter_m: 1e+300 makes a value the flight computes from it beyond"),
            ("date.toml", "core_mass_kg = 1979-05-27", "core_mass_kg: expected a number, not the date 1979-05-27"),
            ("deep.json", deep, "nested too deeply"),
            ("deep.toml", f"core_mass_kg = {deep}", "nested too deeply"),
            ("digits.json", '{"core_mass_kg": %s}' % ("1" * 5001), "core_mass_kg: an integer of 5001 digits is beyond"),
            ("digits.toml", "core_mass_kg = %s" % ("1" * 5001), "an integer of more than 4300 digits, beyond"),
            ("zeros.json", '{"core_mass_kg": 1%s}' % ("0" * 400), "core_mass_kg: an integer of 401 digits is beyond"),
            ("zeros.toml", "core_mass_kg = 1%s" % ("0" * 400), "core_mass_kg: an integer of 401 digits is beyond"),
            ("fuel.json", '{"main_propellant_kg": 110000}', "vehicle main_propellant_kg: "),
            ("list.json", "[1, 2]", "expected a table of field = value"),
            ("broken.json", '{"core_mass_kg": ', "not JSON"),
            ("broken.toml", "core_mass_kg = ", "not TOML"),
        ]
        runs = {"tune": ["6"], "campaign": ["grid", "--turn-times", "6", "6", "1", "--maxa", "20", "20", "1"]}
        if OPTIMIZE_PYTHON is not None:
            runs["optimize"] = ["--turn-time", "6:6", "--scan", "1"]
        for name, text, message in cases:
            if text == "fifo":
                os.mkfifo(self.tmp / name)
            elif text is not None:
                self.file(name, text)
            for which, args in runs.items():
                with self.subTest(name=name, tool=which):
                    done = tool(which, *args, "--vehicle", name, "--csv", "out.csv", cwd=self.tmp)
                    self.assertEqual(done.returncode, 2, done.stdout)
                    self.assertEqual(done.stdout, "")
                    lines = done.stderr.splitlines()
                    self.assertEqual(len(lines), 1, done.stderr)
                    self.assertTrue(lines[0].startswith(f"{which}: --vehicle {name}: " if name else
                                                        f"{which}: --vehicle: "), lines[0])
                    self.assertIn(message, lines[0])
                    self.assertFalse((self.tmp / "out.csv").exists())

    def test_a_separation_after_the_profiles_end_is_refused_naming_the_field(self):
        # The shipped profile ends at 130 s; the flights would stop with 106.
        self.file("late.json", '{"booster_separation_time_s": 140}')
        runs = {"tune": ["6"], "campaign": ["monte-carlo", "3", "--turn-time", "6", "--maxa", "20"]}
        if OPTIMIZE_PYTHON is not None:
            runs["optimize"] = ["--turn-time", "6:6", "--scan", "1"]
        for which, args in runs.items():
            with self.subTest(tool=which):
                done = tool(which, *args, "--vehicle", "late.json", "--csv", "out.csv", cwd=self.tmp)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertEqual(done.stderr, f"{which}: thrust profile {SHIPPED}: it ends at 130.0 s; the boosters "
                                 "need records up to separation at 140.0 s (the vehicle's "
                                 "booster_separation_time_s)\n")
                self.assertFalse((self.tmp / "out.csv").exists())

    def test_a_vehicle_that_never_reaches_orbit_speed_ends_its_flights(self):
        # 1.1 kN instead of 110 kN: the step bound ends the flight, once
        # "internal error" after hours.
        self.file("weak.json", '{"main_thrust_N": 1100}')
        done = tool("campaign", "grid", "--turn-times", "8", "8", "1", "--maxa", "90", "90", "1",
                    "--vehicle", "weak.json", "--csv", "weak.csv", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("No orbit, ended by the step bound before orbit speed: 1\n", done.stdout)
        row = read_csv(self.tmp / "weak.csv")[1][0]
        self.assertEqual((row["valid_orbit"], row["stop_code"], row["last_time_s"], row["perigee_km"]),
                         ("0", "0", "99972.0", ""))

    def test_a_program_flies_only_its_own_vehicle(self):
        self.file("lighter.toml", LIGHTER_TOML)
        for which, args in (("tune", ["6"]), ("campaign", ["grid", "--turn-times", "6", "6", "1", "--maxa", "20",
                                                          "20", "1"])):
            with self.subTest(which):
                done = tool(which, *args, "--vehicle", "lighter.toml", "--program", EXE, cwd=self.tmp)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.strip(),
                                 f"{which}: --vehicle and --program: a program flies only its own vehicle")


if __name__ == "__main__":
    unittest.main()
