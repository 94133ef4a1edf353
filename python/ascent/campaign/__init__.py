"""Flight campaigns: many flights, in parallel, as functions.

`monte_carlo(n, turn_time=..., maxa=...)` flies n flights around one turn
time and angle with the boosters, the timing and the steering dispersed;
`grid(turn_times=(FROM, TO, STEP), maxa=(FROM, TO, STEP))` flies every
combination.  Each takes what `campaign monte-carlo` and `campaign grid`
take, as keyword arguments with the command's defaults, flies on any
concurrent.futures.Executor (threads of this process by default; a Dask
`distributed.Client`, or its `get_executor()`, flies on its cluster), and
returns a `Result`: the flights' rows as the CSV has them (`rows`,
`columns`, `to_pandas()`) and the lines of statistics the command prints
(`summary`).  The same arguments and seed give the same rows byte for
byte, whatever flies them.

Dispersions (1-sigma, normal):

- thrust factor f: every record's thrust times f;
- burn-rate factor k: thrust times k on a time axis divided by k, sampled
  at whole seconds and scaled to the nominal impulse
  (`motor.scaled_records`);
- turn time and maximum angle of attack, added to the nominal values;
- any field of ascent.Vehicle (`disperse={"core_mass_kg": 0.3}`, 1-sigma
  in % of the field's value): the field times a factor drawn within 4
  sigma of 1, from a random stream of the seed and the field's name
  alone, so that dispersing one more field leaves the others' draws as
  they were.

Each is drawn within the range the program can fly, never clipped; the
summary says how much of a distribution the restriction leaves out.
After a campaign that disperses anything, `Result.sensitivity` says what
drives perigee, apogee, SC_M and valid orbit (`sensitivity.py`).  An
output that cannot be written once the flights are done raises ToolError
naming it, after every other output is written.
"""

import concurrent.futures
import decimal
import math
import numbers
from typing import Any, Mapping, Optional, Sequence

from .. import report as ascent_report
from .. import vehicles
from ..errors import ToolError
from ..program import places, pool
from . import sampling
from .order import Progress
from .run import Result, Settings, fly

__all__ = ["Result", "Settings", "grid", "monte_carlo"]


def _written(result: Result) -> Result:
    """The result, once every output it names is written: an output that
    could not be is a ToolError naming each, the others being in place."""
    if result.unwritten:
        raise ToolError("; ".join(result.unwritten.values()))
    return result


def _executor(executor: Any) -> Optional[concurrent.futures.Executor]:
    """An Executor of what was given: a Dask client's is one flying on its
    cluster, with the checks of its workers' build.  An executor may say
    how many calls it runs at once (`threads`, an int), for the campaign
    to cut its flights into as many chunks."""
    if type(executor).__name__ == "Client":
        from .cluster import ClusterExecutor
        return ClusterExecutor(executor)
    if executor is not None and \
            not isinstance(executor, concurrent.futures.Executor):
        raise TypeError(f"executor: not an executor: {executor!r}")
    threads = getattr(executor, "threads", None)
    if threads is not None and (isinstance(threads, bool) or
                                not isinstance(threads, int) or threads < 1):
        raise TypeError(f"executor: its threads must be a whole number of "
                        f"at least 1, not {threads!r}")
    return executor


def _check(name: str, value: Any, low: float, high: float = math.inf,
           low_open: bool = False) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a number, not "
                        f"{type(value).__name__}")
    value = float(value)
    if not math.isfinite(value) or value < low or value > high or \
            (low_open and value == low):
        raise ToolError(f"{name}: {value!r} is out of range")
    return value


def _whole(name: str, value: Any, low: Optional[int] = None,
           high: Optional[int] = None) -> Any:
    """An int argument (None passes): TypeError naming it for another
    type, ToolError for one outside [low, high]."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name}: expected an int, not "
                        f"{type(value).__name__}")
    if (low is not None and value < low) or \
            (high is not None and value > high):
        within = f"at least {low}" if high is None else f"{low} to {high}"
        raise ToolError(f"{name}: {value} is not {within}")
    return value


def _jobs(jobs: Any) -> Optional[int]:
    value: Optional[int] = _whole("jobs", jobs, 1, pool.MAX_JOBS)
    return value


def _finite(name: str, text: str) -> None:
    """A value of a grid's range, a finite number as typed."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        shown = text if len(text) <= 40 else text[:37] + "..."
        raise ToolError(f"{name}: {shown!r} is not a finite number")


def _vehicle(vehicle: Any, program: Optional[str]) -> Any:
    """An ascent.Vehicle that can fly, or None for the vehicle as it is."""
    if vehicle is None:
        return None
    from .. import Vehicle
    if not isinstance(vehicle, Vehicle):
        raise TypeError(f"vehicle: expected an ascent.Vehicle or None, not "
                        f"{type(vehicle).__name__}")
    if program is not None:
        raise ToolError("vehicle and program: a program flies only its own "
                        "vehicle")
    vehicles.check(vehicle)
    return vehicle


def monte_carlo(flights: int, *, turn_time: float, maxa: float,
                seed: Optional[int] = None, thrust_sigma: float = 0.0,
                burn_rate_sigma: float = 0.0, turn_time_sigma: float = 0.0,
                maxa_sigma: float = 0.0, profile: Optional[str] = None,
                program: Optional[str] = None,
                min_perigee: float = ascent_report.MIN_PERIGEE_KM,
                jobs: Optional[int] = None, executor: Any = None,
                csv: Optional[str] = None, keep: Optional[str] = None,
                keep_worst: Optional[int] = None,
                progress: Optional[Progress] = None,
                vehicle: Any = None,
                disperse: Optional[Mapping[str, float]] = None) -> Result:
    """`campaign monte-carlo FLIGHTS --turn-time T --maxa A ...` as a
    function: sigmas of the factors in %, of the turn time in s, of maxa
    in degrees; seed None draws one (`result.settings.seed`); vehicle: an
    ascent.Vehicle, None for the vehicle as it is; disperse: {field of
    ascent.Vehicle: 1-sigma in % of its value}."""
    limit = sampling.MAX_FLIGHTS if executor is None else \
        sampling.MAX_CLUSTER_FLIGHTS
    _whole("flights", flights, 1, limit)
    _whole("seed", seed)
    s = Settings(
        "monte-carlo", profile or places.default_profile(), program,
        _check("min_perigee", min_perigee, 0.0, low_open=True), _jobs(jobs),
        csv, keep=keep, keep_worst=_whole("keep_worst", keep_worst, 0),
        flights=flights,
        turn_time=_check("turn_time", turn_time, sampling.MIN_TURN_TIME),
        maxa=_check("maxa", maxa, 0.0, sampling.MAX_MAXA, low_open=True),
        seed=seed,
        thrust_sigma=_check("thrust_sigma", thrust_sigma, 0.0, 50.0),
        burn_rate_sigma=_check("burn_rate_sigma", burn_rate_sigma, 0.0, 50.0),
        turn_time_sigma=_check("turn_time_sigma", turn_time_sigma, 0.0),
        maxa_sigma=_check("maxa_sigma", maxa_sigma, 0.0),
        vehicle_record=_vehicle(vehicle, program),
        disperse=_disperse(disperse))
    return _written(fly(s, _executor(executor), progress))


def _disperse(disperse: Optional[Mapping[str, float]]) -> dict[str, float]:
    if disperse is None:
        return {}
    if not isinstance(disperse, Mapping):
        raise TypeError(f"disperse: expected a mapping of field to sigma, "
                        f"not {type(disperse).__name__}")
    # As the command holds them, so that the CSV's first line is the
    # command's; anything else is refused with the field's name.
    return {name: float(sigma) if isinstance(sigma, (int, float))
            and not isinstance(sigma, bool) else sigma
            for name, sigma in disperse.items()}


def grid(*, turn_times: Sequence[Any], maxa: Sequence[Any],
         profile: Optional[str] = None, program: Optional[str] = None,
         min_perigee: float = ascent_report.MIN_PERIGEE_KM,
         jobs: Optional[int] = None, executor: Any = None,
         csv: Optional[str] = None, keep: Optional[str] = None,
         keep_worst: Optional[int] = None,
         progress: Optional[Progress] = None,
         vehicle: Any = None) -> Result:
    """`campaign grid --turn-times FROM TO STEP --maxa FROM TO STEP` as a
    function: turn_times and maxa are (FROM, TO, STEP), numbers or their
    texts as typed; vehicle: an ascent.Vehicle, None for the vehicle as it
    is."""
    texts = [str(x) for x in turn_times], [str(x) for x in maxa]
    for name, three in zip(("turn_times", "maxa"), texts):
        if len(three) != 3:
            raise ToolError(f"{name}: (FROM, TO, STEP), not {three}")
    for name, three in zip(("turn_times", "maxa"), texts):
        for text in three:
            _finite(name, text)
        # As the values are made, in decimal: a step of 1e-999 is no 0.
        first, last, step = (decimal.Decimal(x) for x in three)
        if not step > 0 or first > last:
            raise ToolError(f"{name}: FROM {three[0]} TO {three[1]} STEP "
                            f"{three[2]} is no range")
    times = sampling.grid_values(*texts[0])
    angles = sampling.grid_values(*texts[1])
    for t in times:
        _check("turn_times", t, sampling.MIN_TURN_TIME)
    for a in angles:
        _check("maxa", a, 0.0, sampling.MAX_MAXA, low_open=True)
    if len(times) * len(angles) > sampling.MAX_FLIGHTS:
        raise ToolError(f"the grid has more than {sampling.MAX_FLIGHTS} "
                        f"flights")
    s = Settings("grid", profile or places.default_profile(), program,
                 _check("min_perigee", min_perigee, 0.0, low_open=True),
                 _jobs(jobs), csv, keep=keep,
                 keep_worst=_whole("keep_worst", keep_worst, 0),
                 turn_times=texts[0], maxa=texts[1], times=times,
                 angles=angles, vehicle_record=_vehicle(vehicle, program))
    return _written(fly(s, _executor(executor), progress))
