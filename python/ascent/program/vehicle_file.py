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
import tomllib
from typing import Any, Optional

from ..errors import ToolError
from . import engine


def read_vehicle(path: str) -> Any:
    """The ascent.Vehicle that FILE describes; ToolError otherwise."""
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
            fields = json.loads(text)
    except UnicodeDecodeError:
        raise ToolError(f"{where}: not UTF-8 text") from None
    except tomllib.TOMLDecodeError as e:
        raise ToolError(f"{where}: not TOML: {e}") from None
    except json.JSONDecodeError as e:
        raise ToolError(f"{where}: not JSON: {e}") from None
    if not isinstance(fields, dict):
        raise ToolError(f"{where}: expected a table of field = value, not "
                        f"a JSON {type(fields).__name__}")
    ascent = engine.load()
    known = {name for name, _, _, _ in ascent.vehicle_fields()}
    for name, value in fields.items():
        if name not in known:
            raise ToolError(f"{where}: {name!r} is not a field of the "
                            f"vehicle (ascent.vehicle_fields() lists them)")
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise ToolError(f"{where}: {name}: expected a number, not "
                            f"{_quoted(value)}")
    try:
        vehicle = ascent.Vehicle(**fields)
        vehicle.check()
    except (TypeError, ValueError) as e:
        raise ToolError(f"{where}: {e}") from None
    return vehicle


def _quoted(value: Any) -> str:
    text = json.dumps(value)
    return text if len(text) <= 40 else text[:37] + "..."


def csv_items(vehicle: Optional[Any]) -> dict[str, str]:
    """The CSV first line's item naming the vehicle's changed fields (as
    compact JSON), none for the default vehicle, whose CSV is as it was."""
    changes = {} if vehicle is None else vehicle.changes()
    if not changes:
        return {}
    return {"vehicle": json.dumps(changes, separators=(",", ":"))}
