#!/usr/bin/env python3
"""Tests of tools/fuzz's arguments: a copy of the script in a tree of its
own, with a cmake that writes down what it was asked and leaves fuzz
targets that only say how long they were to run."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
USAGE = "usage: tools/fuzz [-j N] [SECONDS]"

FAKE_CMAKE = r"""#!/bin/sh
echo "$*" >> "$FAKE_LOG"
if [ "$1" = --build ]; then
  for name in read_real profile; do
    printf '#!/bin/sh\necho "Done: $*"\n' > "$2/${name}_fuzz"
    chmod +x "$2/${name}_fuzz"
  done
else
  mkdir -p "$4"
fi
"""


class FuzzArgumentsTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)
        (self.tmp / "tools").mkdir()
        shutil.copy(SOURCE / "tools" / "fuzz", self.tmp / "tools" / "fuzz")
        bin_dir = self.tmp / "bin"
        bin_dir.mkdir()
        (bin_dir / "cmake").write_text(FAKE_CMAKE)
        (bin_dir / "cmake").chmod(0o755)
        self.log = self.tmp / "cmake.log"
        self.env = dict(os.environ, FAKE_LOG=str(self.log),
                        PATH=f"{bin_dir}:{os.environ['PATH']}")

    def fuzz(self, *args, cpus=None):
        def restrict():
            if cpus is not None:
                os.sched_setaffinity(0, cpus)
        return subprocess.run([self.tmp / "tools" / "fuzz", *args],
                              env=dict(self.env, OMP_NUM_THREADS="7"),
                              preexec_fn=restrict, capture_output=True,
                              text=True, timeout=60)

    def asked(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def test_help_and_wrong_arguments_build_nothing(self):
        run = self.fuzz("--help")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertTrue(run.stdout.startswith(USAGE + "\n"))
        for args, said in (
                (["--bogus"], "unknown option --bogus"),
                (["-j"], "-j needs a number of jobs"),
                (["-j", "0"], "-j: a number of jobs from 1 to 1024, not '0'"),
                (["--jobs=2x"], "-j: a number of jobs from 1 to 1024, not "
                 "'2x'"),
                (["ten"], "the run time must be a whole number of seconds, "
                 "at least 1, not 'ten'"),
                # libFuzzer would take 0 s as no limit at all.
                (["0"], "the run time must be a whole number of seconds, "
                 "at least 1, not '0'"),
                (["30", "40"], "one run time only")):
            with self.subTest(args):
                run = self.fuzz(*args)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertEqual(run.stderr,
                                 f"tools/fuzz: {said} ({USAGE})\n")
        self.assertEqual(self.asked(), [])

    def test_jobs_and_run_time_reach_the_build_and_the_targets(self):
        # By default the cores this process may use, not the machine's
        # (nor what OMP_NUM_THREADS says), and 30 s a target.
        one_cpu = {min(os.sched_getaffinity(0))}
        for args, cpus, jobs, seconds in (
                (["-j", "3", "5"], None, 3, 5), (["7", "--jobs=2"], None, 2, 7),
                ([], one_cpu, 1, 30)):
            with self.subTest(args):
                self.log.unlink(missing_ok=True)
                run = self.fuzz(*args, cpus=cpus)
                self.assertEqual(run.returncode, 0, run.stderr)
                [build] = [line for line in self.asked()
                           if line.startswith("--build")]
                self.assertTrue(build.endswith(f" -j {jobs}"), build)
                self.assertEqual(
                    run.stdout.count(f"-max_total_time={seconds} "), 2,
                    run.stdout)


if __name__ == "__main__":
    unittest.main()
