#!/usr/bin/env python3
"""Arguments the program cannot take raise, naming the argument or the
file and quoting at most the start of the value, before anything flies;
a number given as a str is read as the program reads a typed answer; a
profile file that is not a regular file, or longer than any profile, is
refused before it is read."""

import os
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import program  # noqa: E402

import ascent  # noqa: E402

LONG = "x" * 10**7
# A message quotes at most this much of a wrong value, file names aside.
SHORT = 150

# Tries a profile path with ascent.fly and ascent.Session in a child
# process, which a flight that reads for ever cannot take down with it.
TRY_PROFILE = """
import sys, ascent
for make in (lambda path: ascent.fly(6, 20, path), ascent.Session):
    try:
        make(sys.argv[1])
        print("accepted")
    except Exception as e:
        print(f"{type(e).__name__}: {e}")
"""

# A session on folder/s1.dat, whose file is replaced by something else
# before each flight, and then by the profile again; the report goes to
# folder/report.
SESSION_ON_REPLACED_FILE = """
import os, shutil, sys, ascent
shipped, folder = sys.argv[1:]
path = os.path.join(folder, "s1.dat")

def longer():
    shutil.copy(shipped, path)
    os.truncate(path, ascent.PROFILE_MAX_BYTES + 1)

shutil.copy(shipped, path)
with ascent.Session(path) as s:
    print(s.fly(6, 20).outcome)
    for put in (lambda: os.mkfifo(path), lambda: os.symlink("/dev/zero", path), longer, lambda: None):
        if os.path.lexists(path):
            os.remove(path)
        put()
        try:
            print(s.fly(6, 20).outcome)
        except Exception as e:
            print(f"{type(e).__name__}: {e}")
    print("open" if s.is_open else "over")
    if os.path.lexists(path):
        os.remove(path)
    shutil.copy(shipped, path)
    print(s.fly(6, 20).outcome)
with open(os.path.join(folder, "report"), "wb") as f:
    f.write(s.report)
"""


def in_child(script, *args, stdin=None):
    """The lines a child interpreter with this module writes running
    script; None if it is still at work after a minute."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(ascent.__file__)))
    try:
        done = subprocess.run([sys.executable, "-c", script, *map(str, args)], env=env, stdin=stdin,
                              capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout.splitlines() if done.returncode == 0 else [done.stderr]


class Numbers(unittest.TestCase):
    def test_wrong_numbers_raise_naming_the_argument(self):
        # (turn time, maxa, exception, the message: name and what is wrong)
        cases = [
            (True, 20, TypeError, "turn_time: expected a number or a str, not bool"),
            (6, False, TypeError, "maxa: expected a number or a str, not bool"),
            (None, 20, TypeError, "turn_time: expected a number or a str, not NoneType"),
            (6, b"20", TypeError, "maxa: expected a number or a str, not bytes"),
            (6, b"x" * 10**7, TypeError, "maxa: expected a number or a str, not bytes"),
            (6, [20], TypeError, "maxa: expected a number or a str, not list"),
            (6, 1j, TypeError, "maxa: expected a number or a str, not complex"),
            (6, object(), TypeError, "maxa: expected a number or a str, not object"),
            ("", 20, ValueError, "turn_time: no number in ''"),
            (6, " \t", ValueError, "maxa: no number in ' \\t'"),
            (6, " " * 10**7, ValueError, "maxa: no number in '" + " " * 36 + "..."),
            ("abc", 20, ValueError, "turn_time: 'abc' is not a number the program can read"),
            (6, "twenty", ValueError, "maxa: 'twenty' is not a number the program can read"),
            (6, "--20", ValueError, "maxa: '--20' is not a number the program can read"),
            (6, LONG, ValueError, "maxa: '" + "x" * 36 + "... is not a number the program can read"),
            (6, "\ud800", ValueError, "maxa: '\\ud800' holds a lone surrogate"),
            ("6 s \udcff", 20, ValueError, "turn_time: '6 s \\udcff' holds a lone surrogate"),
            (6, Decimal("sNaN"), ValueError, "maxa: Decimal('sNaN') is a signaling NaN, which has no float value"),
            (Decimal("-sNaN7"), 20, ValueError, "turn_time: Decimal('-sNaN7') is a signaling NaN"),
            (10**400, 20, ValueError, "turn_time: 1000000000000000000000000000000000000... is beyond the "
                                      "range of a double"),
            # Python writes no decimal of an int this long.
            (6, 10**5000, ValueError, "maxa: an int of 16610 bits is beyond the range of a double"),
        ]
        for turn_time, maxa, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(error) as raised:
                    ascent.fly(turn_time, maxa)
                self.assertTrue(str(raised.exception).startswith(message), str(raised.exception)[:SHORT])
                self.assertLess(len(str(raised.exception)), SHORT)
                with ascent.Session() as s:
                    with self.assertRaises(error) as raised:
                        s.fly(turn_time, maxa)
                    self.assertTrue(str(raised.exception).startswith(message), str(raised.exception)[:SHORT])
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

    def test_a_str_is_read_once_and_flown_as_the_value_read(self):
        # Just above the half-way point between 20 and the next double: the
        # program reads the half-way point in extended precision and stores
        # 20 (ties to even), where float() gives the next double up.
        text = "20.0000000000000017763568395"
        self.assertNotEqual(float(text), 20.0)
        typed = program.run(("6", text, "-1"))
        self.assertEqual(typed.code, 0, typed.stderr)
        flight = ascent.fly("6", text)
        self.assertEqual(flight.maxa_deg, 20.0)
        self.assertEqual(flight.report, typed.report)
        self.assertEqual(flight.files, typed.files)
        self.assertEqual(ascent.fly(6, 20.0).report, typed.report)
        with ascent.Session() as s:
            self.assertEqual(s.fly("6", text).maxa_deg, 20.0)
        self.assertEqual(s.report, typed.report)
        self.assertEqual(s.files, typed.files)
        # A str read but beyond the double range is still the flight's
        # stop, met where the program reads the angle: after the booster
        # phase's lines.
        beyond = ascent.fly(6, "1e400")
        self.assertEqual(beyond.outcome, "stopped")
        self.assertEqual(beyond.stop.code, 205)
        self.assertIsNotNone(beyond.stop.time_s)
        self.assertEqual(beyond.report, program.run(("6", "1e400")).report)

    def test_values_the_program_reads_but_cannot_fly_are_stops(self):
        # A quiet NaN is a float, whichever type holds it.
        for turn_time, maxa, code in (("1e400", 20, 205), (6, float("nan"), 207), (6, Decimal("NaN"), 207),
                                      (6, float("inf"), 207)):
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
            ([LONG], "profile: record 0 is not a (time s, thrust N) pair: '" + "x" * 36 + "..."),
        ]
        for profile, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as raised:
                    ascent.fly(6, 20, profile)
                self.assertTrue(str(raised.exception).startswith(message), str(raised.exception)[:SHORT])
                self.assertLess(len(str(raised.exception)), SHORT)

    def test_wrong_names_and_values_raise_naming_the_profile(self):
        # (profile, exception, the message)
        cases = [
            (LONG, OSError, "[Errno 36] profile: File name too long: '" + "x" * 197 + "...'"),
            (LONG.encode(), OSError, "[Errno 36] profile: File name too long: b'" + "x" * 197 + "...'"),
            ("\ud800.dat", ValueError, "profile: '\\ud800.dat' is no file name: surrogates not allowed"),
            ("s1\0.dat", ValueError, "profile: 's1\\x00.dat' is no file name: embedded null byte"),
            ([(Decimal("sNaN"), 2e7)], ValueError, "profile: record 0 time: Decimal('sNaN') is a signaling NaN"),
        ]
        for profile, error, message in cases:
            with self.subTest(message=message):
                for make in (lambda: ascent.fly(6, 20, profile), lambda: ascent.Session(profile)):
                    with self.assertRaises(error) as raised:
                        make()
                    self.assertTrue(str(raised.exception).startswith(message), str(raised.exception)[:300])
                    self.assertLess(len(str(raised.exception)), 300)

    def test_what_is_not_a_regular_file_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "s1.dat")
            os.mkfifo(fifo)
            # Standard input, a pipe that stays open and empty.
            read_end, write_end = os.pipe()
            try:
                for path, stdin, refusal in (
                        ("/dev/zero", None, "OSError: profile: '/dev/zero' is not a regular file but a character device"),
                        (fifo, None, f"OSError: profile: {fifo!r} is not a regular file but a pipe"),
                        ("/dev/stdin", read_end, "OSError: profile: '/dev/stdin' is not a regular file but a pipe")):
                    with self.subTest(path=path):
                        self.assertEqual(in_child(TRY_PROFILE, path, stdin=stdin), [refusal, refusal])
            finally:
                os.close(read_end)
                os.close(write_end)

    def test_a_file_up_to_the_longest_flies_and_a_longer_one_is_refused(self):
        shipped = ascent.fly(6, 20).report
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "s1.dat"
            path.write_bytes(program.SHIPPED.read_bytes())
            # The shipped records, then blanks (NULs) no flight reads.
            os.truncate(path, ascent.PROFILE_MAX_BYTES)
            self.assertEqual(ascent.fly(6, 20, path).report, shipped)
            with ascent.Session(path) as s:
                s.fly(6, 20)
            self.assertEqual(s.report, shipped)
            os.truncate(path, ascent.PROFILE_MAX_BYTES + 1)
            for make in (lambda: ascent.fly(6, 20, path), lambda: ascent.Session(path)):
                with self.assertRaises(ValueError) as raised:
                    make()
                self.assertEqual(str(raised.exception),
                                 f"profile: {str(path)!r} holds {ascent.PROFILE_MAX_BYTES + 1} bytes, more than a "
                                 f"thrust profile can ({ascent.PROFILE_MAX_BYTES} at most)")

    def test_a_session_checks_its_file_again_at_every_flight(self):
        # Whatever takes the file's name between flights is refused before
        # the answer is given; the session flies on once the file is back.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "s1.dat")
            self.assertEqual(in_child(SESSION_ON_REPLACED_FILE, program.SHIPPED, folder), [
                "completed",
                f"OSError: profile: {path!r} is not a regular file but a pipe",
                f"OSError: profile: {path!r} is not a regular file but a character device",
                f"ValueError: profile: {path!r} holds {ascent.PROFILE_MAX_BYTES + 1} bytes, more than a thrust "
                f"profile can ({ascent.PROFILE_MAX_BYTES} at most)",
                f"FileNotFoundError: [Errno 2] profile: No such file or directory: {path!r}",
                "open",
                "completed",
            ])
            report = Path(folder, "report").read_bytes()
        self.assertEqual(report, program.run(("6", "20", "6", "20", "-1")).report)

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
