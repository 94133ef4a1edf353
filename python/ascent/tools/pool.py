"""Stopping work, and a pool of jobs whose results come in order.

Every program a tool starts is tracked (`start`, `forget`), so that on
Ctrl-C `stop_all` can kill their process groups; no new one starts after
that, and in-process work asks `stopping()` before each flight.  Children
start in their own session, so the terminal's Ctrl-C reaches only the tool,
which decides what to stop.

A pool (`Pool`) runs independent jobs in threads (the work is in the child
programs, or in flights that let go of the GIL), delivers results in
submission order as soon as every earlier one is in, and on Ctrl-C stops
the running work and keeps the finished results.

Ctrl-C stands here for any stop signal: SIGTERM and SIGHUP reach a tool
as a KeyboardInterrupt too (see cli.tool_main), and a closed terminal's
SIGHUP, like its Ctrl-C, reaches only the tool.
"""

import concurrent.futures
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from typing import Any, Callable, Iterable, Iterator, Optional, TextIO

# ---- stopping --------------------------------------------------------------

_live: set[subprocess.Popen] = set()
_live_lock = threading.Lock()
_stopping = threading.Event()


class Stopped(Exception):
    """The run was stopped by an interruption."""


def start(argv: list[str], **kwargs: Any) -> subprocess.Popen:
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


def forget(proc: subprocess.Popen) -> None:
    with _live_lock:
        _live.discard(proc)


def stop_all() -> None:
    """Kill every tracked program's process group; no new ones start."""
    with _live_lock:
        _stopping.set()
        procs = list(_live)
    for proc in procs:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def stopping() -> bool:
    return _stopping.is_set()


# ---- the pool --------------------------------------------------------------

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
        self._executor: Optional[concurrent.futures.ThreadPoolExecutor] = None
        self._futures: dict[concurrent.futures.Future, int] = {}
        self._next = 0
        self._leftovers: Optional[list[tuple[int, Any]]] = None

    def run(self, fn: Callable[[Any], Any],
            tasks: Iterable[Any]) -> Iterator[tuple[int, Any]]:
        _stopping.clear()
        self._leftovers = None
        tasks = list(tasks)
        total = len(tasks)
        if self.inline:
            yield from self._run_inline(fn, tasks)
            return
        self._executor = concurrent.futures.ThreadPoolExecutor(self.jobs)
        # Jobs report their own completion: waiting on every pending job at
        # each completion would cost a long run time in the square of its
        # length.
        completions: queue.SimpleQueue = queue.SimpleQueue()
        self._futures = {}
        for i, task in enumerate(tasks):
            fut = self._executor.submit(fn, task)
            self._futures[fut] = i
            fut.add_done_callback(completions.put)
        self._next = 0
        done: dict[int, concurrent.futures.Future] = {}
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
                    error = fut.exception()
                    if error is not None:
                        raise error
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

    def _run_inline(self, fn: Callable[[Any], Any],
                    tasks: list[Any]) -> Iterator[tuple[int, Any]]:
        self._futures = {}
        failures = 0
        started = time.monotonic()
        try:
            for i, task in enumerate(tasks):
                result = fn(task)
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

    def stop(self) -> list[tuple[int, Any]]:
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


