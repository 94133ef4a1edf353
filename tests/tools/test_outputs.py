#!/usr/bin/env python3
"""Outputs as users meet them: a file put at a name while a tool runs is
left alone, two runs naming the same file do not mix, a name that is no
regular file is refused at once, a run killed or failed leaves nothing it
claimed for nothing, an output that cannot be written keeps the others,
and a second Ctrl-C while a stopped campaign draws what it kept."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
PROFILE = str(SOURCE / "tests" / "tools" / "fixtures" / "narrow_window.dat")
TOOLS = SOURCE / "tools"
sys.path.insert(0, str(Path(EXE).resolve().parent / "python"))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
from ascent.program import engine  # noqa: E402
import sessions  # noqa: E402

HAVE_ENGINE = engine.ascent.engine_error() is None
WAIT = 120  # s: the longest any step may take on a loaded machine
CLAIM = b"# ascent-claim: "

# Runs long enough to be caught under way: a flight at a time.
TUNE = ["tune", "--profile", PROFILE, "--sweep", "1", "1.6", "0.01",
        "--jobs", "1"]


def campaign(seed, flights=3000):
    return ["campaign", "monte-carlo", str(flights), "--turn-time", "1.3",
            "--maxa", "25", "--thrust-sigma", "1", "--seed", str(seed),
            "--profile", PROFILE, "--jobs", "1"]


def command(words):
    return [sys.executable, str(TOOLS / words[0]), *words[1:]]


def wait_for(check, what, timeout=WAIT):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            raise AssertionError(f"waited {timeout} s for {what}")
        time.sleep(0.02)


def claimed(path):
    try:
        return Path(path).read_bytes().startswith(CLAIM)
    except OSError:
        return False


@unittest.skipUnless(HAVE_ENGINE, "the package's engine is not built")
class ClaimTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)

    def start(self, words):
        proc = subprocess.Popen(command(words), cwd=self.dir,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end, proc)
        return proc

    def end(self, proc):
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
        proc.communicate(timeout=WAIT)

    def paused_under_way(self, words, name):
        """A run stopped (SIGSTOP) once its rows are flowing into name."""
        proc = self.start(words)
        wait_for(lambda: claimed(self.dir / name)
                 and sessions.rows_so_far(self.dir, name) > 0,
                 f"rows of {name}")
        os.kill(proc.pid, signal.SIGSTOP)
        return proc

    def hidden(self):
        return sorted(p.name for p in self.dir.iterdir()
                      if p.name.startswith("."))

    def test_a_file_put_at_an_output_name_during_a_run_is_left_alone(self):
        def in_place(path):
            with open(path, "w") as f:   # echo "my notes" > f.csv
                f.write("my notes\n")

        def replaced(path):
            tmp = path.with_name("notes.tmp")
            tmp.write_text("my notes\n")
            os.replace(tmp, path)

        cases = [(TUNE + ["--csv", "f.csv"], "f.csv", in_place, "tune"),
                 (TUNE + ["--csv", "f.csv"], "f.csv", replaced, "tune"),
                 (campaign(1) + ["--csv", "mc.csv", "--html", "mc.html"],
                  "mc.html", in_place, "campaign")]
        for words, name, write, tool in cases:
            with self.subTest(name, write=write.__name__):
                rows = "mc.csv" if tool == "campaign" else name
                proc = self.paused_under_way(words, rows)
                write(self.dir / name)
                os.kill(proc.pid, signal.SIGCONT)
                out, err = proc.communicate(timeout=WAIT)
                stem, ext = os.path.splitext(name)
                self.assertEqual(err, f"{tool}: {name} was changed by "
                                 f"someone else during the run; it is left "
                                 f"as it is, and this run's file is "
                                 f"{stem}.new{ext}\n")
                self.assertEqual(proc.returncode, 2)
                self.assertEqual((self.dir / name).read_text(), "my notes\n")
                kept = (self.dir / f"{stem}.new{ext}").read_bytes()
                self.assertIn(b"ascent-" + tool.encode(), kept[:200])
                self.assertEqual(self.hidden(), [])
                if tool == "campaign":
                    # The other output, still the run's own, is in place.
                    self.assertIn("CSV written to mc.csv", out)
                    self.assertTrue((self.dir / "mc.csv").read_bytes()
                                    .startswith(b"# ascent-campaign: "))
                for p in self.dir.iterdir():
                    p.unlink()

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is missing")
    def test_an_output_that_cannot_be_written_keeps_the_others(self):
        # The sensitivity table's name taken over while the campaign flies:
        # the statistics are printed, the CSV, the page and the picture
        # (in another folder) written, the table named, exit code 2.
        (self.dir / "pages").mkdir()
        proc = self.paused_under_way(
            campaign(1) + ["--csv", "mc.csv", "--html", "pages/mc.html",
                           "--png", "pages/mc.png"], "mc.csv")
        (self.dir / "mc.sensitivity.csv").write_text("my notes\n")
        os.kill(proc.pid, signal.SIGCONT)
        out, err = proc.communicate(timeout=WAIT)
        self.assertEqual(err, "campaign: mc.sensitivity.csv was changed by "
                         "someone else during the run; it is left as it "
                         "is, and this run's file is mc.sensitivity.new.csv"
                         "\n")
        self.assertEqual(proc.returncode, 2)
        self.assertTrue(out.startswith("Flights: 3000, seed 1\n"), out)
        self.assertIn("What drives", out)
        for line in ("CSV written to mc.csv", "Page written to pages/mc.html",
                     "Plot written to pages/mc.png"):
            self.assertIn(line + "\n", out)
        self.assertNotIn("Sensitivity table written", out)
        self.assertEqual(sorted(p.name for p in
                                (self.dir / "pages").iterdir()),
                         ["mc.html", "mc.png"])
        self.assertEqual(self.hidden(), [])

    def test_a_second_run_naming_the_same_outputs_is_refused(self):
        first = self.paused_under_way(
            campaign(1) + ["--csv", "mc.csv", "--html", "mc.html",
                           "--keep", "k"], "mc.csv")
        cases = [(["--csv", "mc.csv"], "--csv mc.csv"),
                 (["--csv", "two.csv", "--html", "mc.html"], "mc.html"),
                 (["--keep", "k"], "--keep k")]
        for options, name in cases:
            with self.subTest(name):
                second = subprocess.run(command(campaign(2, 20) + options),
                                        cwd=self.dir, capture_output=True,
                                        text=True, timeout=WAIT)
                self.assertEqual(second.stderr,
                                 f"campaign: {name} is being written by "
                                 f"another ascent run (process "
                                 f"{first.pid}); wait for it or choose "
                                 f"another name\n")
                self.assertEqual((second.returncode, second.stdout), (2, ""))
                self.assertFalse((self.dir / "two.csv").exists())
        os.kill(first.pid, signal.SIGCONT)
        out, err = first.communicate(timeout=WAIT)
        self.assertEqual((first.returncode, err), (0, ""))
        self.assertIn("; seed=1; ", (self.dir / "mc.csv").read_text()
                      .splitlines()[0])
        self.assertIn("seed 1", (self.dir / "mc.html").read_text())

    def test_a_killed_runs_claim_is_taken_and_a_failed_run_leaves_none(self):
        killed = self.paused_under_way(TUNE + ["--csv", "f.csv"], "f.csv")
        os.kill(killed.pid, signal.SIGKILL)
        killed.communicate(timeout=WAIT)
        for p in self.dir.glob(".f.csv.*"):
            p.unlink()   # what SIGKILL leaves: nothing can remove it
        self.assertTrue(claimed(self.dir / "f.csv"))
        # A run that fails after the claim removes it: no --vehicle file.
        failed = subprocess.run(
            command(TUNE + ["--csv", "f.csv", "--png", "f.png",
                            "--vehicle", "none.toml"]),
            cwd=self.dir, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(failed.returncode, 2, failed.stderr)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), [])
        # And a killed run's claim counts as ours.
        killed = self.paused_under_way(TUNE + ["--csv", "f.csv"], "f.csv")
        os.kill(killed.pid, signal.SIGKILL)
        killed.communicate(timeout=WAIT)
        for p in self.dir.glob(".f.csv.*"):
            p.unlink()
        done = subprocess.run(command(["tune", "1.3", "--profile", PROFILE,
                                       "--csv", "f.csv"]), cwd=self.dir,
                              capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.stderr, "")
        self.assertTrue((self.dir / "f.csv").read_bytes()
                        .startswith(b"# ascent-tune: 1.3 "))


def children(pid, name):
    """The processes called name, with no argument (a script on its
    standard input), whose parent is pid (Linux)."""
    found = []
    for child in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = Path(f"/proc/{child}/stat").read_text()
            argv = Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        comm, rest = stat[stat.index("(") + 1:].rsplit(")", 1)
        if comm == name and int(rest.split()[1]) == pid and \
                len([a for a in argv if a]) == 1:
            found.append(int(child))
    return found


@unittest.skipUnless(HAVE_ENGINE and shutil.which("gnuplot"),
                     "the engine or gnuplot is missing")
class SecondCtrlCTest(unittest.TestCase):
    def test_a_second_ctrl_c_while_the_picture_is_drawn_is_ignored(self):
        # The terminal's Ctrl-C reaches the tool's process group: once to
        # stop the flights, once more while gnuplot draws what is kept.
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp)
            proc = subprocess.Popen(
                command(campaign(1, 20000) + ["--csv", "mc.csv", "--png",
                                              "mc.png"]),
                cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True, start_new_session=True)
            try:
                wait_for(lambda: sessions.rows_so_far(folder, "mc.csv") > 0,
                         "the first rows")
                os.killpg(proc.pid, signal.SIGINT)
                wait_for(lambda: children(proc.pid, "gnuplot"), "gnuplot")
                [drawing] = children(proc.pid, "gnuplot")
                # Held while the second one comes, so that it comes while
                # the picture is drawn.
                os.kill(drawing, signal.SIGSTOP)
                os.killpg(proc.pid, signal.SIGINT)
                os.kill(drawing, signal.SIGCONT)
                out, err = proc.communicate(timeout=WAIT)
            finally:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.communicate()
            self.assertEqual((proc.returncode, err), (130,
                             "campaign: interrupted\n"))
            self.assertIn("Plot written to mc.png\n", out)
            self.assertTrue((folder / "mc.png").read_bytes()
                            .startswith(b"\x89PNG"))
            self.assertEqual(sorted(p.name for p in folder.iterdir()),
                             ["mc.csv", "mc.png", "mc.sensitivity.csv"])


class NoRegularFileTest(unittest.TestCase):
    """A FIFO or a device at an output name is refused at once: nothing
    opens it blocking (the subprocess timeout catches a hang)."""

    @unittest.skipUnless(HAVE_ENGINE and os.path.isfile(EXE),
                         "the program and the engine are not built")
    def test_a_fifo_or_a_device_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp)
            sessions.fall_back_session(folder)
            for name in ("ff.csv", "ff.png", "ff.html", "kk"):
                os.mkfifo(folder / name)
            grid = ["campaign", "grid", "--turn-times", "1", "1.2", "0.1",
                    "--maxa", "20", "30", "10", "--profile", PROFILE]
            fifo = "it is a FIFO, not a regular file"
            cases = [
                (["export", "report.txt", "-o", "ff.csv"],
                 f"export: cannot write ff.csv: {fifo}"),
                (["plot", "report.txt", "-o", "ff.png"],
                 f"plot: cannot write ff.png: {fifo}"),
                (["plot", "report.txt", "-o", "ff.html"],
                 f"plot: cannot write ff.html: {fifo}"),
                (["tune", "1.3", "--profile", PROFILE, "--csv", "ff.csv"],
                 f"tune: cannot write --csv ff.csv: {fifo}"),
                (["tune", "1.3", "--profile", PROFILE, "--csv",
                  "/dev/null"],
                 "tune: cannot write --csv /dev/null: it is a device, not "
                 "a regular file"),
                (grid + ["--csv", "ff.csv"],
                 f"campaign: cannot write --csv ff.csv: {fifo}"),
                (grid + ["--png", "ff.png"],
                 f"campaign: cannot write --png ff.png: {fifo}"),
                (grid + ["--html", "ff.html"],
                 f"campaign: cannot write ff.html: {fifo}"),
                (grid + ["--keep", "kk"], "campaign: --keep kk: not a "
                 "folder"),
            ]
            for words, message in cases:
                with self.subTest(" ".join(words[:1] + words[-2:])):
                    done = subprocess.run(command(words), cwd=folder,
                                          capture_output=True, text=True,
                                          timeout=60)
                    self.assertEqual((done.returncode, done.stderr),
                                     (2, message + "\n"))


class KeepFolderTest(unittest.TestCase):
    def test_a_symbolic_link_loop_as_keep_folder_is_one_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.symlink("loopb", os.path.join(tmp, "loopa"))
            os.symlink("loopa", os.path.join(tmp, "loopb"))
            os.symlink("nowhere", os.path.join(tmp, "dangling"))
            for name in ("loopa", "dangling"):
                with self.subTest(name):
                    done = subprocess.run(command(
                        ["campaign", "grid", "--turn-times", "1", "1.2",
                         "0.1", "--maxa", "20", "30", "10", "--profile",
                         PROFILE, "--keep", name]), cwd=tmp,
                        capture_output=True, text=True, timeout=WAIT)
                    self.assertEqual((done.returncode, done.stderr),
                                     (2, f"campaign: --keep {name}: not a "
                                      f"folder\n"))


if __name__ == "__main__":
    unittest.main()
