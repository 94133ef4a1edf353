"""Flying the program itself, through its dialogue: `--program BIN`.

One flight session (`run_session`): a fresh temporary folder with its own
s1.dat, the program started there with a report file name and all answers
on standard input, so that nothing any other run writes can collide.  The
folder is removed afterwards unless asked to keep it.

A conversation (`Conversation`): one program kept running in console mode,
answered over pipes flight by flight, for the tuner.

Every program started is tracked by `pool.start`, so that Ctrl-C can stop
it.
"""

import decimal
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from typing import IO, Any, Optional, Sequence, Union

from .. import report as ascent_report
from ..errors import ToolError
from ..outputs import remove_quietly
from .places import PROFILE_NAME, read_profile
from .pool import Stopped, forget, start, stopping

REPORT_NAME = "report.txt"
# The program's standard error kept beside its report, where tools/plot
# looks for the code of a run-time error stop.
STDERR_NAME = "ascent-stderr.txt"
# A flight takes a few hundredths of a second; a program silent for this
# long has hung.
SESSION_TIMEOUT = 120.0

def answer(value: Any) -> str:
    """A number as typed to the program so that it reads back exactly the
    same double: the exact decimal value of the double (the program reads
    to extended precision first, so a shortest round-trip text could round
    twice), unless that exceeds the 255 characters it reads."""
    value = float(value)
    if not math.isfinite(value):
        return repr(value)
    exact = format(decimal.Decimal(value), "f")
    return exact if len(exact) <= 255 else repr(value)



@dataclass
class SessionResult:
    report: bytes               # the report file (empty if none was written)
    stderr: bytes
    exit_code: int              # the program's; negative: killed by signal
    timed_out: bool = False
    folder: Optional[str] = None  # kept folder, with plot files
    _flights: Optional[list] = field(default=None, repr=False)

    @property
    def flights(self) -> list:
        if self._flights is None:
            self._flights = ascent_report.parse_report(self.report,
                                                       self.stderr)
        return self._flights

    @property
    def stop(self) -> Optional[ascent_report.RuntimeStop]:
        """(code, last time, last altitude) of a run-time error stop."""
        for flight in reversed(self.flights):
            if flight.stop is not None:
                return flight.stop
        return None

    @property
    def error_code(self) -> Optional[int]:
        return ascent_report.runtime_error(self.stderr)


def _typed(value: Any) -> str:
    # A text goes in as it is, exactly what a user would type by hand.
    return value if isinstance(value, str) else answer(value)


def session_input(flights: Sequence[tuple[Any, Any]],
                  report_name: str = REPORT_NAME) -> bytes:
    """Standard input of a session: the report name, then per flight the
    turn time and its maxa answer(s) (numbers sent exactly, see `answer`;
    texts as they are), then -1 to end."""
    parts = [report_name]
    for turn_time, maxa in flights:
        parts.append(_typed(turn_time))
        for a in (maxa if isinstance(maxa, (list, tuple)) else [maxa]):
            parts.append(_typed(a))
    parts.append("-1")
    return ("\n".join(parts) + "\n").encode("ascii")


def run_session(program: str, flights: Sequence[tuple[Any, Any]],
                profile: Optional[str] = None,
                profile_bytes: Optional[bytes] = None,
                timeout: float = SESSION_TIMEOUT, keep: bool = False,
                tmp_root: Optional[str] = None,
                folder: Optional[str] = None) -> "SessionResult":
    """Fly the (turn time, maxa) pairs in one program process.

    The profile is a path or given as bytes.  keep=True keeps the folder
    (report.txt, the plot files, const_n.pas, s1.dat and, if the program
    wrote any, its standard error as STDERR_NAME) and returns its path
    in result.folder; the caller removes it.  folder: fly in this existing
    folder, which stays, instead of a fresh one (a worker that reuses its
    folder saves making and removing one per flight).  Raises Stopped when
    the pool is being stopped; the program's own failures are in the
    result.
    """
    if profile_bytes is None:
        assert profile is not None, "a profile or its bytes"
        profile_bytes = read_profile(profile)
    fresh = folder is None
    if folder is None:
        folder = tempfile.mkdtemp(prefix="ascent-run-", dir=tmp_root)
    else:
        remove_quietly(os.path.join(folder, REPORT_NAME))  # never an earlier one
    try:
        with open(os.path.join(folder, PROFILE_NAME), "wb") as f:
            f.write(profile_bytes)
        try:
            proc = start([program], cwd=folder, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except OSError as e:
            raise ToolError(f"cannot run {program}: {e.strerror}") from None
        timed_out = False
        try:
            _, err = proc.communicate(session_input(flights), timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            os.killpg(proc.pid, signal.SIGKILL)
            _, err = proc.communicate()
        finally:
            forget(proc)
        if stopping() and proc.returncode < 0:
            raise Stopped()
        try:
            with open(os.path.join(folder, REPORT_NAME), "rb") as f:
                report = f.read()
        except FileNotFoundError:
            report = b""
        if keep and err:
            # Written now, within seconds of the report, as tools/plot
            # expects of a standard error that belongs to it.
            with open(os.path.join(folder, STDERR_NAME), "wb") as f:
                f.write(err)
        return SessionResult(report, err, proc.returncode, timed_out,
                             folder if keep else None)
    finally:
        if fresh and not keep:
            shutil.rmtree(folder, ignore_errors=True)


# ---- a conversation --------------------------------------------------------

# The program writes its report line by line.  Waking up for every line
# would cost the two processes more than the flight itself, so the reader
# sleeps through most of a flight (this share of the one before) and then
# looks at the pipe at this interval, s.
HEADSTART = 0.8
POLL_PAUSE = 0.0002
_PROMPT_FILE = ascent_report.PROMPT_FILE.encode()
_PROMPT_TURN = ascent_report.PROMPT_TURN.encode()
_PROMPT_MAXA = ascent_report.PROMPT_MAXA.encode()


@dataclass
class Said:
    """What one flight of a conversation printed."""
    report: bytes        # console report text, the angle prompt taken out
    asked_angle: bool    # the program got as far as the angle prompt
    ended: bool          # the program ended during the flight
    code: int = 0        # then: its run-time error code, -N for signal N

    @property
    def flight(self) -> Optional[ascent_report.Flight]:
        flights = ascent_report.parse_report(self.report)
        return flights[-1] if flights else None


class Conversation:
    """One program kept running in console mode (empty report file name) in
    a folder that holds its s1.dat, answered over pipes flight by flight.

    Flights with the same turn time in one process share the program's
    tuning history, so its recommended angle is a secant step over all of
    them.  Prompts and report share standard output and every line arrives
    as soon as it is written.
    """

    def __init__(self, program: str, folder: str, serial: int = 1,
                 timeout: float = SESSION_TIMEOUT) -> None:
        self.timeout = timeout
        self.err_path = os.path.join(folder, f"stderr-{serial}.txt")
        try:
            with open(self.err_path, "wb") as err:
                self.proc = start([program], cwd=folder,
                                  stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=err)
        except OSError as e:
            raise ToolError(f"cannot run {program}: {e.strerror}") from None
        assert self.proc.stdin is not None and self.proc.stdout is not None
        self.stdin: IO[bytes] = self.proc.stdin
        self.stdout: IO[bytes] = self.proc.stdout
        self.fd = self.stdout.fileno()
        try:  # room for a whole flight's report while the reader sleeps
            import fcntl
            fcntl.fcntl(self.fd, fcntl.F_SETPIPE_SZ, 1 << 20)
        except (ImportError, AttributeError, OSError):
            pass
        self.buf = bytearray()
        self.alive = True
        self.fresh = True       # no flight flown yet
        self.flight_time = 0.0  # how long the last flight took, s
        _, ok = self._read_until(_PROMPT_FILE)
        if ok:
            self._send("")
            _, ok = self._read_until(_PROMPT_TURN)
        if not ok:
            self._finish()
            raise ToolError(f"{program} did not start its dialogue "
                            f"(exit code {self.proc.returncode})")

    def _send(self, text: str) -> None:
        self.stdin.write(text.encode() + b"\n")
        self.stdin.flush()

    def _read_until(self, prompt: bytes,
                    expect: float = 0.0) -> tuple[bytes, bool]:
        """Text up to a waiting prompt, and whether the prompt came (the
        prompts end without a line end, so read whatever is there).  Sleeps
        through most of the expected time first."""
        import select
        deadline = time.monotonic() + self.timeout
        time.sleep(expect)
        while not self.buf.endswith(prompt):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                self._kill()
                raise ToolError(f"the program did not come back to a prompt "
                                f"within {self.timeout:.0f} s and was "
                                f"stopped")
            data = os.read(self.fd, 1 << 20)
            if not data:
                text = bytes(self.buf)
                self.buf.clear()
                return text, False
            self.buf += data
            if not self.buf.endswith(prompt):
                time.sleep(POLL_PAUSE)
        text = bytes(self.buf[:-len(prompt)])
        self.buf.clear()
        return text, True

    def _kill(self) -> None:
        self.alive = False
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.communicate()
        forget(self.proc)

    def _finish(self) -> int:
        """The program has closed its output: its run-time error code, or
        its exit code (-N: killed by signal N)."""
        self.alive = False
        self.stdin.close()
        self.stdout.close()
        code = self.proc.wait()
        forget(self.proc)
        if stopping() and code < 0:
            raise Stopped()
        with open(self.err_path, "rb") as err:
            error = ascent_report.runtime_error(err.read())
        return error if error is not None and code > 0 else code

    def fly(self, turn_time: Union[float, str],
            maxa: Union[float, str]) -> Said:
        """Both answers go in at once, as a scripted session types them: the
        program reads the angle when it asks for it.  So there is one wait
        per flight, for the next turn-time prompt.  Answers are texts typed
        as they are, or numbers (sent exactly, see `answer`)."""
        self.fresh = False
        started = time.monotonic()
        texts = [a if isinstance(a, str) else answer(a)
                 for a in (turn_time, maxa)]
        self._send("\n".join(texts))
        text, ok = self._read_until(_PROMPT_TURN,
                                    HEADSTART * self.flight_time)
        self.flight_time = time.monotonic() - started
        booster, prompt, rest = text.partition(_PROMPT_MAXA)
        # The prompt shares its line with the first telemetry line after it.
        said = Said(booster + rest, bool(prompt), not ok)
        if not ok:
            said.code = self._finish()
        return said

    def close(self) -> None:
        if self.alive:
            self.alive = False
            try:
                self._send("-1")
                self.proc.communicate(timeout=self.timeout)
            except (OSError, subprocess.TimeoutExpired):
                self._kill()
            forget(self.proc)
