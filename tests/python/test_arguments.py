#!/usr/bin/env python3
"""Arguments the program cannot take raise, naming the argument or the
file, before anything flies; a number given as a str is read as the
program reads a typed answer."""

import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import program  # noqa: E402

import ascent  # noqa: E402


class Numbers(unittest.TestCase):
    def test_wrong_numbers_raise_naming_the_argument(self):
        # (turn time, maxa, exception, words of the message)
        cases = [
            (True, 20, TypeError, "turn_time"),
            (6, False, TypeError, "maxa"),
            (None, 20, TypeError, "turn_time"),
            (6, b"20", TypeError, "maxa"),
            (6, [20], TypeError, "maxa"),
            (6, 1j, TypeError, "maxa"),
            ("", 20, ValueError, "turn_time"),
            (6, " \t", ValueError, "maxa"),
            ("abc", 20, ValueError, "turn_time"),
            (6, "twenty", ValueError, "maxa"),
            (6, "--20", ValueError, "maxa"),
            (10**400, 20, ValueError, "turn_time"),
        ]
        for turn_time, maxa, error, name in cases:
            with self.subTest(turn_time=turn_time, maxa=maxa):
                with self.assertRaisesRegex(error, f"^{name}: "):
                    ascent.fly(turn_time, maxa)
                with ascent.Session() as s:
                    with self.assertRaisesRegex(error, f"^{name}: "):
                        s.fly(turn_time, maxa)
                    # Nothing was answered: the session is as new.
                    self.assertTrue(s.is_open)
                self.assertEqual(s.report, program.run(("-1",)).report)

    def test_a_str_is_read_as_the_program_reads_it(self):
        by_value = ascent.fly(6, 20).report
        for text in ("20", " 20", "20.0", "2e1", "20 degrees", "+20"):
            with self.subTest(text=text):
                self.assertEqual(ascent.fly("6", text).report, by_value)
        # Read in extended precision and then stored: the stored angle is
        # the program's, whatever Python's float() would give.
        typed = ascent.fly(6, "20.0052")
        self.assertEqual(typed.report, program.run(("6", "20.0052", "-1")).report)

    def test_values_the_program_reads_but_cannot_fly_are_stops(self):
        for turn_time, maxa, code in (("1e400", 20, 205), (6, float("nan"), 207), (6, float("inf"), 207)):
            with self.subTest(turn_time=turn_time, maxa=maxa):
                flight = ascent.fly(turn_time, maxa)
                self.assertEqual(flight.outcome, "stopped")
                self.assertEqual(flight.stop.code, code)
        self.assertEqual(ascent.fly("1e400", 20).report, program.run(("1e400",)).report)


class Profiles(unittest.TestCase):
    def test_a_missing_or_unreadable_file_raises_naming_it(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "none.dat")
            for profile, error in ((missing, FileNotFoundError), (Path(missing), FileNotFoundError),
                                   (folder, IsADirectoryError), ("", FileNotFoundError)):
                with self.subTest(profile=profile):
                    with self.assertRaises(error) as raised:
                        ascent.fly(6, 20, profile)
                    self.assertEqual(raised.exception.filename, os.fspath(profile))
                    with self.assertRaises(error):
                        ascent.Session(profile)
            if os.geteuid() != 0:  # root reads any file
                locked = Path(folder) / "locked.dat"
                locked.write_bytes(program.SHIPPED.read_bytes())
                locked.chmod(0)
                with self.assertRaises(PermissionError) as raised:
                    ascent.fly(6, 20, locked)
                self.assertEqual(raised.exception.filename, str(locked))

    def test_wrong_records_raise_naming_the_record(self):
        cases = [
            (42, "profile: expected None, a path or a sequence"),
            ([(1, 2e7), (2, 3e7, 4)], "profile: record 1 is not a"),
            ([(1, 2e7), 5], "profile: record 1 is not a"),
            ([("1", 2e7)], "profile: record 0 time"),
            ([(1, None)], "profile: record 0 thrust"),
            ([(True, 2e7)], "profile: record 0 time"),
        ]
        for profile, message in cases:
            with self.subTest(profile=profile):
                with self.assertRaisesRegex(TypeError, "^" + message):
                    ascent.fly(6, 20, profile)

    def test_a_session_reads_its_file_where_it_was_given(self):
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "s1.dat").write_bytes(program.SHIPPED.read_bytes())
            here = os.getcwd()
            os.chdir(folder)
            try:
                s = ascent.Session("s1.dat")
            finally:
                os.chdir(here)
            with s:
                flight = s.fly(6, 20)
        self.assertEqual(flight.outcome, "completed")
        self.assertEqual(s.report, program.run(("6", "20", "-1")).report)


if __name__ == "__main__":
    unittest.main()
