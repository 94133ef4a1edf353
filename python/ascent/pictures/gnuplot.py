"""Running gnuplot, for the tools' pictures."""

import math
import shutil
import subprocess
from typing import Optional, Sequence

from ..errors import ToolError

def find_gnuplot() -> str:
    exe = shutil.which("gnuplot")
    if exe is None:
        raise ToolError("gnuplot not found; install the package gnuplot-nox")
    return exe


def gnuplot_terminals(exe: Optional[str] = None) -> list[str]:
    exe = exe or find_gnuplot()
    try:
        probe = subprocess.run([exe, "-e", "print GPVAL_TERMINALS"],
                               capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as e:
        raise ToolError(f"cannot run gnuplot: {e}") from None
    return (probe.stdout + probe.stderr).split()


def run_gnuplot(script: str, exe: Optional[str] = None,
                timeout: float = 300) -> None:
    """Run a gnuplot script (text); one-line error with gnuplot's last
    message when it fails."""
    exe = exe or find_gnuplot()
    try:
        run = subprocess.run([exe], input=script, capture_output=True,
                             text=True, timeout=timeout)
    except (OSError, subprocess.SubprocessError) as e:
        raise ToolError(f"cannot run gnuplot: {e}") from None
    if run.returncode != 0:
        lines = [l.strip() for l in run.stderr.splitlines() if l.strip()]
        detail = lines[-1] if lines else f"exit code {run.returncode}"
        raise ToolError(f"gnuplot failed: {detail}")


def gnuplot_string(text: object) -> str:
    """A gnuplot single-quoted string."""
    return "'" + str(text).replace("'", "''") + "'"


def gnuplot_lines(lines: Sequence[str]) -> str:
    """A gnuplot double-quoted string of lines: only there does gnuplot
    read \\n as a line break."""
    return '"' + "\\n".join(
        line.replace("\\", "\\\\").replace('"', '\\"')
        for line in lines) + '"'


def tick_step(lo: float, hi: float, pixels: float, label_px: float,
              gap: float = 16) -> Optional[float]:
    """The finest of 1, 2 and 5 times a power of ten between tick labels
    about label_px wide, across an axis of pixels from lo to hi, that keeps
    them gap pixels apart: gnuplot chooses its steps by the range alone and
    lets wide labels on a narrow axis run together.  None for an empty
    range."""
    span = hi - lo
    if not span > 0 or not math.isfinite(span):
        return None
    # A label may sit at either end, so n + 1 of them share the axis.
    most = max(1, int(pixels // (label_px + gap)) - 1)
    power = 10.0 ** math.floor(math.log10(span / most))
    for m in (1, 2, 5, 10):
        if span / (m * power) <= most + 1e-9:
            return m * power
    return 10 * power
