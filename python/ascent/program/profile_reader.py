"""The profile check of `profile` without the engine: the engine's reader
written again, for the one check that runs before any build (tools/fly
checks a profile with `python3 -m ascent.cli.profile` before it builds the
program and the engine, and on a machine without pybind11 no engine is
ever built).  With the engine built, `profile` asks the engine, whose
reader is the flights' own; tests/python/test_profile_check.py holds the
two to the same records and messages.

The program reads a record as two numbers separated by any blanks or line
ends and skips the rest of the line; a number is its exact decimal value
rounded first to extended precision and then to a double.  Times must
increase (the rates divide by the interval), and the boosters need records
up to separation, after which nothing is read.
"""

import os
import re
import sys
from fractions import Fraction
from typing import Any, Optional

import ascent

from ..errors import ToolError

TOKEN_MAX = 255           # characters the program reads of one number
_BLANKS = re.compile(rb"[\x00-\x20]*")
_TOKEN = re.compile(rb"[^\x00-\x20]*")
_REST_OF_LINE = re.compile(rb"[^\r\n]*")
# The flight core's header, the separation time's one home, where the
# engine is not built yet (tools/fly checks a profile before building).
_VEHICLE_H = os.path.join(os.path.dirname(os.path.realpath(__file__)),
                          os.pardir, os.pardir, os.pardir, "src", "mission",
                          "vehicle.h")


def separation_time() -> float:
    """Booster separation [s]: the program reads the profile up to the
    first record at or after it."""
    try:
        with open(_VEHICLE_H) as f:
            found = re.search(r"\bt_separation = ([0-9.]+)L?;", f.read())
    except OSError:
        found = None
    if found is None:
        raise ToolError(ascent.engine_error() or "no separation time")
    return float(found.group(1))


def program_real(token: bytes) -> Optional[float]:
    """The double the program stores for a number token: the exact decimal
    value rounded to 64 significant bits, then to 53.  None if the program
    would not read it as a finite number."""
    if token.isdigit() and len(token) <= 15:
        return float(int(token))   # whole numbers below 2**53 are exact
    try:
        text = token.decode("ascii")
    except UnicodeDecodeError:
        return None
    body = text.lstrip("+-")
    if not body or body[0] not in "0123456789.eE" or \
            len(text) - len(body) > 1:
        return None
    mantissa, e, exponent = body.replace("E", "e").partition("e")
    if e:
        if exponent in ("", "+", "-"):
            # "1e" alone is malformed; "1e+" reads as 1.
            if exponent == "":
                return None
            exponent = "0"
        if not exponent.lstrip("+-").isdigit() or \
                len(exponent) - len(exponent.lstrip("+-")) > 1:
            return None
    else:
        exponent = "0"
    whole, point, fraction = mantissa.partition(".")
    if not (whole + fraction == "" or (whole + fraction).isdigit()):
        return None
    if "." in fraction:
        return None
    digits = (whole + fraction) or "0"
    scale = int(exponent) - len(fraction)
    # Beyond extended precision's range either way, the value is 0 or no
    # finite double, without raising 10 to a power of millions of digits.
    significant = len(digits.lstrip("0"))
    if significant and scale + significant > 5000:
        return None
    if not significant or scale + significant < -5000:
        return -0.0 if text.startswith("-") else 0.0
    value = Fraction(int(digits)) * Fraction(10) ** scale
    value = _round_bits(_round_bits(value, 64), 53)
    if abs(value) > Fraction(sys.float_info.max):
        return None
    result = float(value)
    return -result if text.startswith("-") else result


def _round_bits(value: Fraction, bits: int) -> Fraction:
    """value rounded to `bits` significant bits, ties to even."""
    if value == 0:
        return value
    e = value.numerator.bit_length() - value.denominator.bit_length()
    if Fraction(2) ** e > value:
        e -= 1
    unit = Fraction(2) ** (e - bits + 1)
    return round(value / unit) * unit


def _run_end(run: "re.Pattern[bytes]", data: bytes, pos: int) -> int:
    """Where the run starting at pos ends (these runs may be empty)."""
    found = run.match(data, pos)
    assert found is not None
    return found.end()


def read_records(data: bytes) -> tuple[list[tuple[float, float]],
                                       Optional[tuple[int, bytes]]]:
    """The (time, thrust) records of a profile, read as the program reads
    them: two numbers separated by any blanks or line ends, the rest of the
    line skipped.  Reading stops at the end of the data or at a record the
    program could not read; returns the records and, in that case, the
    line number and token where it stopped."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    records: list[tuple[float, float]] = []
    pos, n, line = 0, len(data), 1

    def token() -> bytes:
        nonlocal pos, line
        # Blanks and tokens by the run, not byte by byte: a file as long
        # as a profile may be, all blanks, is read in a moment.
        start = pos
        pos = _run_end(_BLANKS, data, pos)
        # A line ends at LF, CR LF or a lone CR.
        line += (data.count(b"\n", start, pos) + data.count(b"\r", start, pos)
                 - data.count(b"\r\n", start, pos))
        start = pos
        pos = _run_end(_TOKEN, data, pos)
        return data[start:pos]

    while True:
        first_line = line
        pair: list[float] = []
        for _ in range(2):
            tok = token()
            value = program_real(tok) if 0 < len(tok) <= TOKEN_MAX else None
            if value is None:
                return records, (first_line if not pair else line, tok)
            pair.append(value)
        records.append((pair[0], pair[1]))
        pos = _run_end(_REST_OF_LINE, data, pos)
        if pos < n:
            pos += 2 if data[pos:pos + 2] == b"\r\n" else 1
            line += 1


def check_profile(data: bytes, path: object, vehicle: Any = None
                  ) -> list[tuple[float, float]]:
    """The records the program flies: times that increase from above 0, up
    to booster separation (the vehicle's, an ascent.Vehicle, when one is
    given).  One-line error naming the file otherwise."""
    records, stop = read_records(data)
    separation = separation_time()
    field = ""
    if vehicle is not None and vehicle.booster_separation_time_s != separation:
        separation = vehicle.booster_separation_time_s
        field = " (the vehicle's booster_separation_time_s)"
    kept: list[tuple[float, float]] = []
    for t, f in records:
        if kept and not t > kept[-1][0]:
            if kept[-1][0] >= separation:
                break
            raise ToolError(f"thrust profile {path}: record at {t!r} s does "
                            f"not come after {kept[-1][0]!r} s; record times "
                            f"must increase")
        if not kept and not t > 0:
            raise ToolError(f"thrust profile {path}: the first record time "
                            f"must be above 0 s, not {t!r}")
        kept.append((t, f))
    if not kept or kept[-1][0] < separation:
        if stop is not None and stop[1]:
            where = f"line {stop[0]}: not a number: " \
                    f"{stop[1][:40].decode('latin-1')}"
        else:
            last = f"{kept[-1][0]!r} s" if kept else "its start"
            where = f"it ends at {last}"
        raise ToolError(f"thrust profile {path}: {where}; the boosters need "
                        f"records up to separation at {separation} s{field}")
    return kept
