"""What every tool's command line shares.

One parser class (`Parser`) for every tool: an argument error is one line,
"PROG: MESSAGE (usage: ...)", and exit code 2, never argparse's two-line
usage block.  `tool_main` runs a tool's main: a ToolError or an OSError is
one line on standard error, and a fault of ours is one line too, never a
traceback.

Ctrl-C, SIGTERM (what `timeout` and a shutdown send) and SIGHUP (a closed
terminal or connection) all stop a tool the same way: `tool_main` turns
each into a KeyboardInterrupt (`Interrupted`) raised where the tool is, so
that one path stops the flights, keeps what is finished and removes what
is temporary; then the tool says "interrupted" (by SIGTERM or SIGHUP) and
exits with 128 + the signal's number (130 after Ctrl-C).  Once one is
raised, any further one is ignored, so that nothing cuts the keeping
short.  A signal ignored when the tool starts (nohup) stays ignored.
"""

import argparse
import contextlib
import errno
import math
import os
import signal
import sys
import threading
from typing import (Any, Callable, Iterator, NoReturn, Optional, Sequence,
                    TextIO, cast)

from .pool import Programs, working_for

EXIT_INTERRUPTED = 128 + signal.SIGINT
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class ToolError(Exception):
    """Something the user has to fix; ends the tool with one line."""


class UsageError(ToolError):
    """A command line the tool cannot take."""


class Parser(argparse.ArgumentParser):
    """An ArgumentParser whose errors are a UsageError: one line with the
    usage, shown by `tool_main` with exit code 2."""

    def error(self, message: str) -> NoReturn:
        usage = " ".join(self.format_usage().split())
        usage = usage.removeprefix("usage: ")
        raise UsageError(f"{message} (usage: {usage})")


def finite_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text}")
    return value


def float_range(low: Optional[float] = None, high: Optional[float] = None,
                low_open: bool = False,
                high_open: bool = False) -> Callable[[str], float]:
    """An argparse type: a finite float within the bounds."""
    def check(text: str) -> float:
        value = finite_float(text)
        if low is not None and (value < low or (low_open and value == low)):
            raise argparse.ArgumentTypeError(
                f"{text} must be {'above' if low_open else 'at least'} "
                f"{low:g}")
        if high is not None and (value > high or
                                 (high_open and value == high)):
            raise argparse.ArgumentTypeError(
                f"{text} must be {'below' if high_open else 'at most'} "
                f"{high:g}")
        return value
    check.__name__ = "number"
    return check


def positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text}") \
            from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} must be at least 1")
    return value


def say(line: str) -> None:
    try:
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    except OSError:
        pass


class Interrupted(KeyboardInterrupt):
    """A stop signal, raised where the tool was: a KeyboardInterrupt, so
    that every tool treats SIGTERM and SIGHUP as it treats Ctrl-C."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class _Output:
    """Standard output or error of a tool, whose failures are ignored
    once a stop signal has come: the terminal may be gone then (a
    hang-up) or the reader of a pipe (a Ctrl-C ends `| tee` too), and what
    the tool says must not keep it from keeping what is finished.  A
    terminal that hangs up fails the writes before its SIGHUP arrives:
    those failures are ignored at once."""

    def __init__(self, stream: Any) -> None:
        self.stream = stream
        try:
            self.terminal = stream.isatty()
        except (OSError, ValueError):
            self.terminal = False

    def write(self, text: str) -> int:
        try:
            return self.stream.write(text)
        except OSError as e:
            if not self._forgiven(e):
                raise
            return len(text)

    def flush(self) -> None:
        try:
            self.stream.flush()
        except OSError as e:
            if not self._forgiven(e):
                raise

    def _forgiven(self, error: OSError) -> bool:
        # A call: a stop signal that came with the failure is handled
        # before the answer.
        return _stops.signum is not None or \
            (self.terminal and error.errno == errno.EIO)

    def __getattr__(self, name: str) -> Any:
        return getattr(self.stream, name)


class _Stops:
    """The stop signals' handler while a tool runs.  The first signal
    decides the exit code; it is raised at once, or at the end of the
    `whole` block under way; the ones after it are ignored, by the
    programs started from then on too (gnuplot drawing what is kept), as
    a second Ctrl-C reaches them from the terminal."""

    def __init__(self) -> None:
        self.depth = 0
        self.signum: Optional[int] = None  # the first one received
        self.armed = False    # the next signal is raised
        self.holding = 0      # `whole` blocks under way
        self.pending = False  # a signal came during one
        self.taken: list[int] = []  # the signals handled here

    def handle(self, signum: int, frame: Any) -> None:
        if self.signum is None:
            self.signum = signum
        if not self.armed:
            return
        if self.holding:
            self.pending = True
            return
        self.raise_now()

    def raise_now(self) -> NoReturn:
        assert self.signum is not None
        self.armed = False
        for signum in self.taken:
            signal.signal(signum, signal.SIG_IGN)
        raise Interrupted(self.signum)

    @contextlib.contextmanager
    def installed(self) -> Iterator[None]:
        """The handler in place for the block (main thread only; a nested
        block leaves the outer one's in place)."""
        if self.depth or threading.current_thread() is not \
                threading.main_thread():
            yield
            return
        self.signum, self.armed = None, True
        self.holding, self.pending = 0, False
        before: dict[int, Any] = {}
        for signum in STOP_SIGNALS:
            if signal.getsignal(signum) is not signal.SIG_IGN:
                before[signum] = signal.signal(signum, self.handle)
        self.taken = list(before)
        self.depth += 1
        try:
            yield
        finally:
            self.depth -= 1
            self.armed = False
            self.taken = []
            for taken, handler in before.items():
                # None: a handler set outside Python, which cannot be put
                # back; the default is what such a program started with.
                signal.signal(taken, signal.SIG_DFL if handler is None
                              else handler)


_stops = _Stops()


def stop_words(signum: int) -> str:
    """How a tool says that a signal stopped it."""
    if signum == signal.SIGINT:
        return "interrupted"
    return f"interrupted by {signal.Signals(signum).name}"


def tool_main(prog: str, main: Callable[[Optional[Sequence[str]]], int],
              argv: Optional[Sequence[str]] = None) -> NoReturn:
    """Run main(argv) and exit: one line for every failure, never a
    traceback; after Ctrl-C, SIGTERM or SIGHUP, once every program started
    is stopped, 128 + the signal's number."""
    # Imported here: the report reader is not needed to parse arguments.
    from .report import ReportError
    # Kept to the end: Python's own last flush must not fail either.
    if not isinstance(sys.stdout, _Output):
        sys.stdout = cast(TextIO, _Output(sys.stdout))
    if not isinstance(sys.stderr, _Output):
        sys.stderr = cast(TextIO, _Output(sys.stderr))
    # The tool's programs, its pools' among them.
    programs = Programs()
    with _stops.installed():
        try:
            try:
                with working_for(programs):
                    code = main(argv)
            finally:
                # From here on a signal cannot cut short what is said.
                _stops.armed = False
        except ToolError as e:
            say(f"{prog}: {e}")
            code = 2
        except ReportError as e:
            say(f"{prog}: {e}")
            code = 1
        except KeyboardInterrupt:
            programs.stop()
            signum = _stops.signum or signal.SIGINT
            say(f"{prog}: {stop_words(signum)}")
            code = 128 + signum
        except BrokenPipeError:
            # The reader of our output went away (| head).
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            code = 1
        except OSError as e:
            where = f": {e.filename}" if e.filename else ""
            say(f"{prog}: {e.strerror or e}{where}")
            code = 1
        except Exception as e:  # a fault of ours: still one line
            say(f"{prog}: internal error: {type(e).__name__}: {e}")
            code = 70
    sys.exit(code)


@contextlib.contextmanager
def whole() -> Iterator[None]:
    """A stop signal waits until the block is done, so that a row printed
    is also in the CSV file and the other way round (signals reach the
    main thread only: in another, the block is as any other)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    with _stops.installed():
        _stops.holding += 1
        try:
            yield
        finally:
            _stops.holding -= 1
        if not _stops.holding and _stops.pending and _stops.armed:
            _stops.raise_now()
