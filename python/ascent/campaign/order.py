"""A campaign's chunks on an executor, their flights given back in flight
order.

Any concurrent.futures.Executor flies them the same way: every chunk is
submitted up front (`chunks.fly_chunk`, the executor runs them about in
that order), and each flight is given as soon as it and all before it are
back, so the rows never depend on the number of threads or workers or on
scheduling.
"""

import concurrent.futures
import contextlib
from typing import Any, Iterator, Optional, Sequence

from ..errors import ToolError
from ..program import inorder
from ..program.inorder import Progress
from .chunks import ChunkError, FlightContext, Flown, fly_chunk
from .sampling import FlightPlan

Future = concurrent.futures.Future


def _weigh(future: "Future[Any]") -> tuple[int, int]:
    """A chunk's flights and failures on the progress line: none for one
    that failed or gave back anything but flights (checked in its
    turn)."""
    if future.cancelled() or future.exception() is not None:
        return 0, 0
    flown = future.result()
    if not isinstance(flown, list) or \
            not all(isinstance(f, Flown) for f in flown):
        return 0, 0
    return len(flown), sum(1 for f in flown if f.outcome.stop_code != 0)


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
    """The flights of plans flown on executor, chunk by chunk, through the
    tools' one in-order runner (`ascent.program.inorder`).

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
        self.plans = plans
        total = len(plans)
        self.chunks = [(a, min(a + size, total))
                       for a in range(0, total, size)]
        self.runner = inorder.InOrder(
            executor, [(fly_chunk, (plans[a:b], context))
                       for a, b in self.chunks],
            total, progress, _weigh, owned)
        self._given = 0           # flights given of the chunk being given
        self._leftovers: Optional[list[tuple[int, Flown]]] = None

    def flights(self) -> Iterator[tuple[int, Flown]]:
        with contextlib.closing(self.runner.results()) as results:
            for k, future in results:
                self._given = 0
                for j, flown_one in enumerate(self._result(k, future)):
                    self._given = j + 1
                    yield self.chunks[k][0] + j, flown_one

    def _result(self, k: int, future: "Future[Any]") -> list[Flown]:
        """Chunk k's flights, or its failure in one line: an executor that
        gives back other flights than it was asked (none, some twice, those
        of another chunk) fails the campaign, which never counts them."""
        a, b = self.chunks[k]
        try:
            flown: list[Flown] = future.result()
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

    def stop(self) -> list[tuple[int, Flown]]:
        """After Ctrl-C: the finished flights not yet given, in index
        order."""
        if self._leftovers is None:
            self._leftovers = []
            for k, future in self.runner.stop():
                # A chunk cut short by the stop gives its first flights;
                # one that gives others is no chunk of this campaign.
                if self._matching(k, future.result()) < 0:
                    continue
                skip = self._given if k == self.runner.next else 0
                a = self.chunks[k][0]
                self._leftovers += [(a + j, f) for j, f in
                                    enumerate(future.result()) if j >= skip]
        return self._leftovers
