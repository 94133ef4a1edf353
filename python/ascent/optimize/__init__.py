"""The heaviest spacecraft under constraints, as a function.

`optimize()` maximises SC_M over the turn time, within bounds, with the
angle tuned to the target average altitude at every turn time (the tune
of `tune TURN_TIME`), subject to the perigee floor and optional limits on
max q and on the thrust acceleration; `free` also moves vehicle fields
(ascent.Vehicle) as design variables.  With `confidence` and dispersions,
each candidate that keeps the nominal limits is flown again as a Monte
Carlo (`robust`), and the design must reach a valid orbit with at least
that probability.

Every evaluation is a summary-only tune; evaluations that do not depend on
each other go to the executor together (threads of this process by
default, `jobs` of them; any concurrent.futures.Executor; a Dask `Client`,
through ascent.campaign.cluster.ClusterExecutor).  How the searches cope
with plateaus and holes is in `search`.  It needs SciPy (Debian's
python3-scipy, under /usr/bin/python3): without it, ImportError says so.

The result answers what SciPy's results answer: `best` (the heaviest
feasible design, None if none is), `success`, `message`, `nfev` (designs
evaluated), `flights`, and `evaluations` (every design, in order), with
`active` naming what holds the optimum.  A stop signal during the search
ends it with `interrupted` set and the best feasible design so far.
"""

import time
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

from .. import vehicles
from ..errors import ToolError
from ..program import places, pool
from . import robust, search
from .answer import active
from .evaluate import Context, design_vehicle
from ..tune.search import MIN_TURN_TIME
from .problem import Evaluation, Free, Limits, closest
from .robust import Dispersion, Plan
from .study import Study

__all__ = ["Dispersion", "Evaluation", "Free", "Limits", "Plan", "Result",
           "check_problem", "optimize"]


@dataclass
class Result:
    """An optimisation: every design evaluated in order, the heaviest
    feasible one (`best`) and what holds it (`active`, in words), why the
    last search stopped (`message`, SciPy's), the flights flown (the
    tunes' and the Monte Carlo's) and the seconds taken; `interrupted`
    after a stop signal, `best` being then the best so far."""
    best: Optional[Evaluation]
    evaluations: list[Evaluation]
    active: list[str]
    message: str
    flights: int
    seconds: float
    interrupted: bool = False
    limits: Limits = field(default_factory=Limits)
    bounds: tuple[float, float] = (0.0, 0.0)
    free: tuple[Free, ...] = ()

    @property
    def success(self) -> bool:
        return self.best is not None and not self.interrupted

    @property
    def nfev(self) -> int:
        return len(self.evaluations)

    @property
    def closest(self) -> Optional[Evaluation]:
        """With no feasible design, the one that missed least."""
        return closest(self.evaluations) if self.best is None else None


def _executor(executor: Any) -> Any:
    if executor is None:
        return None
    if type(executor).__name__ == "Client":
        from ..campaign.cluster import ClusterExecutor
        return ClusterExecutor(executor)
    return executor


def check_problem(turn_time: tuple[float, float], free: Sequence[Free],
                  vehicle: Any = None, scan: int = search.DEFAULT_SCAN
                  ) -> None:
    """ToolError (TypeError for a vehicle that is none) for a problem that
    cannot be flown, before any flight: bounds out of order, a free field
    the vehicle has not, named twice or whose bounds cannot fly."""
    if vehicle is not None:
        from .. import Vehicle
        if not isinstance(vehicle, Vehicle):
            raise TypeError(f"vehicle: expected an ascent.Vehicle or None, "
                            f"not {type(vehicle).__name__}")
        vehicles.check(vehicle)
    low, high = turn_time
    if not MIN_TURN_TIME <= low <= high:
        raise ToolError(f"turn time {low:g} to {high:g} s: the bounds must "
                        f"be at least {MIN_TURN_TIME:g} s and in order")
    if isinstance(scan, bool) or not isinstance(scan, int):
        raise TypeError(f"scan: expected an int, not {type(scan).__name__}")
    if scan < 1:
        raise ToolError("scan: at least one turn time")
    if scan > search.MAX_SCAN:
        raise ToolError(f"scan: {scan} turn times, more than a scan flies "
                        f"({search.MAX_SCAN})")
    names = [f.name for f in free]
    if len(set(names)) != len(names):
        raise ToolError("free: a field named twice")
    from .. import vehicle_fields
    known = {name for name, _, _, _ in vehicle_fields()}
    for f in free:
        if f.name not in known:
            raise ToolError(f"free {f.name}: not a field of the vehicle "
                            f"(ascent.vehicle_fields() lists them)")
        if not f.low < f.high:
            raise ToolError(f"free {f.name}: {f.low!r} is not below "
                            f"{f.high!r}")
        for value in (f.low, f.high):
            try:
                design_vehicle(Context(b"", vehicle, (f.name,)), (value,))
            except (TypeError, ValueError) as e:
                raise ToolError(f"free {f.name}={value!r}: {e}") from None


def optimize(*, turn_time: tuple[float, float] = (2.0, 9.0),
             free: Sequence[Free] = (), limits: Limits = Limits(),
             plan: Optional[Plan] = None, scan: int = search.DEFAULT_SCAN,
             seed: int = 1, profile: Optional[str] = None,
             vehicle: Any = None, jobs: Optional[int] = None,
             executor: Any = None,
             shown: Optional[Callable[[Evaluation], None]] = None,
             progress: Optional[Callable[[int, int, int, float], None]] = None
             ) -> Result:
    """The heaviest feasible design; turn_time: (low, high) s; plan: the
    Monte Carlo of each candidate (needed with limits.confidence); seed:
    differential evolution's; shown(evaluation) is called as each design
    is evaluated, progress(done, failures, total, seconds left) as a
    candidate's Monte Carlo flies."""
    search.import_scipy()
    if limits.confidence is not None and plan is None:
        raise ToolError("confidence: name the dispersions (a Plan)")
    check_problem(turn_time, free, vehicle, scan)
    if jobs is not None:
        if isinstance(jobs, bool) or not isinstance(jobs, int):
            raise TypeError(f"jobs: expected an int, not "
                            f"{type(jobs).__name__}")
        if not 1 <= jobs <= pool.MAX_JOBS:
            raise ToolError(f"jobs: {jobs} is not 1 to {pool.MAX_JOBS}")
    profile = profile or places.default_profile()
    context = Context(places.read_profile(profile), vehicle,
                      tuple(f.name for f in free), limits.min_perigee)
    if plan is not None:
        robust.check_spread(plan.spread, vehicle)
    given = _executor(executor)
    runner = given if given is not None else pool.Workers(jobs)
    study = Study(context, limits, runner, profile, plan, shown, progress)
    start = time.monotonic()
    interrupted = False
    message = ""
    try:
        message = search.search(study, *turn_time, tuple(free), scan,
                                seed) or "the scan left nothing to refine"
    except KeyboardInterrupt:
        interrupted = True
        message = "interrupted"
    finally:
        if given is None:
            runner.shutdown(wait=True, cancel_futures=True)
    best = study.best
    words = [] if best is None else active(
        best, study.evaluations, limits, *turn_time, tuple(free))
    return Result(best, study.evaluations, words, message, study.flights,
                  time.monotonic() - start, interrupted, limits, turn_time,
                  tuple(free))
