"""The shipped booster thrust profile: reproducible from its generator, shaped
the way the booster phase needs it, and flyable by the built program."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE_DIR = os.environ.get(
    "ASCENT_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
EXE = os.environ.get("ASCENT_EXE") and os.path.abspath(os.environ["ASCENT_EXE"])
SHIPPED = os.path.join(SOURCE_DIR, "data", "s1.dat")
GENERATOR = os.path.join(SOURCE_DIR, "tools", "make_thrust_profile.py")

MP_BOOSTER = 632489.0  # [kg]
VE_BOOSTER = 2605.4  # [m/s]
T_SEPARATION = 128.4  # [s]

# A turn time and angle-of-attack limit that reach a near-200-km orbit.
TURN_TIME, MAXA = "6", "20"

# Turn time (s) and the angle (degrees) that gives an average altitude of
# 200.0 km there: turns of 2 to 3.5 s need large angles, from 5 s on the
# angle grows gently with the turn. Between 3.6 and 4.9 s the angle that
# gives 200 km leaves the perigee below the floor.
ORBITS = [("2", "62.9392"), ("3", "81.5128"), ("5", "17.5494"), ("6", "19.7132"),
          ("7", "22.5000"), ("8", "31.0000")]
MIN_PERIGEE = 120.0  # [km] lower, the orbit decays within hours


def fly(answers):
    """Run the program on the shipped profile in a fresh folder; return the
    process and the report."""
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(SHIPPED, os.path.join(tmp, "s1.dat"))
        proc = subprocess.run([EXE], input=("\n" + answers + "-1\n").encode(), cwd=tmp,
                              capture_output=True, timeout=300)
    return proc, proc.stdout.decode("latin-1")


def orbits(report):
    """(perigee, apogee, average) in km of every flight of a report."""
    return [tuple(float(x) for x in m) for m in re.findall(
        r"Perigee = *(-?[\d.]+) km, Apogee = *(-?[\d.]+) km, Average Altitude = *(-?[\d.]+)", report)]


def read_records(path):
    with open(path) as f:
        return [(float(a), float(b)) for a, b in (line.split() for line in f)]


def residual(records):
    """Unburnt propellant of one booster at separation, counted the way the
    booster phase counts it: trapezoids from (0, 0), cut at separation."""
    impulse, t0, f0 = 0.0, 0.0, 0.0
    for t1, f1 in records:
        if t1 >= T_SEPARATION:
            f_sep = f0 + (f1 - f0) * (T_SEPARATION - t0) / (t1 - t0)
            impulse += (f0 + f_sep) * 0.5 * (T_SEPARATION - t0)
            return MP_BOOSTER - impulse / VE_BOOSTER
        impulse += (f0 + f1) * 0.5 * (t1 - t0)
        t0, f0 = t1, f1
    raise AssertionError("profile ends before separation")


class ShippedProfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SHIPPED, "rb") as f:
            cls.raw = f.read()
        cls.records = read_records(SHIPPED)

    def test_generator_reproduces_the_shipped_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "s1.dat")
            subprocess.run([sys.executable, GENERATOR, out], check=True,
                           stdout=subprocess.DEVNULL, timeout=60)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.raw)

    def test_records_are_plain_one_second_steps_past_separation(self):
        for line in self.raw.decode("ascii").splitlines():
            self.assertRegex(line, r"^\d+(\.\d+)? \d+$")
        times = [t for t, _ in self.records]
        self.assertGreater(times[0], 0)
        for a, b in zip(times, times[1:]):
            self.assertEqual(b - a, 1.0, "interval after %g s" % a)
        self.assertGreaterEqual(times[-1], 129)

    def test_shape_fast_rise_early_peak_late_bucket_and_tail_off(self):
        thrust = dict(self.records)
        self.assertTrue(all(f >= 0 for f in thrust.values()))
        peak_t, peak = max(self.records, key=lambda r: r[1])
        self.assertLessEqual(peak_t, 30)
        self.assertTrue(17e6 <= peak <= 18e6, peak)
        self.assertGreater(thrust[1], 0.9 * peak)  # fast rise
        # The bucket eases the load around maximum dynamic pressure (about
        # 55 s) and is deepest after it; a second hump follows.
        bucket_t, bucket = min(((t, f) for t, f in self.records if 30 <= t <= 100), key=lambda r: r[1])
        self.assertTrue(55 <= bucket_t <= 70, bucket_t)
        self.assertLess(bucket, 0.75 * peak)
        self.assertLess(bucket, max(f for t, f in self.records if bucket_t < t <= 110))
        # Tail-off: falling from the hump to nothing before separation.
        tail = [f for t, f in self.records if 110 <= t <= 130]
        self.assertEqual(tail, sorted(tail, reverse=True))
        self.assertTrue(all(f == 0 for t, f in self.records if t >= 128))

    def test_impulse_leaves_a_small_residual(self):
        self.assertTrue(0 < residual(self.records) < 2000, residual(self.records))


def run_generator(args, cwd, generator=GENERATOR, env=None):
    return subprocess.run([sys.executable, generator] + args, cwd=cwd,
                          capture_output=True, text=True, timeout=60, env=env)


class GeneratorCommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.addCleanup(self.tmp.cleanup)

    def assert_one_line_error(self, run, code):
        self.assertEqual(run.returncode, code, run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertTrue(run.stderr.startswith("make_thrust_profile.py: "), run.stderr)

    def test_help_describes_the_output_and_writes_nothing(self):
        run = run_generator(["--help"], self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("OUTPUT", run.stdout)
        self.assertEqual(os.listdir(self.dir), [])

    def test_help_before_any_build(self):
        # A fresh clone: the tool and the package's source, no engine.
        tree = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(tree, "tools"))
        tool = os.path.join(tree, "tools", "make_thrust_profile.py")
        shutil.copy(GENERATOR, tool)
        shutil.copytree(os.path.join(SOURCE_DIR, "python", "ascent"),
                        os.path.join(tree, "python", "ascent"),
                        ignore=shutil.ignore_patterns("__pycache__", "*.so"))
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        run = run_generator(["--help"], self.dir, tool, env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("usage: make_thrust_profile.py [-h] [OUTPUT]", run.stdout)
        run = run_generator(["out.dat"], self.dir, tool, env)
        self.assert_one_line_error(run, 2)
        self.assertIn("is not built", run.stderr)
        self.assertEqual(os.listdir(self.dir), ["tree"])

    def test_bad_arguments_and_paths_fail_in_one_line(self):
        with open(os.path.join(self.dir, "plain"), "w") as f:
            f.write("not a folder\n")
        cases = [
            (["--bogus"], 2, "unrecognized arguments: --bogus"),
            (["a.dat", "b.dat"], 2, "unrecognized arguments: b.dat"),
            (["missing/s1.dat"], 1, "cannot write missing/s1.dat: No such file or directory"),
            (["plain/s1.dat"], 1, "cannot write plain/s1.dat: Not a directory"),
            ([self.dir], 1, "it is a folder"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                run = run_generator(args, self.dir)
                self.assert_one_line_error(run, code)
                self.assertIn(message, run.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["plain"])

    def test_named_output_is_replaced_whole(self):
        out = os.path.join(self.dir, "mine.dat")
        with open(out, "w") as f:
            f.write("1 1\n" * 500)
        run = run_generator(["mine.dat"], self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("wrote mine.dat: ", run.stdout)
        with open(out, "rb") as f, open(SHIPPED, "rb") as shipped:
            self.assertEqual(f.read(), shipped.read())
        self.assertEqual(os.listdir(self.dir), ["mine.dat"])

    def test_named_pipe_is_written_into_not_replaced(self):
        fifo = os.path.join(self.dir, "pipe")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()), daemon=True)
        reader.start()
        run = run_generator(["pipe"], self.dir)
        reader.join(30)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(SHIPPED, "rb") as shipped:
            self.assertEqual(received, [shipped.read()])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(os.listdir(self.dir), ["pipe"])

    def test_default_output_is_the_source_trees_profile_not_the_working_folders(self):
        # A copy of the tool in a tree of its own, run from a folder that
        # holds a data/s1.dat of the user's.
        tree = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(tree, "tools"))
        os.makedirs(os.path.join(tree, "data"))
        tool = os.path.join(tree, "tools", "make_thrust_profile.py")
        shutil.copy(GENERATOR, tool)
        work = os.path.join(self.dir, "work")
        os.makedirs(os.path.join(work, "data"))
        users = os.path.join(work, "data", "s1.dat")
        with open(users, "w") as f:
            f.write("1 15000000\n")
        run = run_generator([], work, generator=tool)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(users) as f:
            self.assertEqual(f.read(), "1 15000000\n")
        with open(os.path.join(tree, "data", "s1.dat"), "rb") as f, open(SHIPPED, "rb") as shipped:
            self.assertEqual(f.read(), shipped.read())


@unittest.skipUnless(EXE, "ASCENT_EXE is not set")
class FlightOnShippedProfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.out = fly("%s\n%s\n" % (TURN_TIME, MAXA))
        cls.lines = cls.out.split("\r\n")

    def test_reaches_orbit(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr.decode("latin-1"))
        self.assertIn("Recommended maxa = ", self.out)
        m = re.search(r"Average Altitude = *(-?\d+\.\d)", self.out)
        self.assertIsNotNone(m)
        self.assertLess(abs(float(m.group(1)) - 200), 100, m.group(0))

    def test_lift_off_within_the_first_interval(self):
        ignition = next(i for i, l in enumerate(self.lines) if l.endswith("2656849.0"))
        lift_off = float(self.lines[ignition + 1].split()[0])
        first_step = float(self.lines[ignition + 2].split()[0])
        self.assertGreater(lift_off, 0)
        self.assertLess(lift_off, first_step)
        self.assertEqual(first_step, read_records(SHIPPED)[0][0])

    def test_separation_residual_is_small_and_positive(self):
        sep = [i for i, l in enumerate(self.lines) if l.startswith("Booster seperation!")]
        self.assertEqual(len(sep), 1)
        m = re.fullmatch(r"Booster seperation! Residual booster propellant = (\d+) kg\.",
                         self.lines[sep[0]])
        self.assertIsNotNone(m, self.lines[sep[0]])
        self.assertTrue(0 < int(m.group(1)) < 2000, m.group(1))
        self.assertEqual(self.lines[sep[0] - 1].split()[0], "128.40")
        self.assertNotIn("Error! Booster time increments", self.out)

    def test_turn_times_from_2_to_8_s_reach_a_valid_orbit(self):
        proc, out = fly("".join("%s\n%s\n" % case for case in ORBITS))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode("latin-1"))
        got = orbits(out)
        self.assertEqual(len(got), len(ORBITS))
        for (turn, maxa), (perigee, apogee, average) in zip(ORBITS, got):
            with self.subTest(turn_time=turn, maxa=maxa):
                self.assertEqual(average, 200.0)
                self.assertGreaterEqual(perigee, MIN_PERIGEE)

    def test_a_turn_a_few_tenths_off_keeps_the_orbit(self):
        # The angle tuned for 6 s, flown with the turn time off by up to
        # half a second either way.
        turns = ["5.5", "5.7", "6.3", "6.5"]
        proc, out = fly("".join("%s\n19.7132\n" % t for t in turns))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode("latin-1"))
        got = orbits(out)
        self.assertEqual(len(got), len(turns))
        for turn, (perigee, apogee, average) in zip(turns, got):
            with self.subTest(turn_time=turn):
                self.assertGreaterEqual(perigee, MIN_PERIGEE)
                self.assertLess(abs(average - 200), 25)


if __name__ == "__main__":
    unittest.main()
