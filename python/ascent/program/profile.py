"""The booster thrust profile s1.dat, read as the program reads it.

Every tool checks a profile with `check_profile` before its first flight,
so that a file the program cannot fly is named with what is wrong with it
instead of a run-time error in the middle of the work (`python3 -m
ascent.cli.profile FILE` checks one file so for tools/fly).

The engine reads and checks it, with the reader its flights read the file
with (two numbers a record, separated by any blanks or line ends, the rest
of the line skipped; times increasing from above 0 up to booster
separation).  Only where no engine is built (tools/fly checks a profile
before it builds) does `profile_reader` read it instead.
"""

import math
from typing import Any, Optional

import ascent

from ..errors import ToolError
from . import profile_reader
from .places import read_profile

TOKEN_MAX = profile_reader.TOKEN_MAX   # characters the program reads of one number

Records = list[tuple[float, float]]


def _engine() -> Optional[Any]:
    """The engine's module, None where it is not built."""
    if ascent.engine_error() is not None:
        return None
    from ascent import _ascent
    return _ascent


def program_real(token: bytes) -> Optional[float]:
    """The double the program stores for a number token: the exact decimal
    value rounded to 64 significant bits, then to 53.  None if the program
    would not read it as a finite number (or as one number: a token of
    blanks, or over TOKEN_MAX characters)."""
    engine = _engine()
    if engine is None:
        return profile_reader.program_real(token)
    if not 0 < len(token) <= TOKEN_MAX or any(c <= 0x20 or c == 0x1A for c in token):
        return None
    value, code = engine.read_number(token.decode("latin-1"))
    return value if code == 0 and math.isfinite(value) else None


def read_records(data: bytes) -> tuple[Records, Optional[tuple[int, bytes]]]:
    """The (time, thrust) records of a profile, read as the program reads
    them.  Reading stops at the end of the data or at a record the program
    could not read; returns the records and, in that case, the line number
    and token where it stopped."""
    engine = _engine()
    if engine is None:
        return profile_reader.read_records(data)
    records, stop = engine.read_profile(data)
    return records, stop


def check_profile(data: bytes, path: object, vehicle: Optional["ascent.Vehicle"] = None) -> Records:
    """The records the program flies: times that increase from above 0, up
    to booster separation (the vehicle's, an ascent.Vehicle, when one is
    given).  One-line error naming the file otherwise."""
    engine = _engine()
    if engine is None:
        return profile_reader.check_profile(data, path, vehicle)
    records, error = engine.check_profile(data, str(path), vehicle)
    if error:
        raise ToolError(error)
    return records


def check_file(path: str) -> Records:
    """The records of the profile at path; one-line error otherwise."""
    return check_profile(read_profile(path), path)
