"""The checks of a library function's keyword arguments, before any
flight: TypeError naming the argument for a wrong type, ArgumentError
(a ToolError) for a value that cannot be flown, whose `words` a command
line fills in with its options' names."""

import math
import numbers
from typing import Any, Optional

from .errors import ArgumentError, braced

from .program.pool import MAX_JOBS


def number(name: str, value: Any, low: float, high: float = math.inf,
           low_open: bool = False, text: Optional[str] = None) -> float:
    """A number argument within [low, high] (above low if low_open):
    TypeError naming it for another type, ArgumentError for one out of
    range (text: the value as typed, for the words of a command line)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a number, not "
                        f"{type(value).__name__}")
    value = float(value)
    shown = braced(f"{value:g}" if text is None else text)
    if not math.isfinite(value):
        raise ArgumentError(f"{name}: {value!r} is out of range",
                            f"{{{name}}}: not a finite number: {shown}")
    if value < low or (low_open and value == low):
        raise ArgumentError(f"{name}: {value!r} is out of range",
                            f"{{{name}}}: {shown} must be "
                            f"{'above' if low_open else 'at least'} {low:g}")
    if value > high:
        raise ArgumentError(f"{name}: {value!r} is out of range",
                            f"{{{name}}}: {shown} must be at most {high:g}")
    return value


def integer(name: str, value: Any, low: Optional[int] = None,
           high: Optional[int] = None) -> Any:
    """An int argument (None passes): TypeError naming it for another
    type, ArgumentError for one outside [low, high]."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name}: expected an int, not "
                        f"{type(value).__name__}")
    if (low is not None and value < low) or \
            (high is not None and value > high):
        within = f"at least {low}" if high is None else f"{low} to {high}"
        side = f"at least {low}" if low is not None and value < low else \
            f"at most {high}"
        raise ArgumentError(f"{name}: {value} is not {within}",
                            f"{{{name}}}: {value} must be {side}")
    return value


def jobs_of(jobs: Any) -> Optional[int]:
    """Flights at once (None: the number of cores)."""
    value: Optional[int] = integer("jobs", jobs, 1, MAX_JOBS)
    return value
