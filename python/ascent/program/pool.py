"""Stopping work, and a pool of jobs whose results come in order.

Every program a tool starts is tracked (`start`, `forget`) by the
`Programs` it works for: the pool whose job starts it, or the tool's own
(`ascent.cli.common.tool_main`), so that on Ctrl-C `stop_all` can kill
their process groups; no new one starts after that, and in-process work asks
`stopping()` before each flight.  Each pool has its own: stopping one
leaves another pool in the same process running, while stopping the tool
stops every pool it holds.  Children start in their own session, so the
terminal's Ctrl-C reaches only the tool, which decides what to stop.

A pool (`Pool`) runs independent jobs in threads (the work is in the child
programs, or in flights that let go of the GIL), delivers results in
submission order as soon as every earlier one is in (the tools' one
in-order runner, `inorder.py`, on `Workers`), and on Ctrl-C stops the
running work and keeps the finished results.

Ctrl-C stands here for any stop signal: SIGTERM and SIGHUP reach a tool
as a KeyboardInterrupt too (see ascent.stops), and a closed terminal's
SIGHUP, like its Ctrl-C, reaches only the tool.
"""

import concurrent.futures
import contextlib
import contextvars
import os
import signal
import subprocess
import sys
import threading
import time
from typing import Any, Callable, Iterable, Iterator, Optional, TextIO

from .inorder import InOrder

# ---- stopping --------------------------------------------------------------

class Stopped(Exception):
    """The run was stopped by an interruption."""


class Programs:
    """The programs started for one piece of work (a pool's run, a tool),
    and whether it is stopping; the pools run inside it are its parts, and
    stop with it."""

    def __init__(self, within: Optional["Programs"] = None) -> None:
        self._live: set[subprocess.Popen] = set()
        self._parts: set["Programs"] = set()
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._within = within
        if within is not None:
            within._join(self)

    def _join(self, part: "Programs") -> None:
        with self._lock:
            self._parts.add(part)
            stopped = self._stopping.is_set()
        if stopped:
            part.stop()

    def leave(self) -> None:
        """No longer a part of the work it was started within."""
        if self._within is not None:
            with self._within._lock:
                self._within._parts.discard(self)

    def start(self, argv: list[str], **kwargs: Any) -> subprocess.Popen:
        if os.sep in argv[0] or os.path.isfile(argv[0]):
            argv = [os.path.abspath(argv[0])] + list(argv[1:])
        with self._lock:
            if self._stopping.is_set():
                raise Stopped()
            proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
            self._live.add(proc)
        return proc

    def forget(self, proc: subprocess.Popen) -> None:
        with self._lock:
            self._live.discard(proc)

    def stop(self) -> None:
        """Kill every tracked program's process group, its parts' too; no
        new ones start."""
        with self._lock:
            self._stopping.set()
            procs = list(self._live)
            parts = list(self._parts)
        for proc in procs:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        for part in parts:
            part.stop()

    def stopping(self) -> bool:
        return self._stopping.is_set()


# The work the calling code does: a thread of a pool runs its jobs for the
# pool's Programs, the tool's main thread for the tool's.
_working_for: contextvars.ContextVar[Optional[Programs]] = \
    contextvars.ContextVar("working_for", default=None)


@contextlib.contextmanager
def working_for(programs: Programs) -> Iterator[Programs]:
    """Programs started in the block are tracked by `programs`."""
    token = _working_for.set(programs)
    try:
        yield programs
    finally:
        _working_for.reset(token)


def start(argv: list[str], **kwargs: Any) -> subprocess.Popen:
    """Popen in a session of its own, tracked by the work under way so that
    `stop_all` can end it (untracked outside any).  A program named by a
    relative path is found from here, not from the child's working folder;
    a bare name too when it is a file here, as `check_program` found it,
    rather than on PATH."""
    programs = _working_for.get()
    if programs is None:
        return Programs().start(argv, **kwargs)
    return programs.start(argv, **kwargs)


def forget(proc: subprocess.Popen) -> None:
    programs = _working_for.get()
    if programs is not None:
        programs.forget(proc)


def stop_all() -> None:
    """Kill every program of the work under way, its pools' too; no new
    ones start."""
    programs = _working_for.get()
    if programs is not None:
        programs.stop()


def stopping() -> bool:
    """Whether the work under way (a pool's job: its pool's) is stopping."""
    programs = _working_for.get()
    return programs is not None and programs.stopping()


# ---- the pool --------------------------------------------------------------

# Threads of a pool, at most: more than any machine's cores, and few
# enough that a pool never starts one thread a flight.
MAX_JOBS = 1024


def default_jobs() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class Pool:
    """Runs fn(task) for every task with `jobs` workers: threads, each
    driving its own program processes or flying in-process (a flight lets
    go of the GIL).

    `run` yields (index, result) in submission order, each as soon as it
    and all before it are done, so the output never depends on the number
    of jobs or on scheduling.  progress(done, failures, total, seconds_left)
    is called after completions; failed(result) tells what counts as a
    failure.  A job's exception is raised when its turn comes, after the
    other jobs are stopped.

    Ctrl-C: the KeyboardInterrupt reaches the caller (inside or outside
    the loop over `run`); the caller then calls `stop()`, which kills the
    running programs' process groups (a flight in-process ends on its own
    within milliseconds, and jobs ask `stopping()` before the next one),
    waits for the workers and returns
    [(index, result)] of the jobs that finished but were not delivered,
    in index order; the caller prints what it keeps, "interrupted", and
    exits with EXIT_INTERRUPTED.
    """

    def __init__(self, jobs: Optional[int] = None,
                 progress: Optional[Callable[[int, int, int, float], None]] = None,
                 failed: Optional[Callable[[Any], bool]] = None,
                 inline: bool = False) -> None:
        self.jobs = jobs or default_jobs()
        # One job in the calling thread: flights in-process need no thread,
        # and handing every one over to a thread and back costs more than
        # a campaign's own work on it.
        self.inline = inline and self.jobs == 1
        self.progress = progress
        self.failed = failed or (lambda result: False)
        self._runner: Optional[InOrder] = None
        self._next = 0
        self._leftovers: Optional[list[tuple[int, Any]]] = None
        # Its own, so that stopping it leaves another pool running.
        self.programs = Programs()

    def run(self, fn: Callable[[Any], Any],
            tasks: Iterable[Any]) -> Iterator[tuple[int, Any]]:
        self._leftovers = None
        # A part of the work under way: stopping the tool stops the pool.
        self.programs = Programs(within=_working_for.get())
        try:
            yield from self._run(fn, list(tasks))
        finally:
            self.programs.leave()

    def _run(self, fn: Callable[[Any], Any],
             tasks: list[Any]) -> Iterator[tuple[int, Any]]:
        if self.inline:
            yield from self._run_inline(fn, tasks)
            return
        # Its calls run for the pool's programs: stopping it kills them.
        workers = Workers(self.jobs, self.programs)
        failed = self.failed

        def weigh(future: concurrent.futures.Future) -> tuple[int, int]:
            return 1, int(not future.cancelled() and
                          future.exception() is None and
                          bool(failed(future.result())))

        self._runner = InOrder(workers, [(fn, (task,)) for task in tasks],
                               progress=self.progress, weigh=weigh,
                               owned=True)
        self._next = 0
        # Closed here, not when it is collected: a job's failure stops the
        # others before it reaches the caller.
        with contextlib.closing(self._runner.results()) as results:
            for i, future in results:
                result = future.result()
                self._next = i + 1
                yield i, result

    def _run_inline(self, fn: Callable[[Any], Any],
                    tasks: list[Any]) -> Iterator[tuple[int, Any]]:
        self._runner = None
        failures = 0
        started = time.monotonic()
        try:
            for i, task in enumerate(tasks):
                result = self._job(fn, task)
                failures += bool(self.failed(result))
                if self.progress:
                    n = i + 1
                    elapsed = time.monotonic() - started
                    self.progress(n, failures, len(tasks),
                                  elapsed / n * (len(tasks) - n))
                self._next = i + 1
                yield i, result
        except KeyboardInterrupt:
            self.stop()
            raise

    def _job(self, fn: Callable[[Any], Any], task: Any) -> Any:
        with working_for(self.programs):
            return fn(task)

    def stop(self) -> list[tuple[int, Any]]:
        """Stop everything; the finished results not yet delivered."""
        if self._leftovers is None:
            self.programs.stop()
            runner = self._runner
            self._leftovers = [] if runner is None else [
                (i, f.result()) for i, f in runner.stop() if i >= self._next]
        return self._leftovers


class Workers(concurrent.futures.ThreadPoolExecutor):
    """An Executor of `jobs` threads whose calls run for the Workers' own
    Programs: the programs they start are tracked there, in-process work
    sees `stopping()`, and `shutdown(cancel_futures=True)` stops both, so
    that a call under way ends within a flight.  Made within a tool's work
    (`working_for`), stopping the tool stops it too."""

    def __init__(self, jobs: Optional[int] = None,
                 programs: Optional[Programs] = None) -> None:
        self.threads = jobs or default_jobs()
        super().__init__(self.threads)
        self.programs = programs or Programs(within=_working_for.get())

    def submit(self, fn: Callable[..., Any], /, *args: Any,
               **kwargs: Any) -> "concurrent.futures.Future[Any]":
        return super().submit(self._call, fn, args, kwargs)

    def _call(self, fn: Callable[..., Any], args: tuple[Any, ...],
              kwargs: dict[str, Any]) -> Any:
        with working_for(self.programs):
            return fn(*args, **kwargs)

    def shutdown(self, wait: bool = True, *,
                 cancel_futures: bool = False) -> None:
        if cancel_futures:
            self.programs.stop()
        super().shutdown(wait=wait, cancel_futures=cancel_futures)
        self.programs.leave()


class ProgressLine:
    """A progress line on standard error, only when it is a terminal."""

    def __init__(self, what: str = "flights",
                 stream: Optional[TextIO] = None) -> None:
        self.what = what
        self.stream = stream or sys.stderr
        self.active = self.stream.isatty()
        self.shown = False

    def __call__(self, done: int, failures: int, total: int,
                 seconds_left: Optional[float]) -> None:
        if not self.active:
            return
        left = "" if seconds_left is None else \
            f", about {_duration(seconds_left)} left"
        failed = f", {failures} failed" if failures else ""
        self.shown = self._show(
            f"\r{done}/{total} {self.what}{failed}{left}\x1b[K")

    def clear(self) -> None:
        if self.shown:
            self._show("\r\x1b[K")
            self.shown = False

    def _show(self, text: str) -> bool:
        # Only a courtesy: a terminal gone (hung up) ends the line, not the
        # tool.
        try:
            self.stream.write(text)
            self.stream.flush()
        except OSError:
            self.active = False
            return False
        return True


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    return f"{seconds // 60} min {seconds % 60:02d} s"


