"""The built program and the module under test, for the tests of the
Python module: a session of the program with given answers, in a
temporary folder of its own, to hold the module's bytes against."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR") or Path(__file__).resolve().parents[2])
EXE = os.environ.get("ASCENT_EXE") or str(SOURCE / "build" / "ascent")
SHIPPED = SOURCE / "data" / "s1.dat"
FILE_NAMES = ("speed.dat", "height.dat", "accel.dat", "dynpres.dat", "const_n.pas")
REPORT = "r.txt"

if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, str(Path(EXE).resolve().parent / "python"))


class Run:
    """The program's exit code, report and files after one session."""

    def __init__(self, code, report, files, stderr):
        self.code = code
        self.report = report
        self.files = files
        self.stderr = stderr


def run(answers, profile=SHIPPED):
    """Run the program with the report file r.txt and then answers (each
    typed as str() gives it), and the profile as its s1.dat."""
    text = "".join(f"{a}\n" for a in (REPORT,) + tuple(answers))
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        (folder / "s1.dat").write_bytes(Path(profile).read_bytes())
        done = subprocess.run([EXE], cwd=folder, input=text.encode(), capture_output=True, timeout=120)
        files = {name: (folder / name).read_bytes() for name in FILE_NAMES if (folder / name).exists()}
        return Run(done.returncode, (folder / REPORT).read_bytes(), files, done.stderr)


def telemetry_lines(report):
    """The report's telemetry lines, each as its ten fields' texts."""
    rows = []
    for line in report.decode("latin-1").splitlines():
        fields = line.split()
        if len(fields) != 10:
            continue
        try:
            [float(f) for f in fields]
        except ValueError:
            continue
        rows.append(fields)
    return rows
