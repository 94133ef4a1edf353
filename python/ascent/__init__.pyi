"""Fly the ascent of a three-stage launch vehicle to a 200 km orbit."""

import os
from decimal import Decimal
from types import TracebackType
from typing import Any, Iterable, Iterator, Literal, NamedTuple, Sequence, SupportsFloat, Union

__version__: str

# A number, or a str read exactly as the program reads a typed answer.
_Number = Union[float, int, Decimal, SupportsFloat, str]
# None (the shipped profile), a profile file, or (time s, thrust N) records.
_ProfileArg = Union[None, str, bytes, os.PathLike[str], os.PathLike[bytes], Iterable[Sequence[float]]]
_Outcome = Literal["completed", "refused", "ended", "stopped"]

TELEMETRY_COLUMNS: tuple[str, ...]
T_SEPARATION_S: float
"""Booster separation time [s], the flight core's constant."""
G_LAUNCH_M_S2: float
"""Gravity at the launch site [m/s^2], the flight core's constant."""
PROFILE_MAX_BYTES: int
"""The longest thrust profile file a flight takes [bytes]."""

def engine_error() -> str | None:
    """None when the flight engine is built, else why not (one line)."""

def build_id() -> str:
    """The identity of the engine's build (version, compiler, digest)."""

def shipped_profile() -> list[tuple[float, float]]:
    """The shipped thrust profile: (time s, thrust N) records."""

def fly(turn_time: _Number, maxa: _Number, profile: _ProfileArg = None) -> Flight:
    """Fly one flight of a fresh session: turn time [s], maximum angle of
    attack [deg]. A run-time error is the Flight's `stop`. Raises TypeError
    or ValueError for a wrong argument, OSError for a profile file that is
    unreadable or not a regular file, ValueError for one longer than
    PROFILE_MAX_BYTES."""

class Stop:
    """A run-time error that stopped a flight (the engine's class, read-only)."""

    @property
    def code(self) -> int:
        """Run-time error code: 207 invalid operation, 200 division by zero, 205 overflow, 106 unreadable number."""
    @property
    def time_s(self) -> float | None:
        """Time of the last telemetry line before the stop [s]."""
    @property
    def altitude_m(self) -> float | None:
        """Altitude of the last telemetry line before the stop [m]."""
    @property
    def time_text(self) -> str | None:
        """time_s as that line prints it."""
    @property
    def altitude_text(self) -> str | None:
        """altitude_m as that line prints it."""
    @property
    def message(self) -> str:
        """What the console program writes on standard error."""

class Event(NamedTuple):
    """An event of the flight after telemetry row `row`."""

    time_s: float
    """[s]"""
    name: str
    row: int

class Telemetry:
    """One row per telemetry line of the report, at full precision."""

    time_s: memoryview
    """Time since core stage ignition [s]."""
    thrust_accel_m_s2: memoryview
    """Thrust acceleration [m/s^2]."""
    inertial_speed_m_s: memoryview
    """Inertial speed [m/s]."""
    altitude_m: memoryview
    """Altitude [m]."""
    range_m: memoryview
    """Range over the ground [m]."""
    alpha_deg: memoryview
    """Thrust angle to the flight path [deg]."""
    beta_deg: memoryview
    """Inertial flight path angle [deg]."""
    theta_deg: memoryview
    """Air-relative flight path angle [deg]."""
    dynamic_pressure_Pa: memoryview
    """Dynamic pressure [Pa]."""
    mass_kg: memoryview
    """Vehicle mass [kg]."""
    replaced: memoryview
    """True for a line that a step back replaced."""
    def __len__(self) -> int: ...
    def __getitem__(self, name: str) -> memoryview: ...
    def __iter__(self) -> Iterator[str]: ...
    def keys(self) -> tuple[str, ...]: ...
    def to_numpy(self) -> dict[str, Any]:
        """Column name -> read-only numpy array (needs numpy)."""
    def to_pandas(self) -> Any:
        """A pandas DataFrame (needs pandas)."""

class Flight:
    """One flight: its answers, outcome, summary, telemetry and events."""

    outcome: _Outcome
    turn_time_s: float
    """[s]"""
    maxa_deg: float
    """[deg]"""
    stop: Stop | None
    printed: dict[str, str]
    """Summary value name -> the text the report prints."""
    printed_maxima: dict[str, str]
    """max_q_pa, max_accel_m_s2 -> as the flight's telemetry lines print them."""
    mass_budget: dict[str, float]
    """Upper stage mass budget [kg]."""
    telemetry: Telemetry
    events: list[Event]
    report: bytes | None
    """The report file after a one-flight session (ascent.fly)."""
    files: dict[str, bytes] | None
    """speed.dat, height.dat, accel.dat, dynpres.dat, const_n.pas (ascent.fly)."""
    @property
    def perigee_km(self) -> float | None:
        """Perigee altitude [km]."""
    @property
    def apogee_km(self) -> float | None:
        """Apogee altitude [km]."""
    @property
    def average_km(self) -> float | None:
        """Average orbit altitude [km]."""
    @property
    def spread_km(self) -> float | None:
        """The +- of the average altitude [km]."""
    @property
    def delta_v_m_s(self) -> float | None:
        """Velocity gained, vacuum and zero gravity [m/s]."""
    @property
    def sc_m_kg(self) -> float | None:
        """Spacecraft mass [kg]."""
    @property
    def remaining_propellant_kg(self) -> float | None:
        """Propellant left in the upper stage at orbit [kg]."""
    @property
    def recommended_maxa_deg(self) -> float | None:
        """Recommended maximum angle of attack for the next flight [deg]."""
    @property
    def max_q_pa(self) -> float | None:
        """This flight's largest dynamic pressure [Pa]."""
    @property
    def t_max_q_s(self) -> float | None:
        """Its time [s]."""
    @property
    def max_accel_m_s2(self) -> float | None:
        """This flight's largest thrust acceleration [m/s^2]."""
    @property
    def t_max_accel_s(self) -> float | None:
        """Its time [s]."""
    def to_pandas(self) -> Any:
        """The telemetry as a pandas DataFrame."""

class Session:
    """The program's multi-flight session; close() is the answer -1."""

    def __init__(self, profile: _ProfileArg = None) -> None: ...
    def fly(self, turn_time: _Number, maxa: _Number) -> Flight: ...
    def close(self) -> None: ...
    @property
    def is_open(self) -> bool: ...
    @property
    def stop(self) -> Stop | None: ...
    @property
    def report(self) -> bytes: ...
    @property
    def files(self) -> dict[str, bytes]: ...
    def __enter__(self) -> Session: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> Literal[False]: ...
