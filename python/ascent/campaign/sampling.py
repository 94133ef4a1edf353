"""A campaign's flight plans: a grid of turn times and angles, or a Monte
Carlo sample of dispersed values, every value drawn up front in flight
order from one random.Random(seed).

A draw outside what the program can fly (factors not above 0, a turn time
under 1 s, an angle outside (0, 90] degrees) is never clipped: each value
comes from the normal distribution restricted to its valid range, through
its inverse distribution function and one uniform number, the same as
drawing again until the value is valid.  Turn times and angles are typed
as their repr text, the text the CSV holds, so a user typing the CSV's
values by hand flies the same flight.
"""

import decimal
import math
import random
import statistics
from dataclasses import dataclass
from typing import Optional, Sequence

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


def sample_flights(n: int, disps: Sequence[Dispersion],
                   seed: int) -> list[FlightPlan]:
    """The campaign's flights, every value drawn up front in flight order."""
    rng = random.Random(seed)
    plans = []
    for number in range(1, n + 1):
        values = [d.draw(rng) for d in disps]
        plans.append(FlightPlan(number, *values))
    return plans


def grid_values(start: str, stop: str, step: str) -> list[float]:
    """FROM, FROM + STEP, ... up to TO, in decimal so that 0.1 steps land
    on the values as typed."""
    first, last, inc = (decimal.Decimal(x) for x in (start, stop, step))
    count = int((last - first) / inc) + 1
    if count > MAX_FLIGHTS:
        raise ToolError(f"the range {start} to {stop} by {step} has more "
                        f"than {MAX_FLIGHTS} values")
    return [float(first + i * inc) for i in range(count)]


def grid_flights(turn_times: Sequence[float],
                 angles: Sequence[float]) -> list[FlightPlan]:
    plans: list[FlightPlan] = []
    for t in turn_times:
        for a in angles:
            plans.append(FlightPlan(len(plans) + 1, 1.0, 1.0, t, a))
    return plans
