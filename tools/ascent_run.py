"""Running the ascent program, and the conventions every tool shares.

Finding the program and the shipped profile (`default_program`,
`default_profile`):

- in the source tree (this file in SRC/tools): SRC/build/ascent and
  SRC/data/s1.dat;
- installed under a prefix P: the launchers in P/bin (ascent-tune,
  ascent-plot, ascent-export, ascent-campaign, next to P/bin/ascent), these
  modules in P/share/ascent/tools, the profile in P/share/ascent/s1.dat.
  A launcher finds the modules either beside itself (source tree) or in
  ../share/ascent/tools (installed), see `tools/tune`.

One flight session (`run_session`): a fresh temporary folder with its own
s1.dat, the program started there with a report file name and all answers
on standard input, so that nothing any other run writes can collide.  The
folder is removed afterwards unless asked to keep it.

A pool (`Pool`) runs independent jobs in threads (the work is in the child
programs), delivers results in submission order as soon as every earlier
one is in, and on Ctrl-C kills the running programs' process groups and
keeps the finished results.  Children start in their own session, so the
terminal's Ctrl-C reaches only the tool, which decides what to stop.

Output files (`check_output`, `write_output`, `CsvOutput`): written to a
temporary file in the same folder and renamed into place.  An existing file
is replaced only when a tool of this family wrote it, recognised by a
marker: CSV and text files begin with "# ascent-"; PNG files carry a tEXt
chunk "Software" = "ascent-..."; SVG files a comment "<!-- ascent-... -->"
after the XML declaration; PDF files end with a comment line "%ascent-...".
Any other existing file is refused with one line telling to remove it or
choose another name.  Every output is checked before the first flight
(`check_outputs`), writing into its folder included, and every error names
the user's path, never the temporary file.  Files get the mode of any file
the user makes: 0666 less the umask.

CSV files: the first line is "# ascent-TOOL: ARGUMENTS" (the command line,
shell-quoted) followed by "; key=value" items the tool adds (for instance
seed and profile_sha256); the second line is the header, every column name
carrying its unit ("perigee_km"); inputs are written with repr() so that a
flight can be flown again exactly.

Every tool's main goes through `tool_main`: a ToolError or an OSError is
one line on standard error, Ctrl-C prints "interrupted" and exits 130.
"""

import argparse
import concurrent.futures
import contextlib
import decimal
import math
import os
import queue
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from dataclasses import dataclass, field
from typing import Optional

import ascent_report

TOOLS_DIR = os.path.dirname(os.path.realpath(__file__))
PROFILE_NAME = "s1.dat"
REPORT_NAME = "report.txt"
# The program's standard error kept beside its report, where tools/plot
# looks for the code of a run-time error stop.
STDERR_NAME = "ascent-stderr.txt"
# A flight takes a few hundredths of a second; a program silent for this
# long has hung.
SESSION_TIMEOUT = 120.0
EXIT_INTERRUPTED = 130


class ToolError(Exception):
    """Something the user has to fix; ends the tool with one line."""


# ---- where things are ----------------------------------------------------

def _source_root():
    root = os.path.dirname(TOOLS_DIR)
    if os.path.isfile(os.path.join(root, "CMakeLists.txt")) and \
            os.path.isdir(os.path.join(root, "src")):
        return root
    return None


def _install_share():
    """P/share/ascent when these modules live in P/share/ascent/tools."""
    share = os.path.dirname(TOOLS_DIR)
    if os.path.basename(TOOLS_DIR) == "tools" and \
            os.path.basename(share) == "ascent":
        return share
    return None


def default_program():
    root = _source_root()
    if root is not None:
        return os.path.join(root, "build", "ascent")
    share = _install_share()
    if share is not None:
        prefix = os.path.dirname(os.path.dirname(share))
        return os.path.join(prefix, "bin", "ascent")
    return shutil.which("ascent") or "ascent"


def default_profile():
    root = _source_root()
    if root is not None:
        return os.path.join(root, "data", PROFILE_NAME)
    share = _install_share()
    if share is not None:
        return os.path.join(share, PROFILE_NAME)
    return PROFILE_NAME


def check_program(path):
    """The program path, checked; one-line error otherwise."""
    path = str(path)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        hint = (" (build it: cmake -S . -B build && cmake --build build)"
                if _source_root() else "")
        raise ToolError(f"program not found: {path}{hint}")
    return path


def read_profile(path):
    """The bytes of a thrust profile; one-line error otherwise."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        raise ToolError(f"thrust profile not found: {path}") from None
    except OSError as e:
        raise ToolError(f"cannot read thrust profile {path}: "
                        f"{e.strerror}") from None


# ---- answers -------------------------------------------------------------

def answer(value):
    """A number as typed to the program so that it reads back exactly the
    same double: the exact decimal value of the double (the program reads
    to extended precision first, so a shortest round-trip text could round
    twice), unless that exceeds the 255 characters it reads."""
    value = float(value)
    if not math.isfinite(value):
        return repr(value)
    exact = format(decimal.Decimal(value), "f")
    return exact if len(exact) <= 255 else repr(value)


# ---- child processes -------------------------------------------------------

_live = set()
_live_lock = threading.Lock()
_stopping = threading.Event()


class Stopped(Exception):
    """The run was stopped by an interruption."""


def start(argv, **kwargs):
    """Popen in a session of its own, tracked so that `stop_all` can end it.
    A program named by a relative path is found from here, not from the
    child's working folder; a bare name too when it is a file here, as
    `check_program` found it, rather than on PATH."""
    if os.sep in argv[0] or os.path.isfile(argv[0]):
        argv = [os.path.abspath(argv[0])] + list(argv[1:])
    with _live_lock:
        if _stopping.is_set():
            raise Stopped()
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        _live.add(proc)
    return proc


def forget(proc):
    with _live_lock:
        _live.discard(proc)


def stop_all():
    """Kill every tracked program's process group; no new ones start."""
    with _live_lock:
        _stopping.set()
        procs = list(_live)
    for proc in procs:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def stopping():
    return _stopping.is_set()


@dataclass
class SessionResult:
    report: bytes               # the report file (empty if none was written)
    stderr: bytes
    exit_code: int              # the program's; negative: killed by signal
    timed_out: bool = False
    folder: Optional[str] = None  # kept folder, with plot files
    _flights: Optional[list] = field(default=None, repr=False)

    @property
    def flights(self):
        if self._flights is None:
            self._flights = ascent_report.parse_report(self.report,
                                                       self.stderr)
        return self._flights

    @property
    def stop(self):
        """(code, last time, last altitude) of a run-time error stop."""
        for flight in reversed(self.flights):
            if flight.stop is not None:
                return flight.stop
        return None

    @property
    def error_code(self):
        return ascent_report.runtime_error(self.stderr)


def _typed(value):
    # A text goes in as it is, exactly what a user would type by hand.
    return value if isinstance(value, str) else answer(value)


def session_input(flights, report_name=REPORT_NAME):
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


def run_session(program, flights, profile=None, profile_bytes=None,
                timeout=SESSION_TIMEOUT, keep=False, tmp_root=None,
                folder=None):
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
        profile_bytes = read_profile(profile)
    fresh = folder is None
    if fresh:
        folder = tempfile.mkdtemp(prefix="ascent-run-", dir=tmp_root)
    else:
        _remove(os.path.join(folder, REPORT_NAME))  # never an earlier one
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
    def flight(self):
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

    def __init__(self, program, folder, serial=1, timeout=SESSION_TIMEOUT):
        self.timeout = timeout
        self.err_path = os.path.join(folder, f"stderr-{serial}.txt")
        try:
            with open(self.err_path, "wb") as err:
                self.proc = start([program], cwd=folder,
                                  stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=err)
        except OSError as e:
            raise ToolError(f"cannot run {program}: {e.strerror}") from None
        self.fd = self.proc.stdout.fileno()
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

    def _send(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def _read_until(self, prompt, expect=0.0):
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

    def _kill(self):
        self.alive = False
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.communicate()
        forget(self.proc)

    def _finish(self):
        """The program has closed its output: its run-time error code, or
        its exit code (-N: killed by signal N)."""
        self.alive = False
        self.proc.stdin.close()
        self.proc.stdout.close()
        code = self.proc.wait()
        forget(self.proc)
        if stopping() and code < 0:
            raise Stopped()
        with open(self.err_path, "rb") as err:
            error = ascent_report.runtime_error(err.read())
        return error if error is not None and code > 0 else code

    def fly(self, turn_time, maxa):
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

    def close(self):
        if self.alive:
            self.alive = False
            try:
                self._send("-1")
                self.proc.communicate(timeout=self.timeout)
            except (OSError, subprocess.TimeoutExpired):
                self._kill()
            forget(self.proc)


# ---- the pool --------------------------------------------------------------

def default_jobs():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class Pool:
    """Runs fn(task) for every task with `jobs` workers (threads, each
    driving its own program processes).

    `run` yields (index, result) in submission order, each as soon as it
    and all before it are done, so the output never depends on the number
    of jobs or on scheduling.  progress(done, failures, total, seconds_left)
    is called after completions; failed(result) tells what counts as a
    failure.  A job's exception is raised when its turn comes, after the
    other jobs are stopped.

    Ctrl-C: the KeyboardInterrupt reaches the caller (inside or outside
    the loop over `run`); the caller then calls `stop()`, which kills the
    running programs' process groups, waits for the workers and returns
    [(index, result)] of the jobs that finished but were not delivered,
    in index order; the caller prints what it keeps, "interrupted", and
    exits with EXIT_INTERRUPTED.
    """

    def __init__(self, jobs=None, progress=None, failed=None):
        self.jobs = jobs or default_jobs()
        self.progress = progress
        self.failed = failed or (lambda result: False)
        self._executor = None
        self._futures = {}
        self._next = 0
        self._leftovers = None

    def run(self, fn, tasks):
        _stopping.clear()
        self._leftovers = None
        tasks = list(tasks)
        total = len(tasks)
        self._executor = concurrent.futures.ThreadPoolExecutor(self.jobs)
        # Jobs report their own completion: waiting on every pending job at
        # each completion would cost a long run time in the square of its
        # length.
        completions = queue.SimpleQueue()
        self._futures = {}
        for i, task in enumerate(tasks):
            fut = self._executor.submit(fn, task)
            self._futures[fut] = i
            fut.add_done_callback(completions.put)
        self._next = 0
        done = {}
        failures = 0
        started = time.monotonic()
        try:
            pending = total
            while pending or done:
                finished = []
                try:
                    finished.append(completions.get(timeout=0.5))
                    while True:
                        finished.append(completions.get_nowait())
                except queue.Empty:
                    pass
                for fut in finished:
                    pending -= 1
                    done[self._futures[fut]] = fut
                    if fut.exception() is None and self.failed(fut.result()):
                        failures += 1
                if finished and self.progress:
                    n = total - pending
                    elapsed = time.monotonic() - started
                    self.progress(n, failures, total,
                                  elapsed / n * (total - n))
                while self._next in done:
                    fut = done.pop(self._next)
                    # Delivered results are the caller's; holding them
                    # would keep every report of a long run in memory.
                    del self._futures[fut]
                    if fut.exception() is not None:
                        raise fut.exception()
                    self._next += 1
                    yield self._next - 1, fut.result()
                if not pending and not done:
                    break
        except KeyboardInterrupt:
            self.stop()
            raise
        finally:
            if any(not f.done() for f in self._futures):
                self.stop()
            self._executor.shutdown(wait=True)

    def stop(self):
        """Stop everything; the finished results not yet delivered."""
        if self._leftovers is None:
            stop_all()
            if self._executor is not None:
                self._executor.shutdown(wait=True, cancel_futures=True)
            self._leftovers = sorted(
                (i, f.result()) for f, i in self._futures.items()
                if i >= self._next and f.done() and not f.cancelled()
                and f.exception() is None)
        return self._leftovers


class ProgressLine:
    """A progress line on standard error, only when it is a terminal."""

    def __init__(self, what="flights", stream=None):
        self.what = what
        self.stream = stream or sys.stderr
        self.active = self.stream.isatty()
        self.shown = False

    def __call__(self, done, failures, total, seconds_left):
        if not self.active:
            return
        left = "" if seconds_left is None else \
            f", about {_duration(seconds_left)} left"
        failed = f", {failures} failed" if failures else ""
        self.stream.write(f"\r{done}/{total} {self.what}{failed}{left}\x1b[K")
        self.stream.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False


def _duration(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    return f"{seconds // 60} min {seconds % 60:02d} s"


# ---- gnuplot ---------------------------------------------------------------

def find_gnuplot():
    exe = shutil.which("gnuplot")
    if exe is None:
        raise ToolError("gnuplot not found; install the package gnuplot-nox")
    return exe


def gnuplot_terminals(exe=None):
    exe = exe or find_gnuplot()
    try:
        probe = subprocess.run([exe, "-e", "print GPVAL_TERMINALS"],
                               capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as e:
        raise ToolError(f"cannot run gnuplot: {e}") from None
    return (probe.stdout + probe.stderr).split()


def run_gnuplot(script, exe=None, timeout=300):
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


def gnuplot_string(text):
    """A gnuplot single-quoted string."""
    return "'" + str(text).replace("'", "''") + "'"


def tick_step(lo, hi, pixels, label_px, gap=16):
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


# ---- arguments ---------------------------------------------------------------

def finite_float(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text}")
    return value


def float_range(low=None, high=None, low_open=False, high_open=False):
    """An argparse type: a finite float within the bounds."""
    def check(text):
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


def positive_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text}") \
            from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} must be at least 1")
    return value


def tool_main(prog, main, argv=None):
    """Run main(argv) and exit: one line for every failure, never a
    traceback; 130 after Ctrl-C."""
    try:
        code = main(argv)
    except ToolError as e:
        _say(f"{prog}: {e}")
        code = 2
    except ascent_report.ReportError as e:
        _say(f"{prog}: {e}")
        code = 1
    except KeyboardInterrupt:
        stop_all()
        _say(f"{prog}: interrupted")
        code = EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader of our output went away (| head).
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        code = 1
    except OSError as e:
        where = f": {e.filename}" if e.filename else ""
        _say(f"{prog}: {e.strerror or e}{where}")
        code = 1
    except Exception as e:  # a fault of ours: still one line
        _say(f"{prog}: internal error: {type(e).__name__}: {e}")
        code = 70
    sys.exit(code)


def _say(line):
    try:
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    except OSError:
        pass


# ---- output files --------------------------------------------------------------

MARKER = "ascent-"
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _kind(path):
    return os.path.splitext(str(path))[1].lower()


def is_ours(path):
    """An existing file that a tool of this family wrote."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
            if _kind(path) == ".pdf":
                f.seek(max(0, os.path.getsize(path) - 256))
                tail = f.read()
    except OSError:
        return False
    kind = _kind(path)
    if kind == ".png":
        return head.startswith(_PNG_SIGNATURE) and \
            b"tEXtSoftware\0" + MARKER.encode() in head
    if kind in (".svg", ".html"):
        return b"<!-- " + MARKER.encode() in head
    if kind == ".pdf":
        return head.startswith(b"%PDF") and b"\n%" + MARKER.encode() in tail
    return head.startswith(b"# " + MARKER.encode())


def check_output(path, option=None):
    """Before any work: may the tool write this file?  One-line error,
    naming the path as the user gave it (after the option, if any), if its
    folder is missing or cannot be written into, or it is a file of the
    user's.  Writing into the folder is tried: permissions, a read-only
    file system or a full quota show only then."""
    path = str(path)
    name = f"{option} {path}" if option else path
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise ToolError(f"cannot write {name}: no folder {folder}")
    if os.path.isdir(path):
        raise ToolError(f"cannot write {name}: it is a folder")
    if os.path.lexists(path) and not is_ours(path):
        raise ToolError(f"{name} exists and was not written by an ascent "
                        f"tool; remove it or choose another name")
    try:
        fd, probe = tempfile.mkstemp(prefix="." + os.path.basename(path)
                                     + ".", dir=folder)
        os.close(fd)
        os.remove(probe)
    except OSError as e:
        raise ToolError(f"cannot write {name}: no file can be made in "
                        f"{folder} ({e.strerror})") from None
    return path


def check_outputs(outputs):
    """Every output of a run, checked before the first flight: a list of
    (option, path) pairs, None paths skipped.  Two options naming the same
    file are refused too."""
    seen = {}
    for option, path in outputs:
        if path is None:
            continue
        check_output(path, option)
        where = os.path.realpath(path)
        if where in seen:
            raise ToolError(f"{seen[where]} and {option} name the same "
                            f"file {path}")
        seen[where] = option


def _umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


# What a file or folder the user makes gets: 0666 or 0777 less the umask.
# Read once, at start-up, before any thread could create a file while the
# umask is being read.
_UMASK = _umask()
FILE_MODE = 0o666 & ~_UMASK
FOLDER_MODE = 0o777 & ~_UMASK


def _temporary_beside(path):
    """A file descriptor and name of a new file in path's folder, with the
    mode a file the user makes there would have; an error names path."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".",
                                   dir=folder)
    except OSError as e:
        raise ToolError(f"cannot write {path}: {e.strerror}") from None
    os.fchmod(fd, FILE_MODE)
    return fd, tmp


def mark(data, path, tool):
    """The file's bytes with the marker of the family for its kind."""
    tag = (MARKER + tool.removeprefix(MARKER)).encode()
    kind = _kind(path)
    if kind == ".png":
        if not data.startswith(_PNG_SIGNATURE):
            raise ToolError(f"{path}: not a PNG picture")
        body = b"Software\0" + tag
        chunk = (len(body).to_bytes(4, "big") + b"tEXt" + body
                 + zlib.crc32(b"tEXt" + body).to_bytes(4, "big"))
        ihdr_end = 8 + 8 + int.from_bytes(data[8:12], "big") + 4
        return data[:ihdr_end] + chunk + data[ihdr_end:]
    if kind == ".svg":
        comment = b"<!-- " + tag + b" -->\n"
        if data.startswith(b"<?xml"):
            end = data.index(b"?>") + 2
            return data[:end] + b"\n" + comment + data[end:].lstrip(b"\r\n")
        return comment + data
    if kind == ".pdf":
        return data + (b"" if data.endswith(b"\n") else b"\n") + b"%" + tag \
            + b"\n"
    if kind == ".html":
        # After the doctype, which must come first.
        end = data.index(b">") + 1 if data.startswith(b"<!DOCTYPE") else 0
        return data[:end] + b"\n<!-- " + tag + b" -->" + data[end:]
    if data.startswith(b"# " + MARKER.encode()):
        return data
    return b"# " + tag + b"\n" + data


def write_output(path, data, tool):
    """Write bytes (marked for their kind) to path through a temporary file
    and a rename; checks the path first."""
    check_output(path)
    data = mark(data, path, tool)
    fd, tmp = _temporary_beside(path)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except OSError as e:
        _remove(tmp)
        raise ToolError(f"cannot write {path}: {e.strerror}") from None
    except BaseException:
        _remove(tmp)
        raise
    return path


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


def csv_comment(tool, argv, **items):
    """The first line of a CSV file: tool, arguments, key=value items."""
    line = f"# {MARKER}{tool.removeprefix(MARKER)}: {shlex.join(argv)}"
    for key, value in items.items():
        line += f"; {key}={value}"
    return line


def csv_number(value):
    """A number as written in CSV: repr precision, empty for None."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    return repr(float(value))


class CsvOutput:
    """A CSV file written row by row to a temporary file beside the target
    and renamed into place when closed, also after Ctrl-C or a failure, so
    the rows finished so far are kept.  Use as a context manager."""

    def __init__(self, path, tool, argv, columns, **items):
        import csv
        self.path = check_output(path)
        fd, self.tmp = _temporary_beside(self.path)
        self.file = os.fdopen(fd, "w", newline="", encoding="utf-8")
        self.writer = csv.writer(self.file, lineterminator="\n")
        with self._naming_path():
            self.file.write(csv_comment(tool, argv, **items) + "\n")
            self.writer.writerow(columns)
            self.file.flush()

    @contextlib.contextmanager
    def _naming_path(self):
        # The temporary file's name would mean nothing to the user.
        try:
            yield
        except OSError as e:
            raise ToolError(f"cannot write {self.path}: {e.strerror}") \
                from None

    def row(self, values):
        with self._naming_path():
            self.writer.writerow([v if isinstance(v, str) else csv_number(v)
                                  for v in values])
            self.file.flush()

    def close(self):
        if self.file is None:
            return
        file, self.file = self.file, None
        with self._naming_path():
            try:
                file.close()
                os.replace(self.tmp, self.path)
            except BaseException:
                _remove(self.tmp)
                raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
