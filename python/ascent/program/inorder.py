"""Calls on an executor, given back in the order they were made.

The one in-order runner of the tools: a pool's jobs (`pool.Pool`) and a
campaign's chunks (`ascent.campaign.order`) on threads of this process or
on a cluster alike.  Every call is submitted up front (the executor runs
them about in that order), and each is given as soon as it and every
call before it are done, so that what a tool writes never depends on the
number of threads or workers or on scheduling.
"""

import concurrent.futures
import queue
import time
from typing import Any, Callable, Generator, Optional, Sequence

Future = concurrent.futures.Future
# progress(done, failures, total, seconds_left)
Progress = Callable[[int, int, int, float], None]
# What a finished call counts for on the progress line: (done, failures).
Weigh = Callable[["Future[Any]"], tuple[int, int]]

# [s] between two looks for a stop while no call finishes
WAKE = 0.5


def one_each(future: "Future[Any]") -> tuple[int, int]:
    return 1, 0


class InOrder:
    """fn(*args) on executor for every (fn, args) of calls.

    `results()` yields (index, future) in call order, each future done,
    as soon as it and all before it are; the caller takes its result (or
    its exception) in its turn.  progress is called after completions,
    with the units of work weigh counts for each (one a call, none
    failed, by default) out of total.

    When the loop over `results()` ends (done, a failure raised in its
    turn, Ctrl-C) the calls not started are cancelled, and an executor
    the runner owns is shut down with them.  After Ctrl-C (inside or
    outside the loop), `stop()` does the same and returns the calls
    finished but not given, in order; the one being given when the stop
    came is among them, for a caller that gives its result in parts."""

    def __init__(self, executor: concurrent.futures.Executor,
                 calls: Sequence[tuple[Callable[..., Any], tuple[Any, ...]]],
                 total: Optional[int] = None,
                 progress: Optional[Progress] = None,
                 weigh: Weigh = one_each, owned: bool = False) -> None:
        self.executor = executor
        self.calls = calls
        self.total = len(calls) if total is None else total
        self.progress = progress
        self.weigh = weigh
        self.owned = owned
        # The calls not yet given; those given are the caller's, and
        # holding them would keep a long run in memory.
        self.futures: dict[int, Future[Any]] = {}
        self.next = 0
        self._leftovers: Optional[list[tuple[int, Future[Any]]]] = None

    def results(self) -> Generator[tuple[int, "Future[Any]"], None, None]:
        # Calls report their own completion: waiting on every pending one
        # at each completion would cost a long run time in the square of
        # its length.
        completions: queue.SimpleQueue[Future[Any]] = queue.SimpleQueue()
        for k, (fn, args) in enumerate(self.calls):
            future = self.executor.submit(fn, *args)
            future.add_done_callback(completions.put)
            self.futures[k] = future
        count = len(self.calls)
        done = failures = 0
        started = time.monotonic()
        try:
            while self.next < count:
                finished = []
                try:
                    finished.append(completions.get(timeout=WAKE))
                    while True:
                        finished.append(completions.get_nowait())
                except queue.Empty:
                    pass
                for future in finished:
                    units, failed = self.weigh(future)
                    done += units
                    failures += failed
                if finished and done and self.progress:
                    elapsed = time.monotonic() - started
                    self.progress(done, failures, self.total,
                                  elapsed / done * (self.total - done))
                while self.next < count and self.futures[self.next].done():
                    yield self.next, self.futures[self.next]
                    del self.futures[self.next]
                    self.next += 1
        except KeyboardInterrupt:
            self.stop()
            raise
        finally:
            self._cancel()

    def _cancel(self) -> None:
        # An executor the runner owns is stopped first: a call that starts
        # while the others are being cancelled then sees the stop (a
        # campaign's chunk flies nothing) instead of running whole after
        # one cancelled before it, which would leave a gap in the order.
        if self.owned:
            self.executor.shutdown(wait=True, cancel_futures=True)
        for future in self.futures.values():
            if not future.done():
                future.cancel()

    def stop(self) -> list[tuple[int, "Future[Any]"]]:
        """Stop everything; the calls finished and not given (the one
        being given among them), in order, each with a result."""
        if self._leftovers is None:
            self._cancel()
            self._leftovers = [
                # A copy: a stop from another thread meets the loop
                # giving calls.
                (k, f) for k, f in sorted(self.futures.copy().items())
                if k >= self.next and f.done() and not f.cancelled()
                and f.exception() is None]
        return self._leftovers
