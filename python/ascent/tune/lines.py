"""What tune prints and writes: a flight's row, a turn time's verdict, a
sweep's rows, and the CSV rows of the flights."""

import re
import textwrap
from typing import Any

from .search import (TARGET_KM, Flight, Tuning, answer, fmt_angle, fmt_time,
                     plural)


def closest_parts(tuning: Tuning) -> list[str]:
    """The flights an engineer would look at next, by number."""
    parts = []
    for valid, label in ((True, "closest valid orbit"),
                         (False, "closest invalid orbit")):
        f = tuning.closest(valid)
        if f is not None:
            parts.append(f"{label}: flight {f.number}, maxa "
                         f"{fmt_angle(f.maxa)} deg, average {f.average:.1f} "
                         f"km, perigee {f.perigee:.1f} km")
    return parts


def closest_text(tuning: Tuning) -> str:
    return "".join(f"; {part}" for part in closest_parts(tuning))


# Lines of the results fit a terminal of this many columns.
COLUMNS = 100


def wrapped(first: str, parts: list[str], indent: int) -> str:
    """first, then parts each on a line of its own, every line after the
    first indented; a part too long for the line is wrapped itself."""
    lines = []
    for i, part in enumerate([first] + parts):
        # A number stays on the line of its unit.
        part = re.sub(r" (?=(km|deg|s|m)\b)", "\0", part)
        lines += [line.replace("\0", " ") for line in textwrap.wrap(
            part + (";" if i < len(parts) else ""), COLUMNS - indent,
            break_on_hyphens=False)]
    return ("\n" + " " * indent).join(lines)


FLIGHT_HEADER = ("flight  maxa (deg)  perigee (km)  apogee (km)  "
                 "average (km)  SC_M (kg)")


def flight_row(flight: Flight, min_perigee: float) -> str:
    head = f"{flight.number:6d}  {fmt_angle(flight.maxa):>10}"
    if not flight.in_orbit:
        return f"{head}  {flight.failure()}"
    row = (f"{head}  {flight.perigee:12.1f}  {flight.apogee:11.1f}  "
           f"{flight.average:12.1f}  {flight.sc_m:9.0f}")
    if not flight.valid(min_perigee):
        row += f"  perigee below {min_perigee:g} km: no orbit"
    return row


def final_line(tuning: Tuning) -> str:
    if tuning.converged:
        f = answer(tuning)
        return (f"Converged: turn time {fmt_time(tuning.turn_time)} s, "
                f"maxa = {fmt_angle(f.maxa)} deg, SC_M = {f.sc_m:.0f} kg, "
                f"perigee {f.perigee:.1f} km, apogee {f.apogee:.1f} km, "
                f"after {plural(len(tuning.flights), 'flight')}.")
    return wrapped(f"Did not converge for turn time "
                   f"{fmt_time(tuning.turn_time)} s: {tuning.reason}",
                   closest_parts(tuning), 2) + "."


SWEEP_HEADER = ("turn time (s)  maxa (deg)  perigee (km)  apogee (km)  "
                "SC_M (kg)  max q (Pa)  max a (m/s2)  flights")


def sweep_row(tuning: Tuning) -> str:
    head = f"{fmt_time(tuning.turn_time):>13}"
    n = len(tuning.flights)
    if not tuning.converged:
        what = (tuning.reason if not tuning.flights[-1].asked_angle else
                f"no valid orbit at {tuning.target:g} km")
        return head + "  " + wrapped(
            f"not converged after {plural(n, 'flight')}: {what}",
            closest_parts(tuning), len(head) + 2)
    f = answer(tuning)
    return (f"{head}  {fmt_angle(f.maxa):>10}  {f.perigee:12.1f}  "
            f"{f.apogee:11.1f}  {f.sc_m:9.0f}  {f.max_q:10.1f}  "
            f"{f.max_a:12.1f}  {n:7d}")


def heaviest_line(tunings: list[Tuning]) -> str:
    """Heaviest spacecraft among the converged turn times, which are valid
    orbits by definition."""
    done = [t for t in tunings if t.converged]
    if not done:
        target = tunings[0].target if tunings else TARGET_KM
        return f"No turn time reached a valid orbit at {target:g} km."
    best = max(done, key=lambda t: answer(t).sc_m)
    f = answer(best)
    return (f"Heaviest spacecraft: SC_M = {f.sc_m:.0f} kg at turn time "
            f"{fmt_time(best.turn_time)} s, maxa {fmt_angle(f.maxa)} deg "
            f"(perigee {f.perigee:.1f} km, apogee {f.apogee:.1f} km).")


CSV_COLUMNS = ("turn_time_s", "flight", "maxa_deg", "perigee_km", "apogee_km",
               "average_km", "sc_m_kg", "remaining_propellant_kg", "max_q_pa",
               "max_accel_m_s2", "valid_orbit", "stop_code", "last_time_s",
               "last_altitude_m")


def csv_row(flight: Flight, min_perigee: float) -> tuple[Any, ...]:
    stopped = not flight.in_orbit
    return (flight.turn_time, flight.number, flight.maxa, flight.perigee,
            flight.apogee, flight.average, flight.sc_m,
            flight.remaining_propellant, flight.max_q, flight.max_a,
            flight.valid(min_perigee), flight.code,
            flight.last_time if stopped else None,
            flight.last_altitude if stopped else None)
