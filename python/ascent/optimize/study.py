"""A study under way: every design evaluated, in the order evaluated,
each at most once (a design is its turn time at four decimals and its free
fields' values), and the best feasible one so far.

Evaluations that do not depend on each other (a scan's turn times, a
generation of differential evolution) go to the executor together; what
comes back is recorded in the order asked, on the caller's thread, so
the record does not depend on the executor or on timing.
"""

import concurrent.futures
import dataclasses
from dataclasses import dataclass, field
from typing import Callable, Optional, Sequence

from . import robust
from .evaluate import Context, design_vehicle, evaluate
from .problem import Evaluation, Limits, better, judge, penalty, round_time

Design = tuple[float, tuple[float, ...]]


@dataclass
class Study:
    context: Context
    limits: Limits
    executor: concurrent.futures.Executor
    profile: str
    plan: Optional[robust.Plan] = None
    shown: Optional[Callable[[Evaluation], None]] = None
    progress: Optional[Callable[[int, int, int, float], None]] = None
    evaluations: list[Evaluation] = field(default_factory=list)
    known: dict[Design, Evaluation] = field(default_factory=dict)
    best: Optional[Evaluation] = None
    phase: str = "scan"

    @property
    def flights(self) -> int:
        """Flights flown: the tunes' and the Monte Carlo's."""
        return sum(e.flights + e.mc_flights for e in self.evaluations)

    def many(self, designs: Sequence[Design]) -> list[Evaluation]:
        """The designs evaluated, the new ones together on the executor."""
        keys = [(round_time(t), tuple(float(x) for x in f))
                for t, f in designs]
        new = list(dict.fromkeys(k for k in keys if k not in self.known))
        futures = [self.executor.submit(evaluate, t, f, self.context)
                   for t, f in new]
        try:
            for key, future in zip(new, futures):
                self._record(key, future.result())
        except BaseException:
            for future in futures:
                future.cancel()
            raise
        return [self.known[k] for k in keys]

    def one(self, turn_time: float, fields: tuple[float, ...] = ()
            ) -> Evaluation:
        return self.many([(turn_time, fields)])[0]

    def objective(self, turn_time: float,
                  fields: tuple[float, ...] = ()) -> float:
        return penalty(self.one(turn_time, fields))

    def _lighter(self, e: Evaluation) -> bool:
        """A refined design that cannot beat the best so far whatever its
        probability of a valid orbit (the scan's are all assessed, for
        the trade)."""
        return (self.limits.confidence is not None and self.phase != "scan"
                and self.best is not None and e.sc_m_exact is not None
                and self.best.sc_m_exact is not None
                and e.sc_m_exact <= self.best.sc_m_exact)

    def _record(self, key: Design, e: Evaluation) -> None:
        e.number = len(self.evaluations) + 1
        e.phase = self.phase
        judge(e, dataclasses.replace(self.limits, confidence=None))
        if self.plan is not None and e.feasible:
            if self._lighter(e):
                e.skipped = True
                e.reason = ("no heavier than the best so far: not flown "
                            "under dispersions")
            else:
                # Only a design that keeps every nominal limit is worth
                # its Monte Carlo.
                robust.assess(e, self.plan, self.profile,
                              design_vehicle(self.context, e.fields),
                              self.limits.min_perigee, self.executor,
                              self.progress)
        judge(e, self.limits)
        if better(e, self.best):
            self.best = e
        e.best_so_far = None if self.best is None else self.best.sc_m
        self.evaluations.append(e)
        self.known[key] = e
        if self.shown is not None:
            self.shown(e)

