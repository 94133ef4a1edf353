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


def _flights_text(flown: Any) -> str:
    if not isinstance(flown, list):
        return f"a {type(flown).__name__}"
    numbers = [getattr(getattr(getattr(one, "outcome", None), "plan", None),
                       "number", "?") for one in flown]
    if not numbers:
        return "no flight"
    shown = ", ".join(map(str, numbers[:4])) + ", ..." * (len(numbers) > 4)
    return f"{len(numbers)} flight{'s' * (len(numbers) != 1)} ({shown})"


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
                if not future.cancelled() and future.exception() is None \
                        and isinstance(future.result(), list) and \
                        all(isinstance(f, Flown) for f in future.result()):
                    # What it holds is checked in its turn.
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
        """Chunk k's flights, or its failure in one line: an executor that
        gives back other flights than it was asked (none, some twice, those
        of another chunk) fails the campaign, which never counts them."""
        a, b = self.chunks[k]
        try:
            flown: list[Flown] = self.futures[k].result()
        except ChunkError as e:
            raise ToolError(f"flights {a + 1} to {b}{e}") from None
        if self._matching(k, flown) != b - a:
            raise ToolError(f"flights {a + 1} to {b}: the executor gave back "
                            f"{_flights_text(flown)}, not these "
                            f"{b - a}") from None
        return flown

    def _matching(self, k: int, flown: Any) -> int:
        """How many of chunk k's flights, from its first, flown holds, in
        order and each once; -1 when it holds anything else."""
        a, b = self.chunks[k]
        if not isinstance(flown, list) or len(flown) > b - a:
            return -1
        for plan, one in zip(self.plans[a:b], flown):
            number = getattr(getattr(getattr(one, "outcome", None), "plan",
                                     None), "number", None)
            if number != plan.number:
                return -1
        return len(flown)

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
                # A chunk cut short by the stop gives its first flights;
                # one that gives others is no chunk of this campaign.
                if self._matching(k, future.result()) < 0:
                    continue
                skip = self._given if k == self._next else 0
                a = self.chunks[k][0]
                self._leftovers += [(a + j, f) for j, f in
                                    enumerate(future.result()) if j >= skip]
        return self._leftovers
