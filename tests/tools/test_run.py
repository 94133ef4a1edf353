#!/usr/bin/env python3
"""Tests of the tools' shared modules (ascent.program.dialogue, pool,
outputs, cli, places): flight sessions through the program, the ordered
pool and its interruption, output-file safety, argument checks and one-line
errors."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
import zlib
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
PROFILE = SOURCE / "tests" / "tools" / "fixtures" / "narrow_window.dat"
# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(EXE).resolve().parent / "python"))
PACKAGE = Path(EXE).resolve().parent / "python"
from ascent import outputs  # noqa: E402
from ascent.cli import common as cli  # noqa: E402
from ascent.program import dialogue, places, pool  # noqa: E402

HAVE_EXE = os.path.isfile(EXE)

# On the fixture profile: orbit, orbit with a low perigee, a fall-back.
FLIGHTS = [(1.6, 30.0), (1.5, 18.0), (1.0, 0.001), (1.2, 20.0), (1.0, 30.0)]


def outcome(flight_spec):
    result = dialogue.run_session(EXE, [flight_spec], profile=PROFILE)
    f = result.flights[-1]
    return (f.turn_time, f.complete, f.perigee, f.sc_m, f.max_q,
            f.max_accel, result.stop)


@unittest.skipUnless(HAVE_EXE, "the program is not built")
class SessionTest(unittest.TestCase):
    def test_kept_folder_holds_report_and_plot_files(self):
        # A program given relative to here, not to the session's folder;
        # "./" so that it stays a path when here is the program's folder.
        relative = os.path.join(os.curdir, os.path.relpath(EXE))
        result = dialogue.run_session(relative, FLIGHTS[:2],
                                 profile=PROFILE, keep=True)
        self.addCleanup(shutil.rmtree, result.folder)
        names = set(os.listdir(result.folder))
        self.assertLessEqual({"report.txt", "s1.dat", "const_n.pas",
                              "speed.dat", "height.dat", "accel.dat",
                              "dynpres.dat"}, names)
        self.assertEqual(result.exit_code, 0)
        self.assertIsNone(result.stop)
        self.assertEqual([(f.turn_time, f.maxa, f.complete)
                          for f in result.flights],
                         [(1.6, 30.0, True), (1.5, 18.0, True)])

    def test_folder_is_removed_and_stops_are_reported(self):
        with tempfile.TemporaryDirectory() as root:
            cases = [
                ("fall-back", FLIGHTS[2], PROFILE.read_bytes(), 207),
                ("unreadable profile", FLIGHTS[0], b"not a number\n", 106),
            ]
            for name, flight, profile, code in cases:
                with self.subTest(name):
                    result = dialogue.run_session(EXE, [flight],
                                             profile_bytes=profile,
                                             tmp_root=root)
                    self.assertEqual(os.listdir(root), [])
                    self.assertEqual(result.exit_code, code)
                    self.assertEqual(result.stop.code, code)
                    last = result.flights[-1].telemetry[-1]
                    self.assertEqual(result.stop[1:], (last.t, last.h0))

    def test_answers_reach_the_program_exactly(self):
        for value in (0.1, 1 / 3, 1e-7, 89.99999999999999, 2.0):
            with self.subTest(value=value):
                text = dialogue.answer(value)
                self.assertEqual(dialogue.decimal.Decimal(text),
                                 dialogue.decimal.Decimal(value))
                self.assertLessEqual(len(text), 255)


class PoolTest(unittest.TestCase):
    @unittest.skipUnless(HAVE_EXE, "the program is not built")
    def test_results_do_not_depend_on_the_number_of_jobs(self):
        flights = FLIGHTS * 2
        seen = []
        results = {}
        for jobs in (1, 2, 3):
            progress = []
            runner = pool.Pool(jobs, progress=lambda *a: progress.append(a),
                            failed=lambda r: r[-1] is not None)
            got = list(runner.run(outcome, flights))
            self.assertEqual([i for i, _ in got], list(range(len(flights))))
            results[jobs] = [r for _, r in got]
            seen.append(progress[-1][:3])
        self.assertEqual(results[1], results[2])
        self.assertEqual(results[1], results[3])
        self.assertEqual(results[1][:5], results[1][5:])
        self.assertEqual(seen, [(10, 2, 10)] * 3)
        self.assertTrue(results[1][0][1] and results[1][2][-1].code == 207)

    def test_results_stream_in_order(self):
        # Job 1 waits until job 0's result has been delivered: a pool that
        # held results back until the end would leave it waiting.
        delivered = threading.Event()

        def job(i):
            if i == 0:
                time.sleep(0.05)
            elif i == 1:
                return delivered.wait(10)
            return i

        got = []
        for i, result in pool.Pool(3).run(job, range(4)):
            got.append((i, result))
            if i == 0:
                delivered.set()
        self.assertEqual(got, [(0, 0), (1, True), (2, 2), (3, 3)])

    def test_job_failure_comes_in_its_turn(self):
        def job(i):
            if i == 1:
                raise cli.ToolError("job 1 failed")
            return i

        got = []
        with self.assertRaisesRegex(cli.ToolError, "job 1 failed"):
            for i, result in pool.Pool(2).run(job, range(3)):
                got.append(i)
        self.assertEqual(got, [0])


DRIVER = textwrap.dedent("""\
    import os, sys, time
    sys.path.insert(0, {package!r})
    from ascent.cli import common as cli
    from ascent.program import pool

    folder, mode = sys.argv[1], sys.argv[2]

    def job(i):
        if i == 2:  # a long program, killed by the interruption
            proc = pool.start([sys.executable, "-c",
                              "import time; time.sleep(60)"])
            with open(os.path.join(folder, "pid.tmp"), "w") as f:
                f.write(str(proc.pid))
            os.rename(os.path.join(folder, "pid.tmp"),
                      os.path.join(folder, "pid"))
            proc.wait()
            pool.forget(proc)
            if pool.stopping():
                raise pool.Stopped()
            return "not stopped"
        if i == 3:
            time.sleep(0.2)
            open(os.path.join(folder, "3.done"), "w").close()
        return "done"

    def main(argv):
        if mode == "oserror":
            open(os.path.join(folder, "no", "such"))
        if mode == "toolerror":
            raise cli.ToolError("a reason")
        runner = pool.Pool(4)
        try:
            for i, result in runner.run(job, range(5)):
                print("row", i, result, flush=True)
        except KeyboardInterrupt:
            for i, result in runner.stop():
                print("kept", i, result, flush=True)
            raise
        return 0

    cli.tool_main("driver", main)
    """)


class InterruptionTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        self.script = self.dir / "driver.py"
        self.script.write_text(DRIVER.format(package=str(PACKAGE)))

    def start(self, mode):
        return subprocess.Popen([sys.executable, str(self.script),
                                 str(self.dir), mode],
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def test_ctrl_c_stops_programs_and_keeps_finished_results(self):
        proc = self.start("pool")
        pid_file = self.dir / "pid"
        # Job 2's program runs and job 3 has finished behind it.
        deadline = time.monotonic() + 30
        while not (pid_file.exists() and (self.dir / "3.done").exists()):
            self.assertLess(time.monotonic(), deadline,
                            "waited 30 s for job 2's program and job 3's end")
            time.sleep(0.02)
        started = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(proc.returncode, cli.EXIT_INTERRUPTED)
        self.assertEqual(err, "driver: interrupted\n")
        # Rows 0 and 1 delivered; 3 finished behind the stopped 2; 4 may or
        # may not have finished.
        lines = out.splitlines()
        self.assertEqual(lines[:3], ["row 0 done", "row 1 done",
                                     "kept 3 done"])
        self.assertLessEqual(set(lines[3:]), {"kept 4 done"})
        child = int(pid_file.read_text())
        with self.assertRaises(ProcessLookupError):
            os.kill(child, 0)

    def test_failures_are_one_line(self):
        for mode, code, phrase in (("oserror", 1, "No such file"),
                                   ("toolerror", 2, "driver: a reason")):
            with self.subTest(mode):
                out, err = self.start(mode).communicate(timeout=30)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(phrase, err)
                self.assertNotIn("Traceback", err)


def tiny_png():
    def chunk(kind, body):
        return (len(body).to_bytes(4, "big") + kind + body
                + zlib.crc32(kind + body).to_bytes(4, "big"))
    ihdr = (1).to_bytes(4, "big") * 2 + bytes([8, 0, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(b"\0\0")) + chunk(b"IEND", b""))


def png_chunks_valid(data):
    pos = 8
    while pos < len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind_body = data[pos + 4:pos + 8 + n]
        crc = int.from_bytes(data[pos + 8 + n:pos + 12 + n], "big")
        if zlib.crc32(kind_body) != crc:
            return False
        pos += 12 + n
    return pos == len(data)


class OutputTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)

    def test_files_are_marked_and_replaced_only_when_ours(self):
        svg = b'<?xml version="1.0"?>\n<svg></svg>\n'
        pdf = b"%PDF-1.5\n1 0 obj\nendobj\n%%EOF\n"
        for name, data in (("t.csv", b"a,b\n1,2\n"), ("t.png", tiny_png()),
                           ("t.svg", svg), ("t.pdf", pdf)):
            with self.subTest(name):
                path = self.dir / name
                outputs.write_output(path, data, "test")
                self.assertTrue(outputs.is_ours(path))
                written = path.read_bytes()
                if name.endswith(".png"):
                    self.assertTrue(png_chunks_valid(written))
                    self.assertIn(b"tEXtSoftware\0ascent-test", written)
                outputs.write_output(path, data, "test")  # ours: replaced
                self.assertEqual(path.read_bytes(), written)
                user = self.dir / ("user-" + name)
                user.write_bytes(data)
                with self.assertRaisesRegex(cli.ToolError,
                                            "remove it or choose another"):
                    outputs.write_output(user, data, "test")
                self.assertEqual(user.read_bytes(), data)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()
                                if p.name.startswith(".")), [])

    def test_unwritable_places(self):
        (self.dir / "sub").mkdir()
        for path, phrase in ((self.dir / "no" / "x.csv", "no folder"),
                             (self.dir / "sub", "it is a folder"),
                             ("", "the file name is empty")):
            with self.subTest(path=path):
                with self.assertRaisesRegex(cli.ToolError, phrase):
                    outputs.check_output(path)

    def test_csv_keeps_rows_after_an_interruption(self):
        path = self.dir / "rows.csv"
        with self.assertRaises(KeyboardInterrupt):
            with outputs.CsvOutput(path, "test", ["x", "a b"],
                               ["turn_time_s", "maxa_deg"],
                               seed=7) as out:
                out.row([1.0, 0.1])
                out.row([None, "text"])
                raise KeyboardInterrupt
        self.assertEqual(path.read_text().splitlines(), [
            "# ascent-test: x 'a b'; seed=7",
            "turn_time_s,maxa_deg", "1.0,0.1", ",text"])
        self.assertEqual(os.listdir(self.dir), ["rows.csv"])
        outputs.CsvOutput(path, "test", [], ["c"]).close()  # ours: replaced
        self.assertEqual(path.read_text().splitlines()[1], "c")


class ArgumentTest(unittest.TestCase):
    def test_number_checks(self):
        maxa = cli.float_range(0, 90, low_open=True)
        cases = [
            (cli.finite_float, "2.5", 2.5), (cli.finite_float, "nan", None),
            (cli.finite_float, "-inf", None), (cli.finite_float, "x", None),
            (maxa, "90", 90.0), (maxa, "0", None), (maxa, "95", None),
            (maxa, "1e-9", 1e-9), (cli.positive_int, "1", 1),
            (cli.positive_int, "0", None), (cli.positive_int, "1.5", None),
        ]
        for check, text, value in cases:
            with self.subTest(text=text):
                if value is None:
                    with self.assertRaises(argparse.ArgumentTypeError):
                        check(text)
                else:
                    self.assertEqual(check(text), value)

    def test_every_tool_answers_help_and_names_an_unknown_option(self):
        # A tool whose REPORT or command is missing too names the option.
        tools = SOURCE / "tools"
        for command in (["tune"], ["plot"], ["export"], ["campaign"],
                        ["campaign", "grid"], ["campaign", "monte-carlo"],
                        ["optimize"], ["make_thrust_profile.py"]):
            tool, *sub = command
            with self.subTest(command):
                run = subprocess.run(
                    [sys.executable, tools / tool, *sub, "--help"],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertRegex(run.stdout, r"^usage: ")
                run = subprocess.run(
                    [sys.executable, tools / tool, *sub, "--bogus"],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertRegex(run.stderr, r"^\S+: unrecognized arguments:"
                                 r" --bogus \(usage: [^\n]*\)\n$")


class LocationTest(unittest.TestCase):
    def test_build_defaults(self):
        # The build's package names the build's program and the source
        # tree's profile.
        self.assertEqual(Path(places.default_program()).resolve(),
                         Path(EXE).resolve())
        self.assertEqual(Path(places.default_profile()).resolve(),
                         (SOURCE / "data" / "s1.dat").resolve())

    def test_installed_layout(self):
        # The package copied where an install puts it finds the installed
        # program and profile.
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        prefix = Path(tmp.name).resolve()
        python = prefix / "share" / "ascent" / "python"
        shutil.copytree(SOURCE / "python" / "ascent", python / "ascent",
                        ignore=shutil.ignore_patterns("__pycache__"))
        code = ("import sys; sys.path.insert(0, sys.argv[1]); "
                "from ascent.program import places as p; "
                "print(p.default_program()); print(p.default_profile())")
        out = subprocess.run([sys.executable, "-c", code, str(python)],
                             capture_output=True, text=True, check=True)
        self.assertEqual(out.stdout.splitlines(),
                         [str(prefix / "bin" / "ascent"),
                          str(prefix / "share" / "ascent" / "s1.dat")])

if __name__ == "__main__":
    unittest.main()
