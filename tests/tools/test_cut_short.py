#!/usr/bin/env python3
"""tune and campaign cut short, run as a user runs them: stopped in the
middle by SIGTERM (what `timeout` sends), SIGHUP, Ctrl-C or the hang-up
of their terminal, or writing their CSV file onto a full disk.  Either way
the rows finished so far are kept, byte for byte as a run that was not
cut short writes them, and no temporary file, folder or program is left
behind."""

import fcntl
import functools
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
FIXTURES = SOURCE / "tests" / "tools" / "fixtures"
EARLY = str(FIXTURES / "early_thrust.dat")
NARROW = str(FIXTURES / "narrow_window.dat")

# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(EXE).resolve().parent / "python"))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
from ascent import outputs  # noqa: E402
from ascent.program import engine  # noqa: E402
import sessions  # noqa: E402

HAVE_EXE = os.path.isfile(EXE)
HAVE_ENGINE = engine.ascent.engine_error() is None
WAIT = 120  # s: the longest any step may take on a loaded machine

# A campaign long enough never to end before the signal, and the shorter
# one that gives its reference rows: a flight's values do not depend on
# how many flights follow it.
FLIGHTS, REFERENCE_FLIGHTS = 300, 40


def monte_carlo(flights):
    return ["monte-carlo", str(flights), "--turn-time", "1.3", "--maxa",
            "25", "--thrust-sigma", "1", "--seed", "1", "--profile", NARROW]


# name: (tool, arguments that decide the rows, other arguments, outputs
# beside the CSV).  At 5 s tune flies 23 flights on this profile; the
# sweep's turn times take 4 to 23 flights each.
SWEEP = ["--sweep", "7", "17", "0.5", "--profile", EARLY]
MODES = {
    "tune": ("tune", ["5", "--profile", EARLY], [], []),
    "tune --program": ("tune", ["5", "--profile", EARLY, "--program", EXE],
                       [], []),
    "tune --sweep": ("tune", SWEEP, ["--jobs", "2", "--html", "sweep.html"],
                     ["sweep.html"]),
    "tune --sweep --program": ("tune", SWEEP + ["--program", EXE],
                               ["--jobs", "2", "--png", "sweep.png"],
                               ["sweep.png"]),
    # A dispersed campaign's sensitivity table, of the flights finished,
    # beside its CSV.
    "campaign": ("campaign", monte_carlo(FLIGHTS), ["--jobs", "1"],
                 ["out.sensitivity.csv"]),
    "campaign --keep": ("campaign", monte_carlo(FLIGHTS),
                        ["--jobs", "2", "--keep", "k", "--png", "mc.png"],
                        ["k", "mc.png", "out.sensitivity.csv"]),
    "campaign --program --keep": ("campaign", monte_carlo(FLIGHTS)
                                  + ["--program", EXE],
                                  ["--jobs", "2", "--keep", "k"],
                                  ["k", "out.sensitivity.csv"]),
}


def needs_engine(mode):
    return "--program" not in MODES[mode][1]


def tool_command(tool, *args):
    return [sys.executable, str(SOURCE / "tools" / tool), *args]


def quiet_env(tmpdir):
    """A private TMPDIR, and no bytecode written beside the package."""
    return dict(os.environ, TMPDIR=str(tmpdir), PYTHONDONTWRITEBYTECODE="1")


@functools.lru_cache(maxsize=None)
def reference(tool, args):
    """The CSV lines (bytes) of a run of tool with args (their outputs
    named relative to the working folder, the CSV out.csv), not cut short;
    for a campaign, of its first REFERENCE_FLIGHTS flights, its first line
    naming FLIGHTS as the run cut short does."""
    if tool == "campaign":
        args = [str(REFERENCE_FLIGHTS) if a == str(FLIGHTS) else a
                for a in args]
    with tempfile.TemporaryDirectory() as tmp:
        done = subprocess.run(tool_command(tool, *args), cwd=tmp,
                              capture_output=True, env=quiet_env(tmp),
                              timeout=WAIT * 5)
        assert done.returncode in (0, 1), done.stderr
        lines = (Path(tmp) / "out.csv").read_bytes().splitlines(
            keepends=True)
    if tool == "campaign":
        lines[0] = lines[0].replace(
            f" monte-carlo {REFERENCE_FLIGHTS} ".encode(),
            f" monte-carlo {FLIGHTS} ".encode())
    return lines


class CutShort:
    """What the ways of cutting a run short share."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)

    def private_tmpdir(self, name):
        """A TMPDIR of a case's own, so that what one leaves cannot be
        taken for another's."""
        tmpdir = self.dir / f"tmp {name}".replace(" ", "_")
        tmpdir.mkdir()
        return tmpdir

    def wait_for_rows(self, proc, folder, rows, meanwhile=None):
        """Until the run's CSV out.csv in folder holds rows rows, calling
        meanwhile() every hundredth of a second."""
        deadline = time.monotonic() + WAIT
        while sessions.rows_so_far(folder, "out.csv") < rows:
            self.assertIsNone(proc.poll(), "the run ended too soon")
            self.assertLess(time.monotonic(), deadline)
            (meanwhile or functools.partial(time.sleep, 0.01))()

    def check_kept(self, ref, kept, in_order):
        """kept: the CSV's lines.  Its first two lines are the reference's
        and its rows the reference's rows of the same turn times or
        flights (a row's first field), in order: the first ones, or with
        gaps where rows finished out of turn were kept too."""
        self.assertEqual(kept[:2], ref[:2])
        rows, ref_rows = kept[2:], ref[2:]
        if in_order:
            self.assertEqual(rows, ref_rows[:len(rows)])
        else:
            keys = {row.split(b",")[0] for row in rows}
            self.assertEqual(rows, [r for r in ref_rows
                                    if r.split(b",")[0] in keys])

    def check_nothing_left(self, folder, tmpdir, names):
        """Only the outputs in folder (no hidden temporary file beside
        them), no staging folder among the kept flights, nothing in the
        private TMPDIR and no program still running in either."""
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(names))
        keep = folder / "k"
        if keep.exists():
            self.assertTrue(all(p.name.startswith("flight-")
                                for p in keep.iterdir()),
                            sorted(p.name for p in keep.iterdir()))
        self.assertEqual(list(tmpdir.iterdir()), [])
        for where in (folder, tmpdir):
            self.assertEqual(sessions.processes_in(where), [])


# Each mode once; SIGTERM and SIGHUP both with and without the program,
# in and out of a sweep or campaign, and Ctrl-C beside them.
SIGNAL_CASES = [
    ("tune", signal.SIGTERM),
    ("tune", signal.SIGINT),
    ("tune --program", signal.SIGHUP),
    ("tune --sweep", signal.SIGHUP),
    ("tune --sweep --program", signal.SIGTERM),
    ("campaign", signal.SIGTERM),
    ("campaign --keep", signal.SIGHUP),
    ("campaign --program --keep", signal.SIGTERM),
]


@unittest.skipUnless(HAVE_EXE, "the program is not built")
class SignalTest(CutShort, unittest.TestCase):
    def test_a_stop_signal_keeps_the_finished_rows_as_ctrl_c_does(self):
        for mode, signum in SIGNAL_CASES:
            with self.subTest(mode=mode, signal=signum.name):
                if needs_engine(mode) and not HAVE_ENGINE:
                    self.skipTest("the package's engine is not built")
                name = f"{mode} {signum.name}"
                folder = self.dir / name.replace(" ", "_")
                folder.mkdir()
                self.stop_in_the_middle(mode, signum, folder,
                                        self.private_tmpdir(name))

    def stop_in_the_middle(self, mode, signum, folder, tmpdir):
        tool, args, extra, names = MODES[mode]
        command = (*args, *extra, "--csv", "out.csv")
        proc = subprocess.Popen(
            tool_command(tool, *command), cwd=folder,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=quiet_env(tmpdir))
        self.addCleanup(stop, proc)
        seen = 3
        self.wait_for_rows(proc, folder, seen)
        os.kill(proc.pid, signum)
        out, err = proc.communicate(timeout=WAIT)
        self.assertEqual(proc.returncode, 128 + signum, err)
        words = "interrupted" if signum == signal.SIGINT else \
            f"interrupted by {signum.name}"
        self.assertEqual(err.decode(), f"{tool}: {words}\n")
        kept = (folder / "out.csv").read_bytes().splitlines(keepends=True)
        self.assertGreaterEqual(len(kept) - 2, seen)
        ref = reference(tool, command)
        self.assertLess(len(kept), len(ref), "not cut short")
        self.check_kept(ref, kept, "--jobs" not in extra
                        or extra[extra.index("--jobs") + 1] == "1")
        # The pictures and pages of what is kept, as after Ctrl-C.
        for name in names:
            if name != "k":
                self.assertTrue(outputs.is_ours(folder / name), name)
                self.assertIn(f"written to {name}".encode(), out)
        if tool == "campaign":
            self.assertIn(f"Flights: {len(kept) - 2} of {FLIGHTS} "
                          f"(interrupted)".encode(), out)
        self.check_nothing_left(folder, tmpdir, ["out.csv", *names])

    def test_a_closed_terminal_stops_a_sweep_as_ctrl_c_does(self):
        # The terminal's hang-up: SIGHUP, and every write to it failing
        # from then on, the progress line's among them.
        mode = "tune --sweep --program"
        tool, args, extra, names = MODES[mode]
        command = (*args, *extra, "--csv", "out.csv")
        folder = self.dir / "terminal"
        folder.mkdir()
        tmpdir = self.private_tmpdir("terminal")
        terminal, tty = os.openpty()
        proc = subprocess.Popen(
            tool_command(tool, *command), cwd=folder, stdin=tty, stdout=tty,
            stderr=tty, env=quiet_env(tmpdir), start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        self.addCleanup(stop, proc)
        os.close(tty)

        def show():
            # What the terminal shows, read so that the tool never waits
            # for it.
            if select.select([terminal], [], [], 0.01)[0]:
                os.read(terminal, 1 << 16)

        seen = 3
        try:
            self.wait_for_rows(proc, folder, seen, show)
        finally:
            os.close(terminal)
        proc.wait(timeout=WAIT)
        self.assertEqual(proc.returncode, 128 + signal.SIGHUP)
        kept = (folder / "out.csv").read_bytes().splitlines(keepends=True)
        self.assertGreaterEqual(len(kept) - 2, seen)
        self.check_kept(reference(tool, command), kept, in_order=False)
        self.assertTrue(outputs.is_ours(folder / "sweep.png"))
        self.check_nothing_left(folder, tmpdir, ["out.csv", *names])


def stop(proc):
    """A run a failed test left going is not left behind."""
    if proc.poll() is None:
        proc.kill()
    proc.communicate()


# The file system's own words for a write beyond its end.
FULL = {"tmpfs": "No space left on device", "rlimit": "File too large"}
ROOM = 4096  # bytes: one page of a tmpfs, and the file size limit


def limit_file_size():
    """In the child: files end at ROOM bytes, writes beyond fail with
    EFBIG instead of killing it with SIGXFSZ."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (ROOM, ROOM))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


@unittest.skipUnless(HAVE_ENGINE, "the package's engine is not built")
class FullDiskTest(CutShort, unittest.TestCase):
    def small_disk(self, name, claims):
        """A folder on a tmpfs of ROOM bytes for the rows (as root), or
        None; a page more for each output name the tool claims before its
        first flight (the CSV's, a campaign's sensitivity table's)."""
        folder = self.dir / name
        folder.mkdir()
        if os.geteuid() != 0:
            return None
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o",
                                f"size={ROOM + 4096 * claims}", "tmpfs",
                                str(folder)],
                               capture_output=True)
        if mount.returncode != 0:
            return None
        self.addCleanup(subprocess.run, ["umount", str(folder)],
                        capture_output=True)
        return folder

    def test_a_full_disk_keeps_every_whole_row_written(self):
        (self.dir / "limited").mkdir()
        for mode, claims in (("tune --sweep", 1), ("campaign", 2)):
            ways = [("rlimit", self.dir / "limited", limit_file_size),
                    ("tmpfs", self.small_disk(f"small {claims}", claims),
                     None)]
            for way, folder, before in ways:
                with self.subTest(mode=mode, way=way):
                    if folder is None:
                        self.skipTest("no tmpfs can be mounted here")
                    self.fill(mode, way, folder, before,
                              self.private_tmpdir(f"{mode} {way}"))
                    (folder / "out.csv").unlink(missing_ok=True)

    def fill(self, mode, way, folder, before, tmpdir):
        tool, args, _, _ = MODES[mode]
        command = (*args, "--csv", "out.csv")
        done = subprocess.run(
            tool_command(tool, *command), cwd=folder,
            capture_output=True, text=True, env=quiet_env(tmpdir),
            preexec_fn=before, timeout=WAIT * 5)
        # The reference's whole lines within the room are what is kept:
        # the line that did not fit is cut off where it reached the end.
        ref = reference(tool, command)
        whole = 0
        while sum(map(len, ref[:whole + 1])) <= ROOM:
            whole += 1
            self.assertLess(whole, len(ref), "the disk does not fill")
        self.assertEqual((folder / "out.csv").read_bytes(),
                         b"".join(ref[:whole]), done.stderr)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stderr,
                         f"{tool}: cannot write out.csv: {FULL[way]}; "
                         f"{whole - 2} rows kept\n")
        self.check_nothing_left(folder, tmpdir, ["out.csv"])


if __name__ == "__main__":
    unittest.main()
