"""Flight campaigns: many flights, in parallel, as functions.

`monte_carlo(n, turn_time=..., maxa=...)` flies n flights around one turn
time and angle with the boosters, the timing and the steering dispersed;
`grid(turn_times=(FROM, TO, STEP), maxa=(FROM, TO, STEP))` flies every
combination.  Each takes what `campaign monte-carlo` and `campaign grid`
take, as keyword arguments with the command's defaults, flies on any
concurrent.futures.Executor (threads of this process by default; a Dask
`distributed.Client`, its `get_executor()` or its scheduler's address
flies on its cluster), and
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
output that cannot be written once the flights are done raises Unwritten
(a ToolError) naming it, after every other output is written, with the
campaign in its `result`.

Every check of a campaign's arguments is here, before any flight; the
`campaign` command only parses its options and says these errors in its
words (an ArgumentError's `words`).
"""

import concurrent.futures
import decimal
import math
from typing import Any, Mapping, Optional, Sequence, cast

from .. import report as ascent_report
from .. import vehicles
from ..arguments import integer, jobs_of, number
from ..errors import ArgumentError, ToolError, braced
from ..program import places
from ..stops import whole
from . import run, sampling
from .order import Progress
from .run import Result, Settings

__all__ = ["ArgumentError", "Result", "Settings", "Unwritten", "grid",
           "monte_carlo"]


class Unwritten(ToolError):
    """A campaign flown whose outputs could not all be written: the text
    names each that could not, `result` is the campaign, the other
    outputs being in place."""

    def __init__(self, result: Result) -> None:
        super().__init__("; ".join(result.unwritten.values()))
        self.result = result


def _written(result: Result) -> Result:
    """The result, once every output it names is written: an output that
    could not be is an Unwritten naming each, the others being in place."""
    if result.unwritten:
        raise Unwritten(result)
    return result


def _is_cluster(executor: Any) -> bool:
    """A Dask cluster: its scheduler's address, or a client of it."""
    return isinstance(executor, str) or type(executor).__name__ == "Client"


def _check_executor(executor: Any, jobs: Optional[int],
                    program: Optional[str]) -> None:
    """What flies the flights, before any of them: an executor, a Dask
    client or a scheduler's address; a cluster takes neither jobs (its
    workers' threads fly) nor a program (its workers fly in-process)."""
    if _is_cluster(executor):
        if jobs is not None:
            raise ArgumentError(
                "jobs and executor: on a cluster the workers' threads fly "
                "the flights", "{jobs} and {executor}: on a cluster the "
                "workers' threads fly the flights")
        if program is not None:
            raise ArgumentError(
                "program and executor: the workers fly in-process with "
                "their ascent package", "{program} and {executor}: the "
                "workers fly in-process with their ascent package")
        return
    if executor is not None and \
            not isinstance(executor, concurrent.futures.Executor):
        raise TypeError(f"executor: not an executor: {executor!r}")
    threads = getattr(executor, "threads", None)
    if threads is not None and (isinstance(threads, bool) or
                                not isinstance(threads, int) or threads < 1):
        raise TypeError(f"executor: its threads must be a whole number of "
                        f"at least 1, not {threads!r}")


def _executor(executor: Any) -> Optional[concurrent.futures.Executor]:
    """An Executor of what was given: a Dask client's, or a scheduler
    address's, is one flying on its cluster, with the checks of its
    workers' build.  An executor may say how many calls it runs at once
    (`threads`, an int), for the campaign to cut its flights into as many
    chunks."""
    if _is_cluster(executor):
        from .cluster import ClusterExecutor
        return ClusterExecutor(executor)
    return cast(Optional[concurrent.futures.Executor], executor)


def _fly(s: Settings, executor: Any, progress: Optional[Progress]) -> Result:
    """The campaign flown on what executor names, once every argument is
    checked: the vehicle's dispersed fields before a cluster is asked."""
    try:
        run.field_dispersions(s)
    except ToolError as e:
        # Each names the argument first: "disperse FIELD=SIGMA: ...".
        text = str(e)
        raise ArgumentError(text, "{disperse}" +
                            braced(text.removeprefix("disperse"))) from None
    made = _executor(executor)
    try:
        result = run.fly(s, made, progress)
    finally:
        if made is not None and made is not executor:
            with whole():
                made.shutdown(wait=False, cancel_futures=True)
    return _written(result)


def _finite(name: str, text: str) -> None:
    """A value of a grid's range, a finite number as typed."""
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not math.isfinite(value):
        shown = text if len(text) <= 40 else text[:37] + "..."
        what = "not a number" if value is None else "not a finite number"
        raise ArgumentError(f"{name}: {shown!r} is not a finite number",
                            f"{{{name}}}: {what}: {braced(text)}")


def _range(name: str, three: Sequence[str], low: float, high: float,
           low_open: bool) -> None:
    """FROM TO STEP of a grid, as typed: finite, a range, FROM and TO
    within the bounds of the values."""
    for text in three:
        _finite(name, text)
    # As the values are made, in decimal: a step of 1e-999 is no 0.
    first, last, step = (decimal.Decimal(x) for x in three)
    if not step > 0 or first > last:
        why = f"STEP must be above 0, not {three[2]}" if not step > 0 \
            else f"FROM {three[0]} is above TO {three[1]}"
        raise ArgumentError(f"{name}: FROM {three[0]} TO {three[1]} STEP "
                            f"{three[2]} is no range",
                            f"{{{name}}}: {braced(why)}")
    for text in three[:2]:
        number(name, float(text), low, high, low_open, text)


def _values(name: str, three: Sequence[str]) -> list[float]:
    """The values of a grid's range, at most as many as a grid flies."""
    try:
        return sampling.grid_values(*three)
    except ToolError as e:
        raise ArgumentError(f"{name}: {e}", f"{{{name}}}: {braced(str(e))}") \
            from None


def _vehicle(vehicle: Any, program: Optional[str]) -> Any:
    """An ascent.Vehicle that can fly, or None for the vehicle as it is."""
    if vehicle is None:
        return None
    from .. import Vehicle
    if not isinstance(vehicle, Vehicle):
        raise TypeError(f"vehicle: expected an ascent.Vehicle or None, not "
                        f"{type(vehicle).__name__}")
    if program is not None:
        raise ArgumentError("vehicle and program: a program flies only its "
                            "own vehicle", "{vehicle} and {program}: a "
                            "program flies only its own vehicle")
    vehicles.check(vehicle)
    return vehicle


def _keep_worst(keep_worst: Any, keep: Optional[str]) -> Optional[int]:
    value: Optional[int] = integer("keep_worst", keep_worst, 0)
    if keep_worst is not None and keep is None:
        raise ArgumentError("keep_worst needs keep, the folder to keep "
                            "flights in", "{keep_worst} needs {keep} DIR")
    return value


def _flights(flights: Any, executor: Any) -> int:
    """The number of flights, at most a campaign's (more on a cluster)."""
    limit = sampling.MAX_FLIGHTS if executor is None else \
        sampling.MAX_CLUSTER_FLIGHTS
    try:
        value: int = integer("flights", flights, 1, limit)
    except ArgumentError as e:
        if flights < 1:
            raise
        more = f" ({{executor}}: at most {sampling.MAX_CLUSTER_FLIGHTS})" \
            if limit == sampling.MAX_FLIGHTS else ""
        raise ArgumentError(str(e), f"at most {limit} flights per "
                            f"campaign{more}") from None
    return value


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
    ascent.Vehicle: 1-sigma in % of its value}; executor: any
    concurrent.futures.Executor, a Dask client or its scheduler's address
    (None: jobs threads of this process).  Every argument is checked
    before any flight (TypeError for a wrong type, ToolError naming it
    otherwise; an ArgumentError's `words` say it with the names in
    braces).  An output that cannot be written is an Unwritten, once the
    others are, holding the campaign (`result`)."""
    flights = _flights(flights, executor)
    integer("seed", seed)
    _check_executor(executor, jobs_of(jobs), program)
    s = Settings(
        "monte-carlo", profile or places.default_profile(), program,
        number("min_perigee", min_perigee, 0.0, low_open=True), jobs,
        csv, keep=keep, keep_worst=_keep_worst(keep_worst, keep),
        flights=flights,
        turn_time=number("turn_time", turn_time, sampling.MIN_TURN_TIME),
        maxa=number("maxa", maxa, 0.0, sampling.MAX_MAXA, low_open=True),
        seed=seed,
        thrust_sigma=number("thrust_sigma", thrust_sigma, 0.0,
                            sampling.MAX_FACTOR_SIGMA),
        burn_rate_sigma=number("burn_rate_sigma", burn_rate_sigma, 0.0,
                               sampling.MAX_FACTOR_SIGMA),
        turn_time_sigma=number("turn_time_sigma", turn_time_sigma, 0.0),
        maxa_sigma=number("maxa_sigma", maxa_sigma, 0.0),
        vehicle_record=_vehicle(vehicle, program),
        disperse=_disperse(disperse, program))
    return _fly(s, executor, progress)


def _disperse(disperse: Optional[Mapping[str, float]],
              program: Optional[str]) -> dict[str, float]:
    if disperse is None:
        return {}
    if not isinstance(disperse, Mapping):
        raise TypeError(f"disperse: expected a mapping of field to sigma, "
                        f"not {type(disperse).__name__}")
    if disperse and program is not None:
        raise ArgumentError("disperse and program: a program flies only "
                            "its own vehicle", "{disperse} and {program}: "
                            "a program flies only its own vehicle")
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
    texts as typed, FROM and TO within the values' bounds; vehicle,
    executor and the errors as for `monte_carlo`."""
    texts = [str(x) for x in turn_times], [str(x) for x in maxa]
    for name, three in zip(("turn_times", "maxa"), texts):
        if len(three) != 3:
            raise ToolError(f"{name}: (FROM, TO, STEP), not {three}")
    _range("turn_times", texts[0], sampling.MIN_TURN_TIME, math.inf, False)
    _range("maxa", texts[1], 0.0, sampling.MAX_MAXA, True)
    times, angles = (_values(name, three) for name, three in
                     zip(("turn_times", "maxa"), texts))
    for t in times:
        number("turn_times", t, sampling.MIN_TURN_TIME)
    for a in angles:
        number("maxa", a, 0.0, sampling.MAX_MAXA, low_open=True)
    limit = sampling.MAX_FLIGHTS if executor is None else \
        sampling.MAX_CLUSTER_FLIGHTS
    if len(times) * len(angles) > limit:
        raise ToolError(f"the grid has more than {limit} flights")
    _check_executor(executor, jobs_of(jobs), program)
    s = Settings("grid", profile or places.default_profile(), program,
                 number("min_perigee", min_perigee, 0.0, low_open=True),
                 jobs, csv, keep=keep,
                 keep_worst=_keep_worst(keep_worst, keep),
                 turn_times=texts[0], maxa=texts[1], times=times,
                 angles=angles, vehicle_record=_vehicle(vehicle, program))
    return _fly(s, executor, progress)
