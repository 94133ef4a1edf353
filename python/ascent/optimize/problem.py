"""What is optimised: the design variables and their bounds, the limits a
design must keep, and one design evaluated (`Evaluation`) with its
constraint values and feasibility.

A design is a turn time and, with free vehicle fields, a value of each.
Its angle is not a variable: at every turn time the angle is tuned to the
target average altitude (a converged tune, see ascent.tune.search), which
also asks for a perigee of at least the floor.  A turn time where no angle
gives a valid orbit at the target is infeasible, as is one whose tuned
flight breaks a limit.

Constraint values are slacks, at least 0 when kept: a limit's slack is in
the limit's unit (km, Pa, m/s^2, a probability).  An infeasible design is
never an optimum: the search sees it as a penalty above every feasible
objective (`penalty`), growing with how far it misses, so that a bounded
search falls back into the feasible side.
"""

from dataclasses import dataclass, field
from typing import Optional

from ..tune.search import TARGET_KM

# Turn times are typed with four decimals, as angles are, so that every
# design printed can be typed back into the program for the very flight.
TURN_TIME_DECIMALS = 4


def round_time(turn_time: float) -> float:
    return round(turn_time, TURN_TIME_DECIMALS)


def fmt_time(turn_time: float) -> str:
    return f"{turn_time:.{TURN_TIME_DECIMALS}f}"


@dataclass(frozen=True)
class Free:
    """A vehicle field moved as a design variable, within [low, high]."""
    name: str
    low: float
    high: float


@dataclass(frozen=True)
class Limits:
    """What a design must keep: the perigee floor (km), and optionally a
    highest max q (Pa), a highest thrust acceleration (m/s^2) and a lowest
    probability of a valid orbit under dispersions."""
    min_perigee: float = 120.0
    max_q_pa: Optional[float] = None
    max_accel: Optional[float] = None
    confidence: Optional[float] = None


@dataclass
class Evaluation:
    """One design flown: its tune and, under dispersions, its Monte Carlo.
    Printed values (perigee, apogee, average to 0.1 km, SC_M to 1 kg, max
    q to 0.1 Pa, max a to 0.1 m/s^2) are the program's; `sc_m_exact` is
    the summary's unrounded value, which orders designs on a plateau of
    the printed kilogram."""
    number: int
    turn_time: float
    fields: tuple[float, ...] = ()
    phase: str = ""
    converged: bool = False
    reason: str = ""             # why not converged, in plain words
    maxa: Optional[float] = None
    flights: int = 0             # of the tune
    perigee: Optional[float] = None
    apogee: Optional[float] = None
    average: Optional[float] = None
    sc_m: Optional[float] = None
    sc_m_exact: Optional[float] = None
    max_q: Optional[float] = None
    max_accel: Optional[float] = None
    # The closest miss of a tune that did not converge: the flight in
    # orbit whose average is closest to the target (perigee, average).
    closest: Optional[tuple[float, float]] = None
    probability: Optional[float] = None
    ci: Optional[tuple[float, float]] = None
    mc_flights: int = 0
    slacks: dict[str, float] = field(default_factory=dict)
    feasible: bool = False
    # Kept every nominal limit but was no heavier than the best so far, so
    # its Monte Carlo was not flown: it cannot be the answer either way.
    skipped: bool = False
    best_so_far: Optional[float] = None
    target: float = TARGET_KM    # [km] the average its tune aimed at


# [km] the miss of a tune none of whose flights reached orbit.
NO_ORBIT_MISS = 1000.0

CONSTRAINT_WORDS = {
    "target": "a valid orbit at {target:g} km average",
    "perigee": "the perigee floor",
    "max_q": "the max q limit",
    "max_accel": "the max acceleration limit",
    "probability": "the probability of a valid orbit",
}


def judge(e: Evaluation, limits: Limits) -> None:
    """e's slacks and feasibility from what it flew."""
    e.slacks = {}
    if e.converged:
        assert e.perigee is not None and e.max_q is not None and \
            e.max_accel is not None
        e.slacks["target"] = 0.0
        e.slacks["perigee"] = e.perigee - limits.min_perigee
        if limits.max_q_pa is not None:
            e.slacks["max_q"] = limits.max_q_pa - e.max_q
        if limits.max_accel is not None:
            e.slacks["max_accel"] = limits.max_accel - e.max_accel
    elif e.closest is not None:
        # What the tune came closest to: the flight in orbit nearest the
        # target average, and its perigee.
        perigee, average = e.closest
        e.slacks["target"] = 0.0 - abs(average - e.target)
        e.slacks["perigee"] = perigee - limits.min_perigee
    else:
        e.slacks["target"] = -NO_ORBIT_MISS
    if limits.confidence is not None and e.probability is not None:
        e.slacks["probability"] = e.probability - limits.confidence
    # The slacks are differences of printed values: rounded, the CSV shows
    # them as printed and not as their binary difference.
    e.slacks = {k: round(v, 9) for k, v in e.slacks.items()}
    e.feasible = e.converged and all(v >= 0 for v in e.slacks.values()) \
        and (limits.confidence is None or e.probability is not None)


def constraint_words(name: str, e: Evaluation) -> str:
    """The constraint in words, at e's own target orbit."""
    return CONSTRAINT_WORDS[name].format(target=e.target)


# Scales that make a violation of each constraint comparable: a km of
# orbit, a kPa of max q, a m/s^2, a percent of probability.
VIOLATION_SCALE = {"target": 1.0, "perigee": 1.0, "max_q": 1000.0,
                   "max_accel": 1.0, "probability": 0.01}


def violation(e: Evaluation) -> float:
    return sum(-v / VIOLATION_SCALE[k] for k, v in e.slacks.items() if v < 0)


# A design with no valid orbit at the target scores above every design
# that has one, whatever limits the latter breaks.
NO_ORBIT_PENALTY = 1e6


def penalty(e: Evaluation) -> float:
    """What the searches minimise: -SC_M of a feasible design (below 0), a
    positive penalty growing with the violation otherwise."""
    if e.feasible or e.skipped:
        # A skipped design scores as if feasible: the search then treats
        # it as the lighter design it is, which is all it needs to know.
        assert e.sc_m_exact is not None
        return -e.sc_m_exact
    return 1.0 + violation(e) + (0.0 if e.converged else NO_ORBIT_PENALTY)


def better(a: Evaluation, b: Optional[Evaluation]) -> bool:
    """a is a better answer than b: feasible and heavier (the earlier on a
    tie, so the answer does not depend on the order of equal ones)."""
    if not a.feasible:
        return False
    if b is None:
        return True
    assert a.sc_m_exact is not None and b.sc_m_exact is not None
    return a.sc_m_exact > b.sc_m_exact


def closest(evaluations: list[Evaluation]) -> Optional[Evaluation]:
    """The infeasible design that missed least."""
    if not evaluations:
        return None
    return min(evaluations, key=lambda e: (penalty(e), e.number))
