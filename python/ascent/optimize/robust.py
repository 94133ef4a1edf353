"""How sure a design is to reach a valid orbit: a Monte Carlo of its
flights under dispersions, the share of valid orbits and its 95 %
confidence interval (Wilson's, which stays inside [0, 1] and is honest
near 0 and 1, where the normal approximation is not).

Common random numbers: every candidate is flown with the same seeds, so
the k-th flight of one candidate draws the same uniform numbers as the
k-th flight of any other; two candidates then differ by their design, not
by their luck, and a search comparing them is not chasing noise.

The flights are `ascent.campaign.monte_carlo`'s, on the executor given
(local threads, a Dask cluster), in batches: a batch of the flights left
to fly, or with a `ci_width` target, batches of `BATCH` flights, each with
a seed of its own derived from the seed and the batch's number, until the
interval is narrower than the target or `flights` have flown.
"""

import hashlib
import math
from dataclasses import dataclass
from typing import Any, Callable, Optional

from .. import campaign
from .problem import Evaluation

Z95 = 1.959963984540054   # two-sided 95 % quantile of the normal law
BATCH = 100


@dataclass(frozen=True)
class Dispersion:
    """One dispersed input and its 1-sigma: a command sigma of `campaign
    monte-carlo` by its name ("thrust" and "burn-rate" in %, "turn-time"
    in s, "maxa" in degrees), or a field of ascent.Vehicle by its name, in
    % of its value (`campaign monte-carlo --disperse FIELD=SIGMA`), drawn
    from a stream of its own."""
    name: str
    sigma: float


# The campaign's argument of each command sigma.
CAMPAIGN_SIGMAS = {"thrust": "thrust_sigma", "burn-rate": "burn_rate_sigma",
                   "turn-time": "turn_time_sigma", "maxa": "maxa_sigma"}


def campaign_arguments(spread: tuple[Dispersion, ...]) -> dict[str, Any]:
    """monte_carlo's keyword arguments for the dispersions; the one place
    that knows how a dispersion reaches the campaign: a command sigma by
    its argument, a vehicle field in `disperse` (which the campaign
    checks)."""
    out: dict[str, Any] = {}
    fields: dict[str, float] = {}
    for d in spread:
        if d.name in CAMPAIGN_SIGMAS:
            out[CAMPAIGN_SIGMAS[d.name]] = d.sigma
        else:
            fields[d.name] = d.sigma
    if fields:
        out["disperse"] = fields
    return out


def check_spread(spread: tuple[Dispersion, ...], vehicle: Any) -> None:
    """ToolError before any flight for a dispersion the campaign cannot
    draw: a vehicle field it does not know, a sigma out of its range."""
    fields = campaign_arguments(spread).get("disperse")
    if fields:
        from ..campaign import sampling
        sampling.field_dispersions(fields, vehicle, "--disperse")


@dataclass(frozen=True)
class Plan:
    """How a candidate's probability is measured: the dispersions, the
    seed shared by every candidate, the most flights, and the interval
    width that is enough (None: always `flights`)."""
    spread: tuple[Dispersion, ...]
    seed: int
    flights: int = 500
    ci_width: Optional[float] = None


def wilson(valid: int, n: int) -> tuple[float, float]:
    """The 95 % Wilson score interval of a share valid / n."""
    if n == 0:
        return 0.0, 1.0
    p = valid / n
    z2 = Z95 * Z95
    centre = (p + z2 / (2 * n)) / (1 + z2 / n)
    half = Z95 * math.sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n)
    return max(0.0, centre - half), min(1.0, centre + half)


def batch_seed(seed: int, batch: int) -> int:
    """The seed of a batch, the same for every candidate."""
    if batch == 0:
        return seed
    digest = hashlib.sha256(f"{seed}:{batch}".encode()).digest()
    return int.from_bytes(digest[:4], "big")


def assess(e: Evaluation, plan: Plan, profile: str, vehicle: Any,
           min_perigee: float, executor: Any,
           progress: Optional[Callable[[int, int, int, float], None]] = None
           ) -> None:
    """e's probability of a valid orbit and its interval, flown around its
    turn time and tuned angle; progress(done, failures, total, seconds
    left) as the campaign's flights come."""
    assert e.maxa is not None
    valid = n = batch = 0
    while n < plan.flights:
        size = plan.flights - n if plan.ci_width is None else \
            min(BATCH, plan.flights - n)
        result = campaign.monte_carlo(
            size, turn_time=e.turn_time, maxa=e.maxa,
            seed=batch_seed(plan.seed, batch), profile=profile,
            min_perigee=min_perigee, executor=executor, vehicle=vehicle,
            progress=progress, **campaign_arguments(plan.spread))
        n += len(result.outcomes)
        valid += sum(1 for o in result.outcomes if o.valid)
        if result.interrupted:
            raise KeyboardInterrupt
        batch += 1
        low, high = wilson(valid, n)
        if plan.ci_width is not None and high - low < plan.ci_width:
            break
    e.mc_flights = n
    e.probability = valid / n
    e.ci = wilson(valid, n)
