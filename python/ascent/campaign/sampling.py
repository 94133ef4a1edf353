"""A campaign's flight plans: a grid of turn times and angles, or a Monte
Carlo sample of dispersed values, every value drawn up front in flight
order from one random.Random(seed), and each dispersed vehicle field's
factor from a stream of its own (`field_stream`), so that the command's
draws and every other field's stay as they were when a field is added.

A draw outside what the program can fly (factors not above 0, a turn time
under 1 s, an angle outside (0, 90] degrees) is never clipped: each value
comes from the normal distribution restricted to its valid range, through
its inverse distribution function and one uniform number, the same as
drawing again until the value is valid.  Turn times and angles are typed
as their repr text, the text the CSV holds, so a user typing the CSV's
values by hand flies the same flight.
"""

import decimal
import hashlib
import math
import random
import statistics
from dataclasses import dataclass
from typing import Any, Mapping, Optional, Sequence

from ..errors import ToolError

MIN_TURN_TIME = 1.0       # [s] the program asks again below this
MAX_MAXA = 90.0           # [deg] guidance limit beyond a right angle is
#                           meaningless
MAX_FLIGHTS = 100_000     # every flight is queued up front
# On a cluster the queue holds chunks; what is left is about a kilobyte
# per flight on the client (its plan and its outcome, for the summary).
MAX_CLUSTER_FLIGHTS = 1_000_000
MAX_FACTOR_SIGMA = 50.0   # [%] beyond this it is another motor, not a
#                           dispersion


@dataclass
class FlightPlan:
    number: int
    thrust_factor: float
    burn_rate: float
    turn_time: float
    maxa: float
    # The factors of the dispersed vehicle fields, in the order of the
    # campaign's field dispersions, and the ascent.Vehicle they make (None:
    # the campaign's one vehicle).
    factors: tuple[float, ...] = ()
    vehicle: Any = None

    def answers(self) -> tuple[str, str]:
        """Turn time and angle as typed: the CSV's text."""
        return repr(self.turn_time), repr(self.maxa)


@dataclass
class Dispersion:
    """One dispersed value: nominal, 1-sigma and the valid range."""
    name: str
    nominal: float
    sigma: float
    low: Optional[float] = None      # exclusive when low_open
    high: Optional[float] = None     # inclusive
    low_open: bool = False

    def __post_init__(self) -> None:
        self.a: Optional[float] = None
        self.b: Optional[float] = None
        if self.sigma > 0:
            dist = statistics.NormalDist(self.nominal, self.sigma)
            self.dist = dist
            self.a = dist.cdf(self.low) if self.low is not None else 0.0
            self.b = dist.cdf(self.high) if self.high is not None else 1.0

    @property
    def left_out(self) -> float:
        """Share of the normal distribution outside the valid range."""
        if self.a is None or self.b is None:
            return 0.0
        return 1.0 - (self.b - self.a)

    def draw(self, rng: random.Random) -> float:
        # One uniform number per value whatever the sigma, so that a
        # dispersion switched on or off leaves the others' draws alone.
        u = (rng.getrandbits(53) + 0.5) / 2 ** 53
        if self.a is None or self.b is None:
            return self.nominal
        p = self.a + u * (self.b - self.a)
        p = min(max(p, math.ulp(0.0)), 1.0 - 2 ** -53)
        x = self.dist.inv_cdf(p)
        if self.low is not None and (x < self.low or
                                     (self.low_open and x == self.low)):
            x = math.nextafter(self.low, math.inf)
        if self.high is not None and x > self.high:
            x = self.high
        return x


def dispersions(turn_time: float, maxa: float, thrust_sigma: float,
                burn_rate_sigma: float, turn_time_sigma: float,
                maxa_sigma: float) -> list[Dispersion]:
    """A Monte Carlo campaign's dispersions, the factors' sigmas in %."""
    return [
        Dispersion("thrust factor", 1.0, thrust_sigma / 100, 0.0,
                   low_open=True),
        Dispersion("burn-rate factor", 1.0, burn_rate_sigma / 100, 0.0,
                   low_open=True),
        Dispersion("turn time", turn_time, turn_time_sigma, MIN_TURN_TIME),
        Dispersion("maxa", maxa, maxa_sigma, 0.0, MAX_MAXA, low_open=True),
    ]


# ---- dispersions of vehicle fields ------------------------------------------

# A field's factor is drawn within this many sigmas of 1.
FIELD_SIGMAS = 4.0
# Beyond this many fields, not every corner of the box of factors is
# checked against the vehicle's rules: each flight's vehicle is instead.
MAX_CORNER_FIELDS = 12


@dataclass
class FieldDispersion:
    """A vehicle field dispersed: its value times a factor drawn from the
    normal distribution of mean 1 and 1-sigma `sigma` %, within 4 sigma
    (restricted, as the other draws are, not piled at the edges)."""
    field: str
    sigma: float                  # [%]
    factor: Dispersion

    @property
    def column(self) -> str:
        """The factor's CSV column."""
        return f"{self.field}_factor"


def _default_vehicle() -> Any:
    from ..program import engine
    return engine.load().Vehicle()


def vehicle_with(vehicle: Any, fields: Sequence[FieldDispersion],
                 factors: Sequence[float]) -> Any:
    """vehicle with each dispersed field times its factor (a field of whole
    kilograms to the nearest kilogram)."""
    changes: dict[str, Any] = {}
    for d, f in zip(fields, factors):
        value = getattr(vehicle, d.field)
        changes[d.field] = round(value * f) if isinstance(value, int) \
            else value * f
    return vehicle.replace(**changes)


def field_dispersions(disperse: Mapping[str, float], vehicle: Any = None,
                      where: str = "disperse") -> list[FieldDispersion]:
    """{field: 1-sigma in %} as dispersions of vehicle (None: the vehicle
    as it is), in the mapping's order, checked before any flight: a field
    of ascent.Vehicle whose value is not 0, a sigma above 0 that keeps a
    factor at 4 sigma above 0, and a vehicle that passes its check with any
    field at either end of its range (for a dozen fields or fewer, every
    combination of ends).  ToolError, one line beginning with where,
    otherwise."""
    vehicle = _default_vehicle() if vehicle is None else vehicle
    from ..program import engine
    known = [f[0] for f in engine.load().vehicle_fields()]
    fields = []
    for name, sigma in disperse.items():
        fields.append(_field_dispersion(name, sigma, vehicle, known, where))
    _check_ends(fields, vehicle, where)
    return fields


def _field_dispersion(name: str, sigma: Any, vehicle: Any,
                      known: Sequence[str], where: str) -> FieldDispersion:
    if name not in known:
        raise ToolError(f"{where} {name}: not a field of the vehicle "
                        f"(ascent.vehicle_fields() lists them)")
    if isinstance(sigma, bool) or not isinstance(sigma, (int, float)):
        raise ToolError(f"{where} {name}: the sigma is a number of %, not "
                        f"{sigma!r}")
    sigma = float(sigma)
    most = 100 / FIELD_SIGMAS
    if not math.isfinite(sigma) or not 0 < sigma < most:
        raise ToolError(f"{where} {name}={sigma:g}: SIGMA must be above 0 "
                        f"and below {most:g} %, so that the factor stays "
                        f"above 0 at {FIELD_SIGMAS:g} sigma")
    if getattr(vehicle, name) == 0:
        raise ToolError(f"{where} {name}: its value is 0, which no "
                        f"percentage disperses")
    s = sigma / 100
    return FieldDispersion(name, sigma, Dispersion(
        name, 1.0, s, 1.0 - FIELD_SIGMAS * s, 1.0 + FIELD_SIGMAS * s))


def _ends(d: FieldDispersion) -> tuple[float, float]:
    low, high = d.factor.low, d.factor.high
    assert low is not None and high is not None
    return low, high


def _check_ends(fields: Sequence[FieldDispersion], vehicle: Any,
                where: str) -> None:
    """The vehicle's rules are sums and comparisons of fields, each worst
    at an end of every field's range: one field at a time first, for an
    error that names it, then every combination."""
    for i, d in enumerate(fields):
        for end, f in zip("-+", _ends(d)):
            factors = [1.0] * len(fields)
            factors[i] = f
            _check_vehicle(vehicle, fields, factors, f"{where} {d.field}="
                           f"{d.sigma:g}: at {end}{FIELD_SIGMAS:g} sigma")
    if not 1 < len(fields) <= MAX_CORNER_FIELDS:
        return
    for corner in range(2 ** len(fields)):
        factors = [_ends(d)[(corner >> i) & 1] for i, d in enumerate(fields)]
        signs = ", ".join(f"{d.field} {'-+'[(corner >> i) & 1]}"
                          f"{FIELD_SIGMAS:g} sigma"
                          for i, d in enumerate(fields))
        _check_vehicle(vehicle, fields, factors, f"{where}: at {signs}")


def _check_vehicle(vehicle: Any, fields: Sequence[FieldDispersion],
                   factors: Sequence[float], what: str) -> Any:
    try:
        drawn = vehicle_with(vehicle, fields, factors)
        drawn.check()
    except (TypeError, ValueError) as e:
        raise ToolError(f"{what}: {e}") from None
    return drawn


def field_stream(seed: int, field: str) -> random.Random:
    """A field's own random numbers, from the seed and the field's name
    alone, so that dispersing another field leaves its draws as they
    were."""
    digest = hashlib.sha256(f"ascent-disperse {seed} {field}".encode())
    return random.Random(int.from_bytes(digest.digest(), "big"))


def draw_factors(fields: Sequence[FieldDispersion], seed: int,
                 n: int) -> list[tuple[float, ...]]:
    """The factors of n flights in flight order, a tuple per flight."""
    columns = []
    for d in fields:
        rng = field_stream(seed, d.field)
        columns.append([d.factor.draw(rng) for _ in range(n)])
    return list(zip(*columns)) if columns else [()] * n


def draw_vehicles(vehicle: Any, fields: Sequence[FieldDispersion],
                  seed: int, n: int) -> list[tuple[tuple[float, ...], Any]]:
    """(factors, ascent.Vehicle) of each of n flights in flight order
    (vehicle None: the vehicle as it is), every drawn vehicle checked when
    not every combination of ends was."""
    vehicle = _default_vehicle() if vehicle is None else vehicle
    checked = len(fields) <= MAX_CORNER_FIELDS
    drawn = []
    for number, factors in enumerate(draw_factors(fields, seed, n), 1):
        one = vehicle_with(vehicle, fields, factors) if checked else \
            _check_vehicle(vehicle, fields, factors,
                           f"disperse: the vehicle of flight {number}")
        drawn.append((factors, one))
    return drawn


def sample_flights(n: int, disps: Sequence[Dispersion], seed: int,
                   fields: Sequence[FieldDispersion] = (),
                   vehicle: Any = None) -> list[FlightPlan]:
    """The campaign's flights, every value drawn up front in flight order;
    with fields, each flight flies its own vehicle (vehicle None: the
    vehicle as it is, dispersed)."""
    rng = random.Random(seed)
    plans = []
    for number in range(1, n + 1):
        values = [d.draw(rng) for d in disps]
        plans.append(FlightPlan(number, values[0], values[1], values[2],
                                values[3]))
    if fields:
        for plan, (factors, one) in zip(
                plans, draw_vehicles(vehicle, fields, seed, n)):
            plan.factors, plan.vehicle = factors, one
    return plans


def grid_values(start: str, stop: str, step: str) -> list[float]:
    """FROM, FROM + STEP, ... up to TO, in decimal so that 0.1 steps land
    on the values as typed."""
    first, last, inc = (decimal.Decimal(x) for x in (start, stop, step))
    # Counted before it is an int: the int of a span of a million digits
    # takes seconds to make.
    try:
        span = (last - first) / inc
    except decimal.DecimalException:
        span = decimal.Decimal("Infinity")
    if not span < MAX_FLIGHTS:
        raise ToolError(f"the range {start} to {stop} by {step} has more "
                        f"than {MAX_FLIGHTS} values")
    return [float(first + i * inc) for i in range(int(span) + 1)]


def grid_flights(turn_times: Sequence[float],
                 angles: Sequence[float]) -> list[FlightPlan]:
    plans: list[FlightPlan] = []
    for t in turn_times:
        for a in angles:
            plans.append(FlightPlan(len(plans) + 1, 1.0, 1.0, t, a))
    return plans
