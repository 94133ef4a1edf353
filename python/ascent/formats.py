"""How the pictures and pages write each quantity: one name, one unit and
one number of decimals, so that max q reads the same in the flight
picture, on the flight page and in a notebook.

The program's report, the tools' printed lines and their CSV keep the
program's own digits: users compare those digit by digit.  These formats
are for reading at a glance; the decimals are those that still tell apart
what the report tells apart, and no more.
"""

from dataclasses import dataclass
from typing import Optional


@dataclass(frozen=True)
class Quantity:
    name: str       # as a panel's title: "Thrust acceleration"
    unit: str       # as written after a value
    factor: float   # from the report's unit (m, m/s, Pa, kg) to unit
    decimals: int

    def value(self, raw: float) -> float:
        """raw (in the report's unit) in this unit, rounded to the digits
        the report has, so that a chart's data keeps its exact values."""
        return round(raw * self.factor, 6)

    def number(self, raw: Optional[float]) -> str:
        if raw is None:
            return "?"
        return f"{raw * self.factor:.{self.decimals}f}"

    def text(self, raw: Optional[float]) -> str:
        return f"{self.number(raw)} {self.unit}"

    @property
    def label(self) -> str:
        return f"{self.name} ({self.unit})"


TIME = Quantity("Time", "s", 1, 2)
SPEED = Quantity("Inertial speed", "km/s", 1e-3, 3)
ALTITUDE = Quantity("Altitude", "km", 1e-3, 3)
DOWNRANGE = Quantity("Downrange", "km", 1e-3, 3)
ACCELERATION = Quantity("Thrust acceleration", "m/s²", 1, 2)
DYNAMIC_PRESSURE = Quantity("Dynamic pressure", "kPa", 1e-3, 2)
ANGLE = Quantity("Angle", "deg", 1, 2)
MASS = Quantity("Mass", "t", 1e-3, 3)
# Perigee, apogee and the average altitude of an orbit, given in km.
ORBIT = Quantity("Orbit", "km", 1, 1)
FORCE = Quantity("Force", "N", 1, 0)
DELTA_V = Quantity("Delta-V", "m/s", 1, 0)


def at_time(quantity: Quantity, raw: Optional[float],
            t: Optional[float]) -> str:
    """"29.22 kPa at 56.00 s"."""
    return f"{quantity.text(raw)} at {TIME.text(t)}"


def max_q(raw: Optional[float], t: Optional[float]) -> str:
    """The max q mark of a picture or page."""
    return f"max q {at_time(DYNAMIC_PRESSURE, raw, t)}"


def falling_back_q(raw: float, t: float) -> str:
    """The dynamic pressure a falling flight meets, named as no load of
    the ascent."""
    return (f"falling back: {at_time(DYNAMIC_PRESSURE, raw, t)}, above the "
            f"panel, no ascent load")
