"""A campaign's chunks on an executor, their flights given back in flight
order.

Any concurrent.futures.Executor flies them the same way: every chunk is
submitted up front (`chunks.fly_chunk`, the executor runs them about in
that order), and each flight is given as soon as it and all before it are
back, so the rows never depend on the number of threads or workers or on
scheduling.
"""

import concurrent.futures
import queue
import time
from typing import Any, Callable, Iterator, Optional, Sequence

from ..errors import ToolError
from .chunks import ChunkError, FlightContext, Flown, fly_chunk
from .sampling import FlightPlan

# progress(done, failures, total, seconds_left)
Progress = Callable[[int, int, int, float], None]
Future = concurrent.futures.Future


class InOrder:
    """The flights of plans flown on executor, chunk by chunk.

    `flights()` yields (index, Flown) in index order.  After Ctrl-C (a
    KeyboardInterrupt inside or outside the loop over it) `stop()` cancels
    the chunks not started, stops the executor's work when the campaign
    owns the executor, and returns the finished flights not yet given, in
    index order.  A chunk that fails ends the loop with one line that
    names its flights; what is still queued is cancelled."""

    def __init__(self, executor: concurrent.futures.Executor,
                 plans: Sequence[FlightPlan], context: FlightContext,
                 size: int, progress: Optional[Progress] = None,
                 owned: bool = False) -> None:
        self.executor = executor
        self.plans = plans
        self.context = context
        self.progress = progress
        self.owned = owned
        total = len(plans)
        self.chunks = [(a, min(a + size, total))
                       for a in range(0, total, size)]
        self.futures: list[Future[Any]] = []
        self._next = 0            # the next chunk to give
        self._given = 0           # flights given of it
        self._leftovers: Optional[list[tuple[int, Flown]]] = None

    def flights(self) -> Iterator[tuple[int, Flown]]:
        # Chunks report their own completion: waiting on every pending one
        # at each completion would cost a long campaign time in the square
        # of its length.
        completions: queue.SimpleQueue[Future[Any]] = queue.SimpleQueue()
        for a, b in self.chunks:
            future = self.executor.submit(fly_chunk, self.plans[a:b],
                                          self.context)
            future.add_done_callback(completions.put)
            self.futures.append(future)
        done = failures = 0
        started = time.monotonic()
        try:
            while self._next < len(self.futures):
                try:
                    future = completions.get(timeout=0.5)
                except queue.Empty:
                    continue
                if not future.cancelled() and future.exception() is None:
                    flown = future.result()
                    done += len(flown)
                    failures += sum(1 for f in flown
                                    if f.outcome.stop_code != 0)
                    if self.progress and done:
                        elapsed = time.monotonic() - started
                        total = len(self.plans)
                        self.progress(done, failures, total,
                                      elapsed / done * (total - done))
                while self._next < len(self.futures) and \
                        self.futures[self._next].done():
                    for j, flown_one in enumerate(self._result(self._next)):
                        self._given = j + 1
                        yield self.chunks[self._next][0] + j, flown_one
                    self._next += 1
                    self._given = 0
        except KeyboardInterrupt:
            self.stop()
            raise
        finally:
            self._cancel()

    def _result(self, k: int) -> list[Flown]:
        """Chunk k's flights, or its failure in one line."""
        a, b = self.chunks[k]
        try:
            flown: list[Flown] = self.futures[k].result()
        except ChunkError as e:
            raise ToolError(f"flights {a + 1} to {b}{e}") from None
        return flown

    def _cancel(self) -> None:
        for future in self.futures:
            if not future.done():
                future.cancel()
        if self.owned:
            self.executor.shutdown(wait=True, cancel_futures=True)

    def stop(self) -> list[tuple[int, Flown]]:
        """After Ctrl-C: the finished flights not yet given, in index
        order."""
        if self._leftovers is None:
            self._cancel()
            self._leftovers = []
            for k in range(self._next, len(self.futures)):
                future = self.futures[k]
                if not future.done() or future.cancelled() or \
                        future.exception() is not None:
                    continue
                skip = self._given if k == self._next else 0
                a = self.chunks[k][0]
                self._leftovers += [(a + j, f) for j, f in
                                    enumerate(future.result()) if j >= skip]
        return self._leftovers
