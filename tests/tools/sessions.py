"""A real session for the tests of the tools that read what the program
leaves in its working folder (plot, export, install), and what the tests
of a running tool look at: its rows so far, the programs it started."""

import os
import subprocess
from pathlib import Path

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
# Turn times of about 1 to 1.6 s reach orbit on this profile.
PROFILE = SOURCE / "tests" / "tools" / "fixtures" / "narrow_window.dat"
STDERR_NAME = "ascent-stderr.txt"

# A flight to orbit, then one whose angle is too small: it falls back, its
# dynamic pressure passes 1000 kPa (so fields glue in the report and in
# dynpres.dat) and the program stops with run-time error 207.
FALL_BACK_ANSWERS = b"report.txt\n1.5\n30\n1.0\n0.001\n-1\n"


def fall_back_session(folder, exe=EXE):
    """Fly the two flights in folder and keep the standard error as
    tools/fly does.  Returns the standard error."""
    folder = Path(folder)
    (folder / "s1.dat").write_bytes(PROFILE.read_bytes())
    run = subprocess.run([exe], cwd=folder, input=FALL_BACK_ANSWERS,
                         capture_output=True, timeout=300)
    assert run.returncode == 207, (run.returncode, run.stderr)
    (folder / STDERR_NAME).write_bytes(
        b"# ascent-fly: standard error of the program\n" + run.stderr)
    return run.stderr


def rows_so_far(folder, name):
    """The data rows a running tool has written to the CSV called name in
    folder: it lives in a hidden file beside its name until the run ends.
    The tool's check that the folder can be written makes and removes a
    file of the same kind; one that vanishes while looked at is skipped."""
    for p in Path(folder).iterdir():
        if p.name.startswith(f".{name}."):
            try:
                return max(p.read_text().count("\n") - 2, 0)
            except FileNotFoundError:
                continue
    return 0


def processes_in(folder):
    """Processes whose working folder is in folder (Linux)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd").startswith(str(folder)):
                found.append(pid)
        except OSError:
            pass
    return found
