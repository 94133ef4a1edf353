"""What every tool's command line shares.

One parser class (`Parser`) for every tool: an argument error is one line,
"PROG: MESSAGE (usage: ...)", and exit code 2, never argparse's two-line
usage block.  `tool_main` runs a tool's main: a ToolError or an OSError is
one line on standard error, Ctrl-C prints "interrupted" and exits 130, and
a fault of ours is one line too, never a traceback.
"""

import argparse
import contextlib
import math
import os
import signal
import sys
from typing import Any, Callable, Iterator, NoReturn, Optional, Sequence

from .pool import stop_all

EXIT_INTERRUPTED = 130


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


def tool_main(prog: str, main: Callable[[Optional[Sequence[str]]], int],
              argv: Optional[Sequence[str]] = None) -> NoReturn:
    """Run main(argv) and exit: one line for every failure, never a
    traceback; 130 after Ctrl-C, once every program started is stopped."""
    # Imported here: the report reader is not needed to parse arguments.
    from .report import ReportError
    try:
        code = main(argv)
    except ToolError as e:
        say(f"{prog}: {e}")
        code = 2
    except ReportError as e:
        say(f"{prog}: {e}")
        code = 1
    except KeyboardInterrupt:
        stop_all()
        say(f"{prog}: interrupted")
        code = EXIT_INTERRUPTED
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
    """Ctrl-C waits until the block is done, so that a row printed is also
    in the CSV file and the other way round (main thread only)."""
    caught = []

    def hold(*_: Any) -> None:
        caught.append(True)

    before = signal.signal(signal.SIGINT, hold)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, before)
        if caught:
            raise KeyboardInterrupt
