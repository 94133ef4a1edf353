"""Flights in this process, on the package's own engine: how `tune` and
`campaign` fly unless `--program BIN` names a program to fly through its
dialogue.

What a tool takes from a flight is what a reader of its report takes
(report.Reading): each value is the text the report prints for it, read as
a number, so that a CSV row is the same byte for byte whichever way the
flight was flown.
"""

import os
from types import ModuleType
from typing import Any, Callable, Optional

import ascent

from . import places
from ..errors import ToolError
from ..report import Reading


def load() -> ModuleType:
    """The module, checked to have its engine; one-line error otherwise,
    saying what to run."""
    error = ascent.engine_error()
    if error is None:
        return ascent
    program = places.default_program()
    hint = f"--program {program if os.path.isfile(program) else 'PATH'}"
    if places.source_tree() is not None:
        # Run from a source tree whose build has no package yet.
        raise ToolError("the flight engine is not built: run tools/fly (it "
                        "builds it when pybind11 and Python's headers are "
                        "there: apt-get install pybind11-dev python3-dev), "
                        f"or fly a built program with {hint}")
    raise ToolError(f"{error}; or fly a built program with {hint}")


def _number(text: Optional[str]) -> Optional[float]:
    return None if text is None else float(text)


# The summary's values a Reading holds: (attribute, the summary's name).
_SUMMARY_READ = (
    ("perigee", "perigee_km"), ("apogee", "apogee_km"),
    ("average", "average_km"), ("sc_m", "sc_m_kg"),
    ("remaining", "remaining_propellant_kg"),
    ("recommended", "recommended_maxa_deg"),
)


def reading_of_texts(max_q: Optional[str], max_accel: Optional[str],
                     stop_time: Optional[str], stop_altitude: Optional[str],
                     printed: Optional[Callable[[str], str]],
                     no_orbit: bool = False) -> Reading:
    """The Reading of a flight from the texts its report prints: its
    printed maxima, its stop's last line (None without one; for a flight
    that the step bound ended, its last line), for a completed flight its
    summary's text of each value by name, and whether the step bound
    ended it."""
    out = Reading(no_orbit=no_orbit)
    out.max_q = _number(max_q)
    out.max_accel = _number(max_accel)
    if stop_time is not None and stop_altitude is not None:
        out.last_time = float(stop_time)
        out.last_altitude = int(stop_altitude)
    if printed is not None:
        out.complete = True
        for attr, name in _SUMMARY_READ:
            setattr(out, attr, float(printed(name)))
    return out


def reading(flight: Any) -> Reading:
    """The Reading of an ascent.Flight."""
    peaks = flight.printed_maxima
    last = flight.stop if flight.stop is not None else flight.no_orbit
    return reading_of_texts(
        peaks.get("max_q_pa"), peaks.get("max_accel_m_s2"),
        None if last is None else last.time_text,
        None if last is None else last.altitude_text,
        flight.printed.__getitem__ if flight.outcome == "completed"
        else None, flight.outcome == "no_orbit")


def stop_code(flight: Any) -> int:
    """The run-time error that stopped the flight, or 0."""
    return 0 if flight.stop is None else int(flight.stop.code)
