"""`--vehicle FILE` of tune and campaign: a design what-if as a small file
of the fields of ascent.Vehicle to change, TOML (a .toml file) or JSON
(any other), and how a CSV's first line names the vehicle that flew it.

    # lighter.toml
    core_mass_kg = 1072288
    core_inert_mass_kg = 113314

Every error is one line: a file that cannot be read or parsed, an unknown
field, a value of the wrong type, a vehicle that cannot fly.
"""

import json
import os
import stat
import sys
import tomllib
from typing import Any, Optional

from .. import vehicles
from ..errors import ToolError
from . import engine


def read_vehicle(path: str) -> Any:
    """The ascent.Vehicle that FILE describes; ToolError otherwise."""
    if not path:
        raise ToolError("--vehicle: an empty name, which names no file")
    where = f"--vehicle {path}"
    try:
        # Not blocking: a named pipe opens at once, to be refused.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        with os.fdopen(fd, "rb") as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                raise ToolError(f"{where}: not a regular file")
            data = f.read(1024 * 1024 + 1)
    except OSError as e:
        raise ToolError(f"{where}: {e.strerror}") from None
    if len(data) > 1024 * 1024:
        raise ToolError(f"{where}: more than 1 MiB, which is no vehicle file")
    try:
        text = data.decode("utf-8")
        if path.lower().endswith(".toml"):
            fields = tomllib.loads(text)
        else:
            # A number's digits are kept as text: Python reads no int of
            # more than 4300 of them.
            fields = json.loads(text, parse_int=_json_int)
    except UnicodeDecodeError:
        raise ToolError(f"{where}: not UTF-8 text") from None
    except RecursionError:
        raise ToolError(f"{where}: nested too deeply for a table of "
                        f"field = value") from None
    except tomllib.TOMLDecodeError as e:
        raise ToolError(f"{where}: not TOML: {e}") from None
    except json.JSONDecodeError as e:
        raise ToolError(f"{where}: not JSON: {e}") from None
    except ValueError as e:
        if "digits" not in str(e):
            raise
        # tomllib's int of more digits than Python reads
        raise ToolError(f"{where}: an integer of more than "
                        f"{sys.get_int_max_str_digits()} digits, beyond the "
                        f"range of numbers") from None
    if not isinstance(fields, dict):
        kind = "int" if isinstance(fields, _Digits) else \
            type(fields).__name__
        raise ToolError(f"{where}: expected a table of field = value, not "
                        f"a JSON {kind}")
    ascent = engine.load()
    known = {name for name, _, _, _ in ascent.vehicle_fields()}
    whole = vehicles.whole_fields(ascent.vehicle_fields())
    values: dict[str, Any] = {}
    for name, value in fields.items():
        if name not in known:
            raise ToolError(f"{where}: {name!r} is not a field of the "
                            f"vehicle (ascent.vehicle_fields() lists them)")
        if isinstance(value, _Digits):
            raise ToolError(f"{where}: {name}: an integer of "
                            f"{len(value.lstrip('-'))} digits is beyond the "
                            f"range of numbers")
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise ToolError(f"{where}: {name}: expected a number, not "
                            f"{_quoted(value)}")
        if isinstance(value, int) and abs(value) > _LARGEST:
            raise ToolError(f"{where}: {name}: {_quoted(value)} is beyond "
                            f"the range of numbers")
        try:
            values[name] = vehicles.field_value(name, value, whole.get(name))
        except ValueError as e:
            raise ToolError(f"{where}: {e}") from None
    try:
        vehicle = ascent.Vehicle(**values)
        vehicles.check(vehicle)
    except (TypeError, ValueError) as e:
        raise ToolError(f"{where}: {e}") from None
    return vehicle


# The largest finite double: an int beyond it is no value a field can
# hold, nor one of more digits than it has.
_LARGEST = int(sys.float_info.max)
_DIGITS = len(str(_LARGEST))


class _Digits(str):
    """The digits of a JSON integer too long to be a field's value."""


def _json_int(digits: str) -> Any:
    return int(digits) if len(digits.lstrip("-")) <= _DIGITS else \
        _Digits(digits)


def _quoted(value: Any) -> str:
    """The value as the file writes it, in a short line."""
    if isinstance(value, int) and not isinstance(value, bool) and \
            len(str(abs(value))) > 30:
        text = f"an integer of {len(str(abs(value)))} digits"
    else:
        try:
            text = json.dumps(value)
        except (TypeError, ValueError):
            # A TOML date or time has no JSON form.
            text = f"the {type(value).__name__} {value}"
    return text if len(text) <= 40 else text[:37] + "..."


def csv_items(vehicle: Optional[Any]) -> dict[str, str]:
    """The CSV first line's item naming the vehicle's changed fields (as
    compact JSON), none for the default vehicle, whose CSV is as it was."""
    changes = {} if vehicle is None else vehicle.changes()
    if not changes:
        return {}
    return {"vehicle": json.dumps(changes, separators=(",", ":"))}
