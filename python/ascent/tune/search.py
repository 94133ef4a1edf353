"""The search for the angle of attack of one turn time.

Does what the engineer does by hand: fly a turn time, type the recommended
maximum angle of attack back in, fly again, until the average orbit altitude
reads the vehicle's target orbit, as the recommendation aims there (200 km
as the vehicle is; the steps below say 200 km for it).  `converge` takes a
pilot (anything that flies a turn time and an angle, see pilots) and
returns the flights and the verdict (`Tuning`).

A result counts only when the orbit is one: the average altitude within the
tolerance of 200 km *and* a perigee of at least the lowest usable one.  An
average of 200 km with the perigee inside the Earth is a ballistic arc, not
a converged angle.

The search, all in one program process where it can (the program's own
recommendation is a secant step over the flights before it with the same
turn time):

1. Follow the program's recommendation while every flight so far lies on
   the same side of 200 km.
2. As soon as two flights bracket 200 km (one below or stopped by a
   run-time error, one above), stay inside the bracket: a secant step,
   replaced by bisection when it would land outside the three quarters of
   the bracket next to the end closer to 200 km, or when two steps have
   not halved the bracket.  This cannot
   wander off, and the bracket shrinks at least by half every three
   flights.
3. When no bracket is left to refine (the recommendation is of no use, or
   the only crossing found has too low a perigee), fly a fixed grid of
   angles over 0 to 90 degrees, coarse first, and refine every crossing it
   reveals, the one with the highest perigee at its ends first.

The answer for a turn time depends only on the turn time, the first angle,
the tolerances and the profile, never on other turn times, so a sweep gives
at every turn time what `tune` alone gives, whatever --jobs.
"""

import math
from typing import Any, Callable, Optional, Protocol, Union

from .. import report as ascent_report


# [km] the average altitude of the vehicle as it is: its target orbit.
TARGET_KM = 200.0
DEFAULT_MAXA = 20.0
DEFAULT_TOL = 0.05
# A flight takes a few hundredths of a second; this leaves room for the
# grid and for refining two or three crossings after a useless one.
DEFAULT_MAX_FLIGHTS = 60
# The guidance limit is meaningless beyond a right angle.
MAXA_LIMIT = 90.0
MIN_TURN_TIME = 1.0  # [s] the program asks again below this
# Angles are typed with the four decimals the summary prints, so every
# angle shown can be typed back for the very same flight.
ANGLE_DECIMALS = 4
ANGLE_QUANTUM = 10.0 ** -ANGLE_DECIMALS
# The grid halves its spacing this many times: 90 / 2**4 = 5.625 degrees.
GRID_LEVELS = 4
# Averages are printed to 0.1 km; a comparison with the tolerance must not
# fail on the binary representation of a printed value.
KM_SLACK = 1e-9


def target_km(vehicle: Any) -> float:
    """The average altitude the search aims at: the vehicle's target orbit,
    which is also what the program's recommended angle aims at (vehicle
    None: the vehicle as it is)."""
    if vehicle is None:
        return TARGET_KM
    return float(vehicle.target_altitude_m) / 1000.0


def round_angle(degrees: float) -> float:
    return round(degrees, ANGLE_DECIMALS)


def fmt_angle(degrees: float) -> str:
    return f"{degrees:.{ANGLE_DECIMALS}f}"


def fmt_time(turn_time: float) -> str:
    return f"{turn_time:g}"


def plural(n: int, word: str) -> str:
    return f"{n} {word}{'s' * (n != 1)}"


class Flight:
    """One flight: the answers given and what its report says."""

    def __init__(self, turn_time: float, maxa: float,
                 restarted: bool) -> None:
        self.turn_time = turn_time
        self.maxa = maxa            # degrees, as typed (four decimals)
        self.restarted = restarted  # first flight of a fresh session
        self.number = 0             # within its turn time, from 1
        self.code = 0               # run-time error code, -N for signal N
        self.asked_angle = False    # the flight got as far as the angle
        self.read = ascent_report.Reading()

    @property
    def in_orbit(self) -> bool:
        """Reached the summary (not necessarily a usable orbit)."""
        return self.code == 0 and self.read.complete

    def valid(self, min_perigee: float) -> bool:
        return self.in_orbit and self.read.perigee is not None and \
            self.read.perigee >= min_perigee

    def _summary(self, name: str) -> Optional[float]:
        return getattr(self.read, name) if self.in_orbit else None

    perigee = property(lambda self: self._summary("perigee"))
    apogee = property(lambda self: self._summary("apogee"))
    average = property(lambda self: self._summary("average"))
    sc_m = property(lambda self: self._summary("sc_m"))
    remaining_propellant = property(lambda self: self._summary("remaining"))
    recommended = property(lambda self: self._summary("recommended"))

    @property
    def max_q(self) -> Optional[float]:
        """Largest dynamic pressure of this flight alone, Pa."""
        return self.read.max_q

    @property
    def max_a(self) -> Optional[float]:
        """Largest thrust acceleration of this flight alone, m/s^2."""
        return self.read.max_accel

    @property
    def last_time(self) -> Optional[float]:
        return self.read.last_time

    @property
    def last_altitude(self) -> Optional[int]:
        return self.read.last_altitude

    def failure(self) -> str:
        """Plain words for a flight that did not reach its summary."""
        if self.code > 0:
            what = f"stopped with run-time error {self.code}"
        elif self.code < 0:
            what = f"was killed by signal {-self.code}"
        elif self.read.no_orbit:
            what = "ended by the step bound before orbit speed (no orbit)"
        else:
            what = "ended without a summary"
        where = ""
        if self.last_time is not None and self.last_altitude is not None:
            where = (f" at {self.last_time:.2f} s, altitude "
                     f"{self.last_altitude:.0f} m")
        return f"the flight {what}{where}"


class Flyer(Protocol):
    """What flies the flights of one turn time (see pilots): `alive` tells
    whether the next flight goes on in the same session."""

    restart_note: str

    @property
    def alive(self) -> bool: ...

    def fly(self, turn_time: float, maxa: float) -> Flight: ...


class Tuning:
    """The flights of one turn time and how the search ended."""

    def __init__(self, turn_time: float, tol: float,
                 min_perigee: float, target: float = TARGET_KM) -> None:
        self.turn_time = turn_time
        self.tol = tol
        self.min_perigee = min_perigee
        self.target = target  # [km] the average altitude aimed at
        self.flights: list[Flight] = []
        self.converged = False
        self.reason = ""  # why not, in plain words

    @property
    def final(self) -> Optional[Flight]:
        return self.flights[-1] if self.converged else None

    def side(self, flight: Flight) -> int:
        """-1 below the target (a run-time error stop is below: the vehicle
        did not make it), +1 above, 0 within the tolerance."""
        if not flight.in_orbit:
            return -1
        miss = flight.average - self.target
        if abs(miss) <= self.tol + KM_SLACK:
            return 0
        return -1 if miss < 0 else 1

    def on_target(self, flight: Flight) -> bool:
        return self.side(flight) == 0

    def closest(self, valid: bool) -> Optional[Flight]:
        """The flight in orbit, with a valid perigee or not, whose average
        is closest to the target."""
        found = [f for f in self.flights
                 if f.in_orbit and f.valid(self.min_perigee) == valid]
        if not found:
            return None
        return min(found, key=lambda f: abs(f.average - self.target))


class Search:
    """Chooses the next angle from the flights flown so far."""

    def __init__(self, tuning: Tuning) -> None:
        self.tuning = tuning
        self.following = True
        self.widths: list[float] = []  # of the brackets refined in a row, nested
        self.grid = grid_angles()

    def flown(self) -> dict[float, Flight]:
        """Angle -> its flight; the same angle always flies the same."""
        return {f.maxa: f for f in self.tuning.flights}

    def brackets(self) -> list[tuple[Flight, Flight]]:
        """Neighbouring flown angles on opposite sides of the target with an
        angle between them that can still be typed."""
        flown = self.flown()
        angles = sorted(flown)
        side = self.tuning.side
        return [(flown[a], flown[b]) for a, b in zip(angles, angles[1:])
                if side(flown[a]) * side(flown[b]) < 0
                and b - a > 1.5 * ANGLE_QUANTUM]

    def next_angle(self) -> Optional[float]:
        """The next angle to fly, or None when the grid is done and no
        bracket is left."""
        last = self.tuning.flights[-1]
        brackets = self.brackets()
        if self.following and not brackets:
            rec = self.recommendation(last)
            if rec is not None:
                return rec
        self.following = False
        if brackets:
            return self.refine(self.choose(brackets, last))
        self.widths = []
        flown = self.flown()
        for angle in self.grid:
            if angle not in flown:
                return angle
        return None

    def recommendation(self, last: Flight) -> Optional[float]:
        """The program's recommended angle, if it is one to fly."""
        if not last.in_orbit or self.tuning.on_target(last):
            return None
        rec = round_angle(last.recommended)
        if not 0 < rec <= MAXA_LIMIT or rec in self.flown():
            return None
        return rec

    def miss(self, flight: Flight) -> float:
        return abs(flight.average - self.tuning.target) if flight.in_orbit \
            else math.inf

    def choose(self, brackets: list[tuple[Flight, Flight]],
               last: Flight) -> tuple[Flight, Flight]:
        """Keep refining the bracket the last flight made; otherwise the
        one whose ends have the highest perigee, the likeliest to hold a
        usable orbit."""
        for pair in brackets:
            if last in pair:
                return pair

        def promise(pair: tuple[Flight, Flight]) -> float:
            return max(f.perigee if f.in_orbit else -math.inf for f in pair)
        return max(brackets, key=promise)

    def refine(self, pair: tuple[Flight, Flight]) -> float:
        """An angle strictly inside the bracket.  The secant through the two
        flights closest to the target (fast near a root, even where the curve
        bends), else the secant through the bracket's ends, taken only when
        it lands in the three quarters of the bracket next to the better
        end; otherwise the middle, and the middle too when two steps have
        not halved the bracket, so the bracket always shrinks."""
        worse, better = sorted(pair, key=self.miss, reverse=True)
        lo, hi = sorted((worse.maxa, better.maxa))
        width = hi - lo
        if self.widths and not width < self.widths[-1]:
            self.widths = []  # a different bracket: start counting again
        self.widths.append(width)
        angle = (lo + hi) / 2
        if not (len(self.widths) >= 3 and width > self.widths[-3] / 2):
            near = (3 * worse.maxa + better.maxa) / 4
            best = sorted(self.flown().values(), key=self.miss)[:2]
            for p, q in (best, pair):
                x = secant(p, q, self.tuning.target)
                # Typed with four decimals, it must still fall inside.
                if x is not None and min(near, better.maxa) <= x <= \
                        max(near, better.maxa) and lo < round_angle(x) < hi:
                    angle = x
                    break
        angle = round_angle(angle)
        if not lo < angle < hi:
            angle = round_angle(lo + ANGLE_QUANTUM)
        return angle


def answer(tuning: Tuning) -> Flight:
    """The final flight, of a tuning known to have converged."""
    final = tuning.final
    assert final is not None, "the answer of a search that did not converge"
    return final


def secant(p: Flight, q: Flight, target: float) -> Optional[float]:
    """Where the line through two flights' averages meets the target."""
    if not (p.in_orbit and q.in_orbit) or p.average == q.average:
        return None
    fp, fq = p.average - target, q.average - target
    return p.maxa - fp * (q.maxa - p.maxa) / (fq - fp)


def grid_angles() -> list[float]:
    """90, 45, 22.5 and 67.5, then the odd eighths, ...: every level halves
    the spacing, so a coarse look at the whole range comes first."""
    angles = [MAXA_LIMIT]
    for level in range(1, GRID_LEVELS + 1):
        n = 2 ** level
        angles += [round_angle(MAXA_LIMIT * k / n) for k in range(1, n, 2)]
    return angles


def converge(pilot: Flyer, turn_time: float, maxa: float, tol: float,
             max_flights: int,
             min_perigee: float = ascent_report.MIN_PERIGEE_KM,
             show: Optional[Callable[[Union[Flight, str]], None]] = None,
             target: Optional[float] = None) -> Tuning:
    """Fly one turn time until the average altitude is within tol km of
    target km (None: the target orbit of the pilot's vehicle, TARGET_KM
    for a pilot that does not say) with a perigee of at least min_perigee
    km, or until the search has nothing left to try or max_flights have
    flown."""
    if target is None:
        target = float(getattr(pilot, "target", TARGET_KM))
    tuning = Tuning(turn_time, tol, min_perigee, target)
    search = Search(tuning)
    angle = round_angle(maxa)
    while True:
        flight = pilot.fly(turn_time, angle)
        tuning.flights.append(flight)
        flight.number = len(tuning.flights)
        if show:
            show(flight)
        if not flight.asked_angle:
            # The booster phase itself failed: no angle can help.
            tuning.reason = flight.failure() + " before asking for the angle"
            return tuning
        if tuning.on_target(flight) and flight.valid(min_perigee):
            tuning.converged = True
            return tuning
        following = search.next_angle()
        if following is None:
            tuning.reason = nothing_found(
                tuning, f"every {MAXA_LIMIT / 2 ** GRID_LEVELS:g} deg from 0 "
                f"to {MAXA_LIMIT:g} deg and every crossing of "
                f"{target:g} km tried: no angle gives")
            return tuning
        if len(tuning.flights) >= max_flights:
            tuning.reason = nothing_found(
                tuning, f"{plural(max_flights, 'flight')} found no angle "
                "that gives")
            return tuning
        angle = following
        if show and not pilot.alive:
            show(f"  {pilot.restart_note}, next maxa {fmt_angle(angle)} deg")


def nothing_found(tuning: Tuning, what: str) -> str:
    return (f"{what} an average altitude of {tuning.target:g} km with a "
            f"perigee of at least {tuning.min_perigee:g} km")
