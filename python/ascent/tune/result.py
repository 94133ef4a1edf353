"""What `ascent.tune.tune` and `ascent.tune.sweep` give back: what was
asked, the flights, the answer and why the search stopped."""

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Optional

from .. import report as ascent_report
from .search import (DEFAULT_MAX_FLIGHTS, DEFAULT_MAXA, DEFAULT_TOL, Flight,
                     Tuning, answer)

if TYPE_CHECKING:
    from .._ascent import Vehicle


@dataclass(frozen=True)
class Asked:
    """The search's arguments, as checked: the first angle, the
    tolerance around the target altitude in km, the perigee floor in km,
    the flights per turn time, and who flies (profile path; program: a
    console program driven over pipes, None in-process; vehicle: an
    ascent.Vehicle, None for the vehicle as it is)."""
    maxa: float = DEFAULT_MAXA
    tol: float = DEFAULT_TOL
    min_perigee: float = ascent_report.MIN_PERIGEE_KM
    max_flights: int = DEFAULT_MAX_FLIGHTS
    profile: str = ""
    program: Optional[str] = None
    vehicle: Optional["Vehicle"] = None


@dataclass
class Result:
    """One turn time tuned: its flights in the order flown, and the answer
    (`best`, the converged flight; None when the search did not converge,
    `reason` then saying why in words).  After a stop signal,
    `interrupted` is set and the flights are those finished."""
    turn_time: float
    asked: Asked
    tuning: Tuning
    interrupted: bool = False

    @property
    def flights(self) -> list[Flight]:
        return self.tuning.flights

    @property
    def converged(self) -> bool:
        return self.tuning.converged

    @property
    def best(self) -> Optional[Flight]:
        return self.tuning.final

    @property
    def reason(self) -> str:
        return "interrupted" if self.interrupted else self.tuning.reason


@dataclass
class SweepResult:
    """Every turn time of a range tuned: the turn times asked, a Tuning
    per turn time finished in turn-time order (`tunings`), and the
    heaviest spacecraft among those that converged (`best`).  After a
    stop signal, `interrupted` is set and `tunings` holds the turn times
    finished, out of turn too (a gap shows what is missing)."""
    turn_times: tuple[float, float, float]
    times: list[float]
    asked: Asked
    tunings: list[Tuning] = field(default_factory=list)
    interrupted: bool = False

    @property
    def flights(self) -> list[Flight]:
        return [f for t in self.tunings for f in t.flights]

    @property
    def converged(self) -> bool:
        """Every turn time asked found its angle."""
        return not self.interrupted and \
            len(self.tunings) == len(self.times) and \
            all(t.converged for t in self.tunings)

    @property
    def best(self) -> Optional[Tuning]:
        """The turn time of heaviest SC_M among the converged ones, which
        are valid orbits by definition."""
        done = [t for t in self.tunings if t.converged]
        if not done:
            return None
        return max(done, key=lambda t: answer(t).sc_m)
