"""One design evaluated: the tune of its turn time, on its vehicle.

`evaluate(turn_time, fields, context)` is a plain top-level function whose
arguments pickle and carry all it needs (the profile's bytes, never a path
on the caller's disk), so that any executor can run it: threads here, a
Dask worker.  The tune is the one `tune TURN_TIME` flies (the same first
angle, tolerance and flight limit), in one summary-only session; the turn
time goes in as the text with four decimals that a user would type, the
angle as the text the summary prints, so the final flight is the one the
program flies for those answers.
"""

import os
import tempfile
from dataclasses import dataclass
from typing import Any, Optional

from .. import vehicles
from ..program import places
from ..tune.pilots import EnginePilot
from ..tune.search import (DEFAULT_MAX_FLIGHTS, DEFAULT_MAXA, DEFAULT_TOL,
                           Flight, converge, fmt_angle, target_km)
from .problem import Evaluation, fmt_time


@dataclass(frozen=True)
class Context:
    """What every evaluation needs: the profile's bytes, the vehicle the
    free fields change (None: the vehicle as it is), the names of the free
    fields, and the tune's settings."""
    profile_bytes: bytes
    vehicle: Any = None
    free: tuple[str, ...] = ()
    min_perigee: float = 120.0
    maxa: float = DEFAULT_MAXA
    tol: float = DEFAULT_TOL
    max_flights: int = DEFAULT_MAX_FLIGHTS


def design_vehicle(context: Context, fields: tuple[float, ...]) -> Any:
    """The vehicle of a design: the context's with the free fields set
    (checked; ValueError names a field that cannot fly).  A whole-kilogram
    field takes a value without a fraction (the search moves it in whole
    steps), given as a float or an int."""
    if not context.free:
        return context.vehicle
    from .. import Vehicle, vehicle_fields
    whole = vehicles.whole_fields(vehicle_fields())
    base = context.vehicle if context.vehicle is not None else Vehicle()
    vehicle = base.replace(**{
        name: vehicles.field_value(name, value, whole.get(name))
        for name, value in zip(context.free, fields)})
    vehicles.check(vehicle)
    return vehicle


def evaluate(turn_time: float, fields: tuple[float, ...],
             context: Context) -> Evaluation:
    """The design's tune; number and phase are the caller's to set."""
    e = Evaluation(0, turn_time, tuple(fields),
                   target=target_km(context.vehicle))
    try:
        vehicle = design_vehicle(context, e.fields)
    except ValueError as error:
        e.reason = f"the vehicle cannot fly: {error}"
        return e
    # A free target_altitude_m moves the orbit each design aims at.
    e.target = target_km(vehicle)
    with tempfile.TemporaryDirectory(prefix="ascent-optimize-") as tmp:
        path = os.path.join(tmp, places.PROFILE_NAME)
        with open(path, "wb") as f:
            f.write(context.profile_bytes)
        pilot = _Pilot(path, vehicle)
        with pilot:
            tuning = converge(pilot, turn_time, context.maxa, context.tol,
                              context.max_flights, context.min_perigee,
                              target=e.target)
            exact = pilot.exact
    e.flights = len(tuning.flights)
    e.converged = tuning.converged
    e.reason = tuning.reason
    final = tuning.final
    if final is not None:
        e.maxa = final.maxa
        e.perigee, e.apogee = final.perigee, final.apogee
        e.average, e.sc_m = final.average, final.sc_m
        e.sc_m_exact = exact[final.number]
        e.max_q, e.max_accel = final.max_q, final.max_a
    else:
        near = _closest(tuning.flights, e.target)
        if near is not None:
            e.closest = near
    return e


def _closest(flights: list[Flight],
             target: float) -> Optional[tuple[float, float]]:
    """(perigee, average) of the flight in orbit closest to the target."""
    orbits = [f for f in flights if f.in_orbit]
    if not orbits:
        return None
    f = min(orbits, key=lambda f: abs(f.average - target))
    return f.perigee, f.average


class _Pilot(EnginePilot):
    """EnginePilot with the turn time typed as the text with four decimals
    (the engine reads it as the program reads the keyboard), keeping each
    flight's unrounded SC_M by its number."""

    def __init__(self, profile_path: str, vehicle: Any) -> None:
        super().__init__(profile_path, vehicle)
        self.exact: dict[int, float] = {}
        self.count = 0

    def fly(self, turn_time: float, maxa: float) -> Flight:
        from ..program import engine, pool
        if pool.stopping():
            raise pool.Stopped()
        fresh = not self.alive
        if fresh:
            self.session = self.engine.Session(
                self.profile_path, keep="summary", vehicle=self.vehicle)
        flight = Flight(turn_time, maxa, restarted=fresh)
        f = self.session.fly(fmt_time(turn_time), fmt_angle(maxa))
        flight.asked_angle = f.maxa_deg not in (None, 0)
        flight.read = engine.reading(f)
        flight.code = engine.stop_code(f)
        self.count += 1
        if f.sc_m_kg is not None:
            self.exact[self.count] = float(f.sc_m_kg)
        return flight
