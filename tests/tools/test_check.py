#!/usr/bin/env python3
"""Tests of tools/check: its closing line, read from the output of a real
ctest run of a tiny project, and its arguments, with a cmake and a ctest
that only say what they were asked (running the real check takes
minutes)."""

import ast
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
CHECK = SOURCE / "tools" / "check"


COMMANDS = {True: "true", False: "false", "skip": "sh -c \"exit 77\""}


def ctest_log(folder, outcomes):
    """What ctest prints for tests that pass (True), fail (False) or skip
    themselves ("skip") as the project's tests do, by exit code 77."""
    folder = Path(folder)
    folder.mkdir()
    (folder / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.20)\nproject(t NONE)\n"
        "enable_testing()\n" + "".join(
            f"add_test(NAME t{i}.x COMMAND {COMMANDS[ok]})\n"
            f"set_tests_properties(t{i}.x PROPERTIES SKIP_RETURN_CODE 77)\n"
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
        cls.skipped = ctest_log(root / "skipped",
                                [True, "skip", True, "skip", True])
        cls.both = ctest_log(root / "both", ["skip", False, True])
        cls.none = root / "empty.log"
        cls.none.write_text("the build stopped before any test\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_totals_of_a_ctest_run(self):
        for log, said, status in (
                (self.passed, "all 3 tests passed", 0),
                (self.failed, "2 of 4 tests failed (listed above)", 1),
                (self.skipped, "3 of 5 tests passed, 2 skipped (t1.x, t3.x)",
                 0),
                (self.both, "1 of 3 tests failed (listed above), 1 skipped "
                 "(t0.x)", 1),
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


FAKE_TOOL = r"""#!/bin/sh
echo "$(basename "$0") $*" >> "$FAKE_LOG"
case $(basename "$0") in
cmake) [ "$1" != -S ] || mkdir -p "$4" ;;
ctest) echo "100% tests passed, 0 tests failed out of 1" ;;
esac
"""


class ArgumentsTest(unittest.TestCase):
    """tools/check in a tree of its own, whose cmake and ctest write down
    their arguments."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)
        (self.tmp / "tools").mkdir()
        shutil.copy(CHECK, self.tmp / "tools" / "check")
        bin_dir = self.tmp / "bin"
        bin_dir.mkdir()
        for name in ("cmake", "ctest"):
            (bin_dir / name).write_text(FAKE_TOOL)
            (bin_dir / name).chmod(0o755)
        self.log = self.tmp / "log"
        self.env = dict(os.environ, FAKE_LOG=str(self.log),
                        PATH=f"{bin_dir}:{os.environ['PATH']}")

    def check(self, *args, cpus=None, env=()):
        def restrict():
            if cpus is not None:
                os.sched_setaffinity(0, cpus)
        return subprocess.run([self.tmp / "tools" / "check", *args],
                              env=dict(self.env, **dict(env)),
                              preexec_fn=restrict, capture_output=True,
                              text=True, timeout=60)

    def asked(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def test_help_and_wrong_arguments_start_nothing(self):
        run = self.check("--help")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertTrue(run.stdout.startswith("usage: tools/check [-j N]\n"))
        for args, said in (
                (["--bogus"], "unknown option --bogus"),
                (["-j"], "-j needs a number of jobs"),
                (["-j", "0"], "-j: a number of jobs from 1 to 1024, not '0'"),
                (["--jobs=x"], "-j: a number of jobs from 1 to 1024, not 'x'"),
                (["-j", "1025"],
                 "-j: a number of jobs from 1 to 1024, not '1025'"),
                (["build"], "no argument expected, not 'build'")):
            with self.subTest(args):
                run = self.check(*args)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertEqual(run.stderr, f"check: {said} (usage: "
                                 f"tools/check [-j N])\n")
        self.assertEqual(self.asked(), [])

    def test_jobs_reach_every_build_and_test_run(self):
        # By default the cores this process may use, not the machine's
        # (nor what OMP_NUM_THREADS says).
        one_cpu = {min(os.sched_getaffinity(0))}
        for args, cpus, jobs in ((["-j", "3"], None, 3), (["--jobs=2"], None, 2),
                                 ([], one_cpu, 1)):
            with self.subTest(args):
                self.log.unlink(missing_ok=True)
                run = self.check(*args, cpus=cpus,
                                 env={"OMP_NUM_THREADS": "7"})
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertRegex(run.stdout.splitlines()[-1],
                                 "^check: passed: optimised build: all 1 "
                                 "tests passed; sanitizer build: all 1 "
                                 "tests passed")
                runs = [line for line in self.asked()
                        if "--build" in line or line.startswith("ctest")]
                self.assertEqual(len(runs), 4)
                for line in runs:
                    self.assertTrue(line.endswith(f" -j {jobs}"), line)


BUILD = Path(os.environ.get("ASCENT_EXE") or SOURCE / "build" / "ascent"
             ).resolve().parent


@unittest.skipUnless((BUILD / "CTestTestfile.cmake").is_file(),
                     "no build with tests here")
class InterpretersTest(unittest.TestCase):
    def test_a_test_that_needs_modules_runs_where_they_are(self):
        # Registered under an interpreter that lacks them, it would only
        # skip itself while another interpreter here could run it.
        listed = json.loads(subprocess.run(
            ["ctest", "--show-only=json-v1"], cwd=BUILD, check=True,
            capture_output=True, text=True, timeout=60).stdout)["tests"]
        pythons = {}
        for test in listed:
            command = test.get("command", [])
            if len(command) == 2 and command[1].endswith(".py"):
                pythons.setdefault(Path(command[1]).name, []).append(
                    command[0])
        needing = {p.name: needs for p in (SOURCE / "tests" / "python")
                   .glob("test_*.py")
                   if (needs := needed_modules(p))}
        self.assertIn("test_conversions.py", needing)
        for name, needs in needing.items():
            with self.subTest(name):
                registered = pythons[name]
                able = [python for python in registered
                        if imports(python, needs)]
                if able or not any(imports(python, needs) for python in
                                   {p for ps in pythons.values()
                                    for p in ps}):
                    self.assertEqual(able, registered)
                else:
                    self.fail(f"{name} is registered under {registered}, "
                              f"none of which imports {needs}")


def needed_modules(path):
    for line in path.read_text().splitlines():
        if line.startswith("NEEDS = "):
            return ast.literal_eval(line.removeprefix("NEEDS = "))
    return ()


def imports(python, modules):
    return subprocess.run([python, "-c", f"import {', '.join(modules)}"],
                          capture_output=True, timeout=120).returncode == 0


if __name__ == "__main__":
    unittest.main()
