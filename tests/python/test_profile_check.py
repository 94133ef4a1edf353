#!/usr/bin/env python3
"""A thrust profile is checked by the engine's own reader, the one its
flights read the file with; without an engine (tools/fly checks a profile
before it builds one) the package's reader gives the same records and the
same one-line messages, and neither hangs on a number of a huge exponent."""

import os
import random
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import program  # noqa: E402

import ascent  # noqa: E402
from ascent.errors import ToolError  # noqa: E402
from ascent.program import profile, profile_reader  # noqa: E402

OK = "".join(f"{t} 1000\n" for t in range(1, 130)).encode()
VEHICLES = (None, ascent.Vehicle(booster_separation_time_s=2.0), ascent.Vehicle(booster_separation_time_s=1e-5))


def checked(check, data, vehicle):
    try:
        return check(data, "F", vehicle), ""
    except ToolError as e:
        return [], str(e)


def profiles():
    """Profiles of every kind the check meets: the shipped one, the
    messages' cases, and seeded random layouts of good and bad tokens."""
    cases = [b"", program.SHIPPED.read_bytes(), OK, b"1 10\n3 10\n2 10\n" + OK, b"1 10\n2 10\n", b"1 10\n2 ten\n",
             b"0 10\n" + OK, b"-1 10\n" + OK, b"1 100 comment\n2\n 200\r\n  3\t300 more text\r4 400\n5 x\n",
             OK + b"\x1agarbage", b"garbage\n", b"\n\n\nx", b"1e-5 1\n", b"1 1\n1e20 2\n",
             b"1 1\n" + b"9" * 300 + b" 2\n", b"1 1\n2 \xe9t\xe9\n", b"1 1\r\n\r\n2 ", b"1 inf\n", b"nan 1\n",
             b"1 1\n0.5 3\n", b"1 1e99999999999\n", b"1e-99999999999 1\n" + OK, b"1 -0\n" + OK]
    tokens = [b"1", b"2.5", b"1e", b"1e+", b"x", b".", b"\r", b"\n", b"\r\n", b" ", b"\t", b"3", b"130", b"128.4",
              b"1e3", b"-2", b"0", b"\x1a", b"\x00", b"#", b"1.5e-7", b"12345678901234567", b"E5", b"+.5"]
    rng = random.Random(34)
    cases += [b"".join(rng.choice(tokens) for _ in range(rng.randint(0, 40))) for _ in range(400)]
    return cases


class EngineAndReader(unittest.TestCase):
    def test_both_read_and_check_every_profile_alike(self):
        self.assertIsNone(ascent.engine_error())
        # The reader finds the separation time in the source tree, which a
        # built package is not part of; it is the engine's.
        self.assertEqual(profile_reader.separation_time.__module__, profile_reader.__name__)
        original, profile_reader.separation_time = profile_reader.separation_time, lambda: ascent.T_SEPARATION_S
        self.addCleanup(setattr, profile_reader, "separation_time", original)
        for data in profiles():
            with self.subTest(data=data[:50]):
                self.assertEqual(profile.read_records(data), profile_reader.read_records(data))
                for vehicle in VEHICLES:
                    self.assertEqual(checked(profile.check_profile, data, vehicle),
                                     checked(profile_reader.check_profile, data, vehicle))

    def test_the_messages(self):
        # data, vehicle, message
        cases = [
            (b"1 10\n3 10\n2 10\n" + OK, None,
             "thrust profile F: record at 2.0 s does not come after 3.0 s; record times must increase"),
            (b"1 10\n2 10\n", None,
             "thrust profile F: it ends at 2.0 s; the boosters need records up to separation at 128.4 s"),
            (b"1 10\n2 ten\n", None, "thrust profile F: line 2: not a number: ten; the boosters need records up to "
             "separation at 128.4 s"),
            (b"0 10\n" + OK, None, "thrust profile F: the first record time must be above 0 s, not 0.0"),
            (b"\n\n", None, "thrust profile F: it ends at its start; the boosters need records up to separation "
             "at 128.4 s"),
            (b"1 1\n2 \xe9t\xe9\n", None, "thrust profile F: line 2: not a number: \xe9t\xe9; the boosters need "
             "records up to separation at 128.4 s"),
            (b"1e-6 1\n", ascent.Vehicle(booster_separation_time_s=1e-5), "thrust profile F: it ends at 1e-06 s; "
             "the boosters need records up to separation at 1e-05 s (the vehicle's booster_separation_time_s)"),
        ]
        for data, vehicle, message in cases:
            with self.subTest(message=message):
                self.assertEqual(checked(profile.check_profile, data, vehicle), ([], message))
        records = profile.check_profile(b"1 10\n2 20\n3 30\n2 5\n", "F", ascent.Vehicle(booster_separation_time_s=2))
        self.assertEqual(records, [(1.0, 10.0), (2.0, 20.0), (3.0, 30.0)])

    def test_a_huge_exponent_is_refused_at_once_with_or_without_the_engine(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "s1.dat"
            path.write_bytes(b"1 1\n2 1e99999999999\n")
            built = str(Path(ascent.__file__).resolve().parent.parent)
            source = str(program.SOURCE / "python")  # the package without its engine, as tools/fly runs it
            for where in (built, source):
                with self.subTest(where=where):
                    run = subprocess.run([sys.executable, "-m", "ascent.cli.profile", str(path)],
                                         env=dict(os.environ, PYTHONPATH=where), capture_output=True, text=True,
                                         timeout=60)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn("line 2: not a number: 1e99999999999", run.stderr)


if __name__ == "__main__":
    unittest.main()
