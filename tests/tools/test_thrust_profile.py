"""The shipped booster thrust profile: reproducible from its generator, shaped
the way the booster phase needs it, and flyable by the built program."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "ASCENT_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
EXE = os.environ.get("ASCENT_EXE")
SHIPPED = os.path.join(SOURCE_DIR, "data", "s1.dat")
GENERATOR = os.path.join(SOURCE_DIR, "tools", "make_thrust_profile.py")

MP_BOOSTER = 632489.0  # [kg]
VE_BOOSTER = 2605.4  # [m/s]
T_SEPARATION = 128.4  # [s]

# A turn time and angle-of-attack limit that reach a near-200-km orbit.
TURN_TIME, MAXA = "1.5", "30"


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

    def test_shape_peak_and_burnout(self):
        thrusts = [f for _, f in self.records]
        self.assertTrue(all(f >= 0 for f in thrusts))
        self.assertTrue(15e6 <= max(thrusts) <= 16e6, max(thrusts))
        self.assertTrue(all(f == 0 for t, f in self.records if t >= 127))
        bucket = min(f for t, f in self.records if 40 <= t <= 70)
        later = max(f for t, f in self.records if 70 < t <= 110)
        self.assertLess(bucket, later)

    def test_impulse_leaves_a_small_residual(self):
        self.assertTrue(0 < residual(self.records) < 2000, residual(self.records))


@unittest.skipUnless(EXE, "ASCENT_EXE is not set")
class FlightOnShippedProfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            with open(SHIPPED, "rb") as src, open(os.path.join(tmp, "s1.dat"), "wb") as dst:
                dst.write(src.read())
            answers = "\n%s\n%s\n-1\n" % (TURN_TIME, MAXA)
            cls.proc = subprocess.run([EXE], input=answers.encode(), cwd=tmp,
                                     capture_output=True, timeout=300)
        cls.out = cls.proc.stdout.decode("latin-1")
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


if __name__ == "__main__":
    unittest.main()
