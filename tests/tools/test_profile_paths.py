#!/usr/bin/env python3
"""A thrust profile that is not a regular file (a device, a named pipe,
standard input, a folder) or that is longer than any profile is refused at
once by every tool that reads one: one line on standard error and exit
code 2, before any flight and without reading it."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
SHIPPED = SOURCE / "data" / "s1.dat"
BUILD = os.path.dirname(os.path.abspath(os.environ.get("ASCENT_EXE")
                                         or SOURCE / "build" / "ascent"))
sys.path.insert(0, os.path.join(BUILD, "python"))
import ascent  # noqa: E402

# (name on standard error, command line before the profile, PYTHONPATH)
TOOLS = [
    ("tune", [sys.executable, SOURCE / "tools" / "tune", "6", "--profile"],
     os.environ.get("PYTHONPATH")),
    ("campaign", [sys.executable, SOURCE / "tools" / "campaign", "grid",
                  "--turn-times", "6", "6", "1", "--maxa", "20", "20", "1",
                  "--profile"], os.environ.get("PYTHONPATH")),
    # The check that tools/fly runs, as it runs it, before it builds
    # anything.
    ("", [sys.executable, "-m", "ascent.cli.profile"],
     str(SOURCE / "python")),
]


def at_most_a_gigabyte():
    # A tool that reads /dev/zero whole fails here, not on the machine.
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


class RefusedProfiles(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        self.work = self.dir / "work"
        self.work.mkdir()

    def run_tool(self, command, python_path, profile, stdin=None):
        """The tool's run, or None if it is still at work after a minute."""
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        if python_path:
            env["PYTHONPATH"] = python_path
        try:
            return subprocess.run([*map(str, command), str(profile)],
                                  cwd=self.work, stdin=stdin, env=env,
                                  capture_output=True, text=True, timeout=60,
                                  preexec_fn=at_most_a_gigabyte)
        except subprocess.TimeoutExpired:
            return None

    def test_each_tool_refuses_in_one_line(self):
        fifo = self.dir / "pipe.dat"
        os.mkfifo(fifo)
        longer = self.dir / "long.dat"
        shutil.copy(SHIPPED, longer)
        os.truncate(longer, ascent.PROFILE_MAX_BYTES + 1)
        # Standard input, a pipe that stays open and empty.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        cases = [
            ("/dev/zero", None,
             "thrust profile /dev/zero is not a regular file"),
            (fifo, None, f"thrust profile {fifo} is not a regular file"),
            ("/dev/stdin", read_end,
             "thrust profile /dev/stdin is not a regular file"),
            (self.dir, None, f"thrust profile {self.dir} is a folder"),
            (longer, None,
             f"thrust profile {longer} is longer than any thrust profile "
             f"({ascent.PROFILE_MAX_BYTES} bytes at most)"),
        ]
        for name, command, python_path in TOOLS:
            for profile, stdin, message in cases:
                with self.subTest(tool=name or "profile check",
                                  profile=profile):
                    run = self.run_tool(command, python_path, profile, stdin)
                    self.assertIsNotNone(run, "still reading after a minute")
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertEqual(run.stdout, "")
                    self.assertEqual(run.stderr,
                                     f"{name}: {message}\n" if name
                                     else f"{message}\n")
                    self.assertEqual(os.listdir(self.work), [])

    def test_a_profile_up_to_the_longest_is_read(self):
        # The shipped records, then blanks (NULs) that the program never
        # reaches: the check reads the whole file and finds the records.
        limit = self.dir / "limit.dat"
        shutil.copy(SHIPPED, limit)
        os.truncate(limit, ascent.PROFILE_MAX_BYTES)
        run = self.run_tool(*TOOLS[-1][1:], limit)
        self.assertIsNotNone(run, "still reading after a minute")
        self.assertEqual((run.returncode, run.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
