"""What every command shares.

One parser class (`Parser`) for every command: an argument error is one
line, "PROG: MESSAGE (usage: ...)", and exit code 2, never argparse's
two-line usage block.  `tool_main` runs a command's main: a ToolError or an
OSError is one line on standard error, and a fault of ours is one line too,
never a traceback.

Every output a command names is claimed for its run (ascent.outputs).

Ctrl-C, SIGTERM and SIGHUP stop a command the same way (see ascent.stops):
`tool_main` has each raised as a KeyboardInterrupt where the command is;
once every program started is stopped the command says "interrupted" (by
SIGTERM or SIGHUP) and exits with 128 + the signal's number (130 after
Ctrl-C).
"""

import argparse
import errno
import math
import os
import signal
import sys
from typing import (Any, Callable, Mapping, NoReturn, Optional, Sequence,
                    TextIO, cast)

from .. import outputs
from ..errors import ArgumentError, ToolError
from ..program.pool import MAX_JOBS, Programs, working_for
from ..report import ReportError
from ..stops import STOPS, stop_words

EXIT_INTERRUPTED = 128 + signal.SIGINT


class UsageError(ToolError):
    """A command line the tool cannot take."""


class Parser(argparse.ArgumentParser):
    """An ArgumentParser whose errors are a UsageError: one line with the
    usage, shown by `tool_main` with exit code 2."""

    def error(self, message: str) -> NoReturn:
        usage = " ".join(self.format_usage().split())
        usage = usage.removeprefix("usage: ")
        raise UsageError(f"{message} (usage: {usage})")

    def parse_known_args(self, args: Optional[Sequence[str]] = None,
                         namespace: Optional[argparse.Namespace] = None
                         ) -> tuple[argparse.Namespace, list[str]]:
        # argparse names a missing argument before an unknown option, so
        # that "plot --bogus" would say that REPORT is required: the option
        # is what is wrong.
        argv = sys.argv[1:] if args is None else list(args)
        try:
            return super().parse_known_args(argv, namespace)
        except UsageError:
            unknown = self._unknown_option(argv)
            if unknown is None:
                raise
            self.error(f"unrecognized arguments: {unknown}")

    def _unknown_option(self, argv: Sequence[str]) -> Optional[str]:
        """The first argument that looks like an option of this parser and
        is none, up to "--" or, before a subcommand, up to the command."""
        known = self._option_string_actions
        commands = any(isinstance(a, argparse._SubParsersAction)
                       for a in self._actions)
        for arg in argv:
            if arg == "--" or (commands and not arg.startswith("-")):
                return None
            if not arg.startswith("-") or arg == "-" or \
                    self._negative_number_matcher.match(arg):
                continue
            name = arg.split("=", 1)[0]
            if name in known or arg[:2] in known or (
                    name.startswith("--") and self.allow_abbrev and
                    any(o.startswith(name) for o in known)):
                continue
            return arg
        return None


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


def jobs(text: str) -> int:
    """--jobs N: 1 to pool.MAX_JOBS."""
    value = positive_int(text)
    if value > MAX_JOBS:
        raise argparse.ArgumentTypeError(f"{text} is more than {MAX_JOBS}")
    return value


class _Names(dict[str, str]):
    """A command's option of each keyword argument, the argument's own
    name for one the command has none of."""

    def __missing__(self, name: str) -> str:
        return name


def in_words(e: ToolError, options: Mapping[str, str]) -> ToolError:
    """A library's error as a command says it: an ArgumentError with
    each keyword argument named by its option (options: argument ->
    option), any other error as it is."""
    if isinstance(e, ArgumentError):
        return ToolError(e.words.format_map(_Names(options)))
    return e


def say(line: str) -> None:
    try:
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    except OSError:
        pass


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
        return STOPS.signum is not None or \
            (self.terminal and error.errno == errno.EIO)

    def __getattr__(self, name: str) -> Any:
        return getattr(self.stream, name)


def tool_main(prog: str, main: Callable[[Optional[Sequence[str]]], int],
              argv: Optional[Sequence[str]] = None) -> NoReturn:
    """Run main(argv) and exit: one line for every failure, never a
    traceback; after Ctrl-C, SIGTERM or SIGHUP, once every program started
    is stopped, 128 + the signal's number."""
    # Kept to the end: Python's own last flush must not fail either.
    if not isinstance(sys.stdout, _Output):
        sys.stdout = cast(TextIO, _Output(sys.stdout))
    if not isinstance(sys.stderr, _Output):
        sys.stderr = cast(TextIO, _Output(sys.stderr))
    # The tool's programs, its pools' among them.
    programs = Programs()
    with STOPS.installed():
        try:
            try:
                # Every output named is claimed for the run, and what
                # the run did not write is let go at its end.
                with working_for(programs), outputs.claiming():
                    code = main(argv)
            finally:
                # From here on a signal cannot cut short what is said.
                STOPS.armed = False
        except ToolError as e:
            say(f"{prog}: {e}")
            code = 2
        except ReportError as e:
            say(f"{prog}: {e}")
            code = 1
        except KeyboardInterrupt:
            programs.stop()
            signum = STOPS.signum or signal.SIGINT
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
