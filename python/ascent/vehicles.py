"""A vehicle's fields as a user gives them, and what a vehicle that cannot
fly says: every message names the field at fault.

The engine's own check names the field of a value out of its range, but
shows the value in C's fixed notation ("not -0.000000" for -1e-9), calls
an infinite mass one that is not "zero or more", and names no field when a
value is finite but one computed from it is not (a nozzle diameter of
1e300, whose square overflows).  `check` says each of these plainly.
"""

import math
import re
from typing import Any, Optional, Union

_NAMED = re.compile(r"^vehicle (\w+): (.*?)(, not [^,]*)?$")
_BEYOND = "vehicle: a value beyond the range of numbers"


def check(vehicle: Any) -> None:
    """vehicle.check(), whose ValueError names the field and shows its
    value as Python writes it."""
    try:
        vehicle._engine_check()
    except ValueError as e:
        raise ValueError(_named(vehicle, str(e))) from None


def _named(vehicle: Any, message: str) -> str:
    changes = vehicle.changes()
    if message == _BEYOND:
        standard = type(vehicle)()
        for name, value in changes.items():
            try:
                standard.replace(**{name: value})._engine_check()
            except ValueError as e:
                if str(e) == _BEYOND:
                    return (f"vehicle {name}: {value!r} makes a value the "
                            f"flight computes from it beyond the range of "
                            f"numbers")
        return f"{message}, from the fields {', '.join(changes)} together"
    named = _NAMED.match(message)
    if named is None or named.group(1) not in changes:
        return message
    name, why, shown = named.groups()
    value = changes[name]
    if isinstance(value, float) and not math.isfinite(value):
        return f"vehicle {name}: must be a finite number, not {value!r}"
    return f"vehicle {name}: {why}, not {value!r}" if shown else message


def whole_fields(fields: Any) -> dict[str, str]:
    """Name -> unit of the fields held in whole units (kilograms), of
    ascent.vehicle_fields(): those whose default is an int."""
    return {name: unit for name, unit, _, default in fields
            if isinstance(default, int)}


def field_value(name: str, value: Union[int, float],
                whole: Optional[str] = None) -> Union[int, float]:
    """A number given for a field, as the Vehicle takes it: for a whole
    field an int, also from a float without a fraction (3831.0, as a
    file or a search may give it; whole: its unit, None for a field of
    any real value); ValueError naming the field for one
    with a fraction, or for an infinite or NaN value."""
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError(f"vehicle {name}: must be a finite number, not "
                         f"{value!r}")
    if whole and isinstance(value, float):
        if not value.is_integer():
            raise ValueError(f"vehicle {name}: expected a whole number of "
                             f"{whole}, not {value!r}")
        return int(value)
    return value
