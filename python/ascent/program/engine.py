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
from typing import Any, Optional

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


def reading(flight: Any) -> Reading:
    """The Reading of an ascent.Flight."""
    out = Reading()
    peaks = flight.printed_maxima
    out.max_q = _number(peaks.get("max_q_pa"))
    out.max_accel = _number(peaks.get("max_accel_m_s2"))
    stop = flight.stop
    if stop is not None and stop.time_text is not None:
        out.last_time = float(stop.time_text)
        out.last_altitude = int(stop.altitude_text)
    if flight.outcome == "completed":
        p = flight.printed
        out.complete = True
        out.perigee = float(p["perigee_km"])
        out.apogee = float(p["apogee_km"])
        out.average = float(p["average_km"])
        out.sc_m = float(p["sc_m_kg"])
        out.remaining = float(p["remaining_propellant_kg"])
        out.recommended = float(p["recommended_maxa_deg"])
    return out


def stop_code(flight: Any) -> int:
    """The run-time error that stopped the flight, or 0."""
    return 0 if flight.stop is None else int(flight.stop.code)
