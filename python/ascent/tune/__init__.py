"""The search for the maximum angle of attack that puts the orbit's average
altitude at the vehicle's target (200 km as it is), as functions.

`tune(turn_time)` flies the search at one turn time and returns a
`Result`: what was asked, the flights in the order flown, the answer
(`best`, the converged flight) and why the search stopped (`reason`);
`sweep(turn_times=(FROM, TO, STEP))` tunes every turn time of a range in
parallel and returns a `SweepResult`, a Tuning per turn time and the
heaviest spacecraft (`best`).  Each takes what `tune` takes, as keyword
arguments with the command's defaults, checked before any flight
(`check`): TypeError for a wrong type, ToolError for a value that cannot
be flown (an ArgumentError, whose `words` name the arguments in braces).  A stop signal ends either with `interrupted` set and the
flights finished kept.

Underneath: the search at one turn time (`search.converge`, with a pilot
of `pilots` that flies in-process or drives a program), the turn times of
a range in parallel (`sweeping`); `lines` says what the `tune` command
prints of them.
"""

import math
from typing import TYPE_CHECKING, Any, Callable, Optional, Sequence, Union

from .. import report as ascent_report
from .. import vehicles
from ..arguments import integer, jobs_of, number
from ..errors import ArgumentError, ToolError, braced
from ..program import places, pool
from ..program.profile import check_profile
from . import sweeping
from . import pilots
from .result import Asked, Result, SweepResult
from .search import (ANGLE_DECIMALS, DEFAULT_MAX_FLIGHTS, DEFAULT_MAXA,
                     DEFAULT_TOL, MAXA_LIMIT, MIN_TURN_TIME, Flight,
                     Tuning, converge, round_angle, target_km)

if TYPE_CHECKING:
    from .._ascent import Vehicle

__all__ = ["Asked", "Result", "SweepResult", "check", "sweep", "tune"]

Shown = Callable[[Union[Flight, str]], None]


def check_turn_times(turn_times: Sequence[Any]) -> tuple[float, float, float]:
    """(FROM, TO, STEP) of a sweep, checked: ToolError naming turn_times
    for a range that is none or is too long to be a plan."""
    if isinstance(turn_times, (str, bytes)) or len(turn_times) != 3:
        raise ToolError(f"turn_times: (FROM, TO, STEP), not {turn_times!r}")
    start, stop, step = (number("turn_times", x, -math.inf)
                         for x in turn_times)
    if start < MIN_TURN_TIME:
        why = (f"turn times must be at least {MIN_TURN_TIME:g} s, FROM is "
               f"{start:g}")
    elif start > stop:
        why = f"FROM {start:g} is above TO {stop:g}"
    elif not step > 0:
        why = f"STEP must be above 0, not {step:g}"
    elif (stop - start) / step >= sweeping.MAX_SWEEP_TIMES:
        why = (f"{start:g} to {stop:g} by {step:g} is more than "
               f"{sweeping.MAX_SWEEP_TIMES} turn times; choose a larger STEP")
    else:
        return start, stop, step
    raise ArgumentError(f"turn_times: {why}", "{turn_times}: " + braced(why))


def check(*, turn_time: Optional[float] = None,
          turn_times: Optional[Sequence[Any]] = None,
          maxa: float = DEFAULT_MAXA, tol: float = DEFAULT_TOL,
          min_perigee: float = ascent_report.MIN_PERIGEE_KM,
          max_flights: int = DEFAULT_MAX_FLIGHTS,
          jobs: Optional[int] = None, profile: Optional[str] = None,
          program: Optional[str] = None,
          vehicle: Optional["Vehicle"] = None) -> Asked:
    """The arguments of `tune` (turn_time) or `sweep` (turn_times) checked
    before any flight, as `Asked`: TypeError for a wrong type, ToolError
    naming the argument for a value that cannot be flown.  The profile and
    the program are checked when the flights begin."""
    if turn_time is not None:
        number("turn_time", turn_time, MIN_TURN_TIME)
    if turn_times is not None:
        check_turn_times(turn_times)
    maxa = number("maxa", maxa, 0.0, MAXA_LIMIT, low_open=True)
    if round_angle(maxa) <= 0:
        why = f"{maxa:g} is 0 at {ANGLE_DECIMALS} decimals"
        raise ArgumentError(f"maxa: {why}", "{maxa}: " + why)
    tol = number("tol", tol, 0.0, low_open=True)
    min_perigee = number("min_perigee", min_perigee, 0.0, low_open=True)
    integer("max_flights", max_flights, 1)
    jobs_of(jobs)
    if vehicle is not None:
        from .. import Vehicle
        if not isinstance(vehicle, Vehicle):
            raise TypeError(f"vehicle: expected an ascent.Vehicle or None, "
                            f"not {type(vehicle).__name__}")
        if program is not None:
            raise ArgumentError("vehicle and program: a program flies only "
                                "its own vehicle", "{vehicle} and {program}: "
                                "a program flies only its own vehicle")
        vehicles.check(vehicle)
    return Asked(maxa, tol, min_perigee, max_flights,
                 profile or places.default_profile(), program, vehicle)


def _profile(asked: Asked) -> bytes:
    """The profile's bytes, checked against where the vehicle's boosters
    separate, and the program, checked: before the first flight."""
    if asked.program is not None:
        places.check_program(asked.program)
    data = places.read_profile(asked.profile)
    check_profile(data, asked.profile, asked.vehicle)
    return data


def tune(turn_time: float, *, maxa: float = DEFAULT_MAXA,
         tol: float = DEFAULT_TOL,
         min_perigee: float = ascent_report.MIN_PERIGEE_KM,
         max_flights: int = DEFAULT_MAX_FLIGHTS,
         profile: Optional[str] = None, program: Optional[str] = None,
         vehicle: Optional["Vehicle"] = None,
         shown: Optional[Shown] = None) -> Result:
    """`tune TURN_TIME` as a function: the angle of attack, first maxa
    degrees, whose orbit averages the target altitude within tol km with
    a perigee of at least min_perigee km, in at most max_flights flights.
    shown(flight) is called as each flight lands, shown(text) when the
    next one starts a new session (the lines `tune` prints between)."""
    asked = check(turn_time=turn_time, maxa=maxa, tol=tol,
                  min_perigee=min_perigee, max_flights=max_flights,
                  profile=profile, program=program, vehicle=vehicle)
    turn_time = float(turn_time)
    data = _profile(asked)
    flown: list[Flight] = []

    def keep(item: Union[Flight, str]) -> None:
        if isinstance(item, Flight):
            flown.append(item)
        if shown is not None:
            shown(item)

    try:
        with pilots.pilots(asked.program, data, asked.vehicle) as pilot_of:
            with pilot_of() as pilot:
                tuning = converge(pilot, turn_time, asked.maxa, asked.tol,
                                  asked.max_flights, asked.min_perigee, keep)
    except (KeyboardInterrupt, pool.Stopped):
        tuning = Tuning(turn_time, asked.tol, asked.min_perigee,
                        target_km(asked.vehicle))
        tuning.flights = flown
        tuning.reason = "interrupted"
        return Result(turn_time, asked, tuning, interrupted=True)
    return Result(turn_time, asked, tuning)


def sweep(turn_times: Sequence[Any], *, maxa: float = DEFAULT_MAXA,
          tol: float = DEFAULT_TOL,
          min_perigee: float = ascent_report.MIN_PERIGEE_KM,
          max_flights: int = DEFAULT_MAX_FLIGHTS,
          jobs: Optional[int] = None, profile: Optional[str] = None,
          program: Optional[str] = None,
          vehicle: Optional["Vehicle"] = None,
          shown: Optional[Callable[[Tuning], None]] = None,
          progress: Optional[pool.ProgressLine] = None) -> SweepResult:
    """`tune --sweep FROM TO STEP` as a function: every turn time of
    turn_times (FROM, TO, STEP) tuned as `tune` does, jobs of them at
    once (default: the number of cores).  shown(tuning) is called for
    each turn time in turn-time order as it is done; progress (a
    pool.ProgressLine) counts the turn times on a terminal."""
    asked = check(turn_times=turn_times, maxa=maxa, tol=tol,
                  min_perigee=min_perigee, max_flights=max_flights,
                  jobs=jobs, profile=profile, program=program,
                  vehicle=vehicle)
    three = check_turn_times(turn_times)
    data = _profile(asked)
    result = SweepResult(three, sweeping.sweep_times(*three), asked)

    def keep(tuning: Tuning) -> None:
        result.tunings.append(tuning)
        if shown is not None:
            shown(tuning)

    with pilots.pilots(asked.program, data, asked.vehicle) as pilot_of:
        result.interrupted = sweeping.sweep(pilot_of, result.times, asked,
                                            jobs, keep, progress)
    return result
