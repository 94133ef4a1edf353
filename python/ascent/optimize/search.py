"""The searches, all SciPy's (Debian's python3-scipy, which only Debian's
/usr/bin/python3 sees).

SC_M against the turn time is no smooth curve: it moves in whole
kilograms (plateaus), a tune's tolerance of 0.05 km puts a little noise
on it, and whole ranges of turn times have no valid orbit at all (the
perigee falls below the floor, the average cannot reach the target, a
run-time error stops the flight).  So:

1. **Scan.** The turn-time range at `scan` evenly spaced points, flown
   together on the executor: it shows where the feasible turn times are
   and brackets the heaviest of them.
2. **Refine.** SciPy's bounded scalar search (`minimize_scalar`,
   method "bounded", Brent's method) between the scanned neighbours of
   the heaviest feasible point, on the penalised objective
   (`problem.penalty`): an infeasible turn time scores above every
   feasible one, more the further it misses, so the search closes in on
   a constraint's edge from the feasible side and never settles in a
   hole.  It stops at a bracket of `XATOL` s; turn times are flown at
   four decimals, so steps finer than that fly nothing new.
3. **Polish.** Near the optimum SC_M varies by a kilogram or two from
   one turn time to the next (the tuned angle stops anywhere within the
   tune's tolerance of 200 km), so a last look flies every `POLISH_STEP`
   s within `POLISH_WIDTH` s of the best, together on the executor.
4. **Free vehicle fields.** SciPy's differential evolution over the turn
   time and the fields, its generations flown together on the executor,
   with the same penalty (no gradient is trusted on plateaus), then steps
   2 and 3 over the turn time at the best fields.

Under a probability of a valid orbit, a refined design no heavier than
the best so far skips its Monte Carlo (`study.Study`) and scores as the
lighter design it is: it cannot be the answer either way.

The answer is the heaviest feasible design among all evaluated, never a
point a search merely ended on.
"""

from typing import Any, Optional, Sequence

from ..vehicles import whole_fields
from .problem import Evaluation, Free, closest, round_time
from .study import Study

# The refined bracket, s: a tenth of the printed 0.001 s is below what
# four decimals can tell apart anyway.
XATOL = 5e-4
REFINE_ITERATIONS = 40
DEFAULT_SCAN = 15
# Turn times of a scan, at most, each a tune: as many as a campaign's
# flights.
MAX_SCAN = 100_000
POLISH_WIDTH = 0.05
POLISH_STEP = 0.005
EVOLVE_POPULATION = 8     # times the number of variables
EVOLVE_GENERATIONS = 25


def import_scipy() -> Any:
    """scipy.optimize, or ImportError naming the package and interpreter
    that have it."""
    try:
        import scipy.optimize  # type: ignore[import]
    except ImportError:
        import sys
        raise ImportError(
            f"SciPy is not installed for {sys.executable}: install Debian's "
            f"python3-scipy and run under /usr/bin/python3") from None
    return scipy.optimize


def scan_times(low: float, high: float, count: int) -> list[float]:
    if count == 1:
        return [round_time((low + high) / 2)]
    return [round_time(low + (high - low) * i / (count - 1))
            for i in range(count)]


def scan(study: Study, low: float, high: float, count: int,
         fields: tuple[float, ...] = ()) -> list[Evaluation]:
    study.phase = "scan"
    return study.many([(t, fields) for t in scan_times(low, high, count)])


def bracket(scanned: Sequence[Evaluation], low: float,
            high: float) -> tuple[float, float]:
    """The scanned neighbours of the heaviest feasible scanned point, or
    of the one that missed least when none is feasible."""
    feasible = [e for e in scanned if e.feasible]
    if feasible:
        best = max(feasible, key=lambda e: (e.sc_m_exact, -e.number))
    else:
        found = closest(list(scanned))
        assert found is not None
        best = found
    times = sorted({e.turn_time for e in scanned})
    i = times.index(best.turn_time)
    return (times[i - 1] if i > 0 else low,
            times[i + 1] if i + 1 < len(times) else high)


def refine(study: Study, lo: float, hi: float,
           fields: tuple[float, ...] = ()) -> Any:
    """Brent's bounded search over the turn time in [lo, hi]."""
    optimize = import_scipy()
    study.phase = "refine"
    if hi - lo <= XATOL:
        return None
    return optimize.minimize_scalar(
        lambda t: study.objective(float(t), fields), bounds=(lo, hi),
        method="bounded",
        options={"xatol": XATOL, "maxiter": REFINE_ITERATIONS})


def polish(study: Study, low: float, high: float) -> None:
    """Every POLISH_STEP s within POLISH_WIDTH s of the best, within the
    bounds."""
    best = study.best
    if best is None:
        return
    study.phase = "polish"
    steps = round(POLISH_WIDTH / POLISH_STEP)
    times = [best.turn_time + i * POLISH_STEP for i in range(-steps, steps + 1)]
    study.many([(t, best.fields) for t in times if low <= t <= high])


def evolve(study: Study, low: float, high: float, free: Sequence[Free],
           seed: int, generations: int = EVOLVE_GENERATIONS) -> Any:
    """Differential evolution over (turn time, fields...), every
    generation flown together; a whole-kilogram field in whole steps."""
    optimize = import_scipy()
    from .. import vehicle_fields
    whole = whole_fields(vehicle_fields())
    study.phase = "evolve"

    def designs(xs: Sequence[Sequence[float]]) -> list[tuple[float, tuple[float, ...]]]:
        return [(float(x[0]), tuple(float(v) for v in x[1:])) for x in xs]

    def together(func: Any, xs: Any) -> list[float]:
        xs = list(xs)
        study.many(designs(xs))
        return [func(x) for x in xs]

    return optimize.differential_evolution(
        lambda x: study.objective(float(x[0]),
                                  tuple(float(v) for v in x[1:])),
        [(low, high)] + [(f.low, f.high) for f in free],
        popsize=EVOLVE_POPULATION, maxiter=generations, seed=seed,
        polish=False, updating="deferred", workers=together, tol=1e-6,
        init="sobol", integrality=[False] + [f.name in whole for f in free])


def search(study: Study, low: float, high: float, free: Sequence[Free],
           count: int, seed: int) -> Optional[str]:
    """Runs the searches; why the last one stopped, in SciPy's words."""
    if not free:
        scanned = scan(study, low, high, count)
        lo, hi = bracket(scanned, low, high)
        found = refine(study, lo, hi)
        polish(study, low, high)
        return None if found is None else str(found.message)
    found = evolve(study, low, high, free, seed)
    message = str(found.message)
    best = study.best
    if best is not None:
        # The turn time alone, at the best fields, about as finely as a
        # scan's neighbours would bracket it.
        width = (high - low) / count
        refine(study, max(low, best.turn_time - width),
               min(high, best.turn_time + width), best.fields)
        polish(study, low, high)
    return message
