"""What an optimisation found, in words: which constraints hold the
optimum where it is, and the lines the command prints."""

from typing import Optional, Sequence

from .problem import (Evaluation, Free, Limits, constraint_words,
                      fmt_time)
from ..tune.search import fmt_angle, plural

# A constraint whose slack is within this share of its limit holds the
# optimum: with turn times at 0.0005 s, a limit the optimum presses on
# is met to a few parts in 10^4 or closer.
ACTIVE_SHARE = 0.005
# An infeasible design this close to the optimum (s of turn time, or this
# share of a free field's range) shows which constraint stops it.
NEAR_TIME = 0.01
NEAR_SHARE = 0.01


def limit_value(name: str, limits: Limits) -> Optional[float]:
    return {"perigee": limits.min_perigee, "max_q": limits.max_q_pa,
            "max_accel": limits.max_accel,
            "probability": limits.confidence}.get(name)


def active(best: Evaluation, evaluations: Sequence[Evaluation],
           limits: Limits, low: float, high: float,
           free: Sequence[Free]) -> list[str]:
    """The constraints and bounds that stop the optimum from moving on:
    those it meets to within ACTIVE_SHARE, those that an evaluated design
    next to it breaks, and a bound it sits on."""
    found: list[str] = []
    for name, slack in best.slacks.items():
        limit = limit_value(name, limits)
        if limit is not None and slack <= ACTIVE_SHARE * abs(limit):
            found.append(name)
    for e in evaluations:
        if e.feasible or not _near(e, best, free):
            continue
        for name, slack in e.slacks.items():
            if slack < 0 and name not in found:
                found.append(name)
    words = [constraint_words(n, best) for n in found]
    for bound in (low, high):
        if abs(best.turn_time - bound) <= NEAR_TIME:
            words.append(f"the turn-time bound {bound:g} s")
    for f, value in zip(free, best.fields):
        for bound in (f.low, f.high):
            if abs(value - bound) <= NEAR_SHARE * (f.high - f.low):
                words.append(f"the bound {bound:g} of {f.name}")
    return words


def _near(e: Evaluation, best: Evaluation, free: Sequence[Free]) -> bool:
    if abs(e.turn_time - best.turn_time) > NEAR_TIME:
        return False
    return all(abs(a - b) <= NEAR_SHARE * (f.high - f.low)
               for f, a, b in zip(free, e.fields, best.fields))


def design_line(e: Evaluation, free: Sequence[Free]) -> str:
    fields = "".join(f", {f.name} = {v!r}" for f, v in zip(free, e.fields))
    assert e.maxa is not None
    return (f"turn time {fmt_time(e.turn_time)} s, maxa {fmt_angle(e.maxa)} "
            f"deg{fields}")


def orbit_line(e: Evaluation) -> str:
    return (f"SC_M = {e.sc_m:.0f} kg, perigee {e.perigee:.1f} km, apogee "
            f"{e.apogee:.1f} km, average {e.average:.1f} km, max q "
            f"{e.max_q:.1f} Pa, max a {e.max_accel:.1f} m/s2")


def probability_text(e: Evaluation) -> str:
    assert e.probability is not None and e.ci is not None
    return (f"P(valid orbit) = {100 * e.probability:.1f} % (95 % interval "
            f"{100 * e.ci[0]:.1f} to {100 * e.ci[1]:.1f} %, "
            f"{plural(e.mc_flights, 'flight')})")


def best_lines(e: Evaluation, words: list[str], free: Sequence[Free],
               evaluations: int, flights: int, seconds: float) -> list[str]:
    lines = [f"Heaviest spacecraft: {design_line(e, free)}",
             f"  {orbit_line(e)}"]
    if e.probability is not None:
        lines.append(f"  {probability_text(e)}")
    lines.append("  Active: " + ("; ".join(words) if words else
                                 "none, the maximum of SC_M lies inside "
                                 "every limit"))
    lines.append(f"  After {plural(evaluations, 'evaluation')} and "
                 f"{plural(flights, 'flight')} in {seconds:.1f} s.")
    return lines


def closest_line(e: Optional[Evaluation], limits: Limits,
                 free: Sequence[Free]) -> str:
    """One line: no design is feasible, and the one that missed least."""
    head = "No design meets the constraints"
    if e is None:
        return head + "."
    broken = [f"{constraint_words(n, e)} (by {_amount(n, -v)})"
              for n, v in e.slacks.items() if v < 0]
    where = f"turn time {fmt_time(e.turn_time)} s"
    if e.maxa is not None:
        where = design_line(e, free)
        where += f" ({orbit_line(e)})"
    else:
        where += "".join(f", {f.name} = {v!r}"
                         for f, v in zip(free, e.fields))
    return (f"{head}: the closest is {where}, which misses "
            f"{', '.join(broken) or 'a valid orbit'}.")


def _amount(name: str, value: float) -> str:
    unit = {"target": "km", "perigee": "km", "max_q": "Pa",
            "max_accel": "m/s2"}.get(name)
    if unit is None:  # a probability
        return f"{100 * value:.1f} percentage points"
    return f"{value:.1f} {unit}"
