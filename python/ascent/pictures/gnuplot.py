"""Running gnuplot, for the tools' pictures, in a scratch folder of the
temporary folder (TMPDIR) that it draws them in."""

import contextlib
import math
import os
import shutil
import signal
import subprocess
import tempfile
from typing import Iterator, Optional, Sequence

from ..errors import ToolError
from ..program import pool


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
    # In a session of its own, as every program a tool starts: gnuplot
    # takes Ctrl-C for itself, and a second one from the terminal while a
    # stopped run draws what it kept must not end the drawing; the tool
    # decides what to stop.
    try:
        proc = pool.start([exe], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    except (OSError, subprocess.SubprocessError, pool.Stopped) as e:
        raise ToolError(f"cannot run gnuplot: {e}") from None
    try:
        _, stderr = proc.communicate(script, timeout=timeout)
    except BaseException as e:
        with contextlib.suppress(OSError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        if isinstance(e, subprocess.TimeoutExpired):
            raise ToolError(f"cannot run gnuplot: {e}") from None
        raise
    finally:
        pool.forget(proc)
    if proc.returncode < 0:
        raise ToolError(f"gnuplot failed: {_signal_words(-proc.returncode)}")
    if proc.returncode != 0:
        lines = [l.strip() for l in stderr.splitlines() if l.strip()]
        detail = lines[-1] if lines else f"exit code {proc.returncode}"
        raise ToolError(f"gnuplot failed: {detail}")


def _signal_words(signum: int) -> str:
    if signum == signal.SIGXFSZ:
        return (f"the picture it drew in the temporary folder "
                f"{tempfile.gettempdir()} (TMPDIR) outgrew the limit on a "
                f"file's size (ulimit -f)")
    try:
        name = signal.Signals(signum).name
    except ValueError:
        name = f"signal {signum}"
    return f"it was killed by {name}"


@contextlib.contextmanager
def scratch(prefix: str) -> Iterator[str]:
    """A scratch folder in the temporary folder, removed after use; a file
    that cannot be made or written there (a full disk, a file size limit)
    is one line naming the temporary folder and TMPDIR, which chooses it."""
    try:
        with tempfile.TemporaryDirectory(prefix=prefix) as folder:
            yield folder
    except OSError as e:
        try:
            where, why = tempfile.gettempdir(), e.strerror or str(e)
        except OSError:
            # Python's search found no folder that takes a file: neither
            # TMPDIR's nor /tmp and the others it tries after it.
            where = os.environ.get("TMPDIR") or "/tmp"
            why = "it takes no file, nor do /tmp and /var/tmp"
        raise ToolError(f"cannot write in the temporary folder {where} "
                        f"(TMPDIR): {why}") from None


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
