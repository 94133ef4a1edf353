#!/usr/bin/env python3
"""Tests of the closing line of tools/check, read from the output of a real
ctest run of a tiny project (running tools/check itself takes minutes)."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
CHECK = SOURCE / "tools" / "check"


def ctest_log(folder, outcomes):
    """What ctest prints for tests that pass (True) or fail (False)."""
    folder = Path(folder)
    folder.mkdir()
    (folder / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.20)\nproject(t NONE)\n"
        "enable_testing()\n" + "".join(
            f"add_test(NAME t{i} COMMAND {'true' if ok else 'false'})\n"
            for i, ok in enumerate(outcomes)))
    subprocess.run(["cmake", "-S", folder, "-B", folder / "b"], check=True,
                   capture_output=True)
    run = subprocess.run(["ctest", "--output-on-failure"], cwd=folder / "b",
                         capture_output=True, text=True)
    log = folder / "ctest.log"
    log.write_text(run.stdout + run.stderr)
    return log


def in_check(script):
    """Run bash lines with the functions of tools/check defined."""
    return subprocess.run(["bash", "-c", f'source "$1"; {script}', "bash",
                           CHECK], capture_output=True, text=True, timeout=60)


@unittest.skipUnless(shutil.which("ctest"), "ctest is not installed")
class ClosingLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = Path(cls.tmp.name)
        cls.passed = ctest_log(root / "passed", [True] * 3)
        cls.failed = ctest_log(root / "failed", [True, False, True, False])
        cls.none = root / "empty.log"
        cls.none.write_text("the build stopped before any test\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_totals_of_a_ctest_run(self):
        for log, said, status in (
                (self.passed, "all 3 tests passed", 0),
                (self.failed, "2 of 4 tests failed (listed above)", 1),
                (self.none, "no test results", 1)):
            with self.subTest(log.parent.name):
                run = in_check(f'ctest_totals "{log}"')
                self.assertEqual((run.stdout, run.returncode),
                                 (said + "\n", status))

    def test_closing_line_sums_up_both_builds(self):
        run = in_check(
            f'closing_line 1 543 "optimised build: $(ctest_totals '
            f'"{self.passed}")" "sanitizer build: $(ctest_totals '
            f'"{self.failed}")"')
        self.assertEqual(run.stdout, "check: FAILED: optimised build: all 3 "
                         "tests passed; sanitizer build: 2 of 4 tests failed "
                         "(listed above) (9 min 03 s)\n")
        run = in_check('closing_line 0 61 "optimised build: all 3 tests '
                       'passed" "sanitizer build: all 3 tests passed"')
        self.assertEqual(run.stdout, "check: passed: optimised build: all 3 "
                         "tests passed; sanitizer build: all 3 tests passed "
                         "(1 min 01 s)\n")


if __name__ == "__main__":
    unittest.main()
