"""A sweep: the search at every turn time of a range, the turn times in
parallel through pool.Pool, each with a pilot of its own (its own session
or program process)."""

from typing import Any, Callable, Optional, Protocol

from ..program import pool
from .search import Tuning, converge


class Settings(Protocol):
    """What the search at each turn time takes (result.Asked)."""

    @property
    def maxa(self) -> float: ...

    @property
    def tol(self) -> float: ...

    @property
    def max_flights(self) -> int: ...

    @property
    def min_perigee(self) -> float: ...


# A sweep this long is a typing slip in STEP, not a plan: at a second or
# so per turn time it would run for hours.
MAX_SWEEP_TIMES = 10000


def sweep_times(start: float, stop: float, step: float) -> list[float]:
    """FROM, FROM + STEP, ... up to TO, without the drift of adding."""
    times: list[float] = []
    i = 0
    while start + i * step <= stop + 1e-9 * step:
        times.append(round(start + i * step, 9))
        i += 1
    return times


def tune_turn_time(pilot_of: Callable[[], Any], turn_time: float,
                   args: Settings) -> Tuning:
    """One turn time of a sweep, with a pilot of its own."""
    with pilot_of() as pilot:
        return converge(pilot, turn_time, args.maxa, args.tol,
                        args.max_flights, args.min_perigee)


def sweep(pilot_of: Callable[[], Any], times: list[float],
          settings: Settings, jobs: Optional[int],
          keep: Callable[[Tuning], None],
          progress: Optional[pool.ProgressLine] = None) -> bool:
    """Tune every turn time, keep(tuning) each in the order of the times;
    whether a stop signal cut the sweep short, after which the turn times
    finished out of turn are kept too (a gap shows what is missing)."""
    runner = pool.Pool(jobs, progress=progress,
                       failed=lambda t: not t.converged)
    try:
        for _, tuning in runner.run(
                lambda t: tune_turn_time(pilot_of, t, settings), times):
            keep(tuning)
    except KeyboardInterrupt:
        for _, tuning in runner.stop():
            keep(tuning)
        return True
    finally:
        if progress is not None:
            progress.clear()
    return False
