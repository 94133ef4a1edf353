"""Fly the ascent of a three-stage launch vehicle to a 200 km orbit.

The same engine as the console program `ascent`: a flight here writes the
same report and plot files, byte for byte, as the program given the same
answers.

    import ascent

    f = ascent.fly(6, 20)                   # turn time 6 s, maxa 20 deg
    print(f.perigee_km, f.apogee_km)        # 169.287... 240.97...
    print(f.printed["perigee_km"])          # '169.3', as the report prints it
    df = f.to_pandas()                      # the telemetry, with pandas

    with ascent.Session() as s:             # several flights, as the program
        a = s.fly(6, 20)                    # flies them one after the other
        b = s.fly(6, a.printed["recommended_maxa_deg"])
    s.report                                # the report file's bytes

    table = ascent.fly_many([(6, 20), (7, 22.5)])   # a batch, on every core
    table.to_pandas()                               # one row per plan

- `fly(turn_time, maxa, profile=None, *, keep="all")`: one flight of a
  fresh session; keep="summary" keeps only its summary, stop and
  printed maxima.
- `fly_many(plans, *, profile=None, threads=None)`: many flights, a
  `FlightTable` of their summaries.
- `Session(profile=None, *, keep="all")`: the program's multi-flight
  session; keep="summary" writes no report or files.
- `Flight`: a flight's outcome, summary, orbit, telemetry and events.
- `Vehicle`: the vehicle flown, every mass, thrust and size a field of a
  frozen record; `fly`, `fly_many` and `Session` take `vehicle=` (None
  is the vehicle the program flies).

A number may be given as a str: it is then read exactly as the program
reads a typed answer ("20.0052", "1e1"). A run-time error stop is an
outcome (`Flight.stop`), not an exception; so is a vehicle that cannot
reach orbit speed, which ends after `MAX_STEPS` integration steps
(`Flight.no_orbit`). Flights release the GIL, so a
thread pool flies on every core; sessions share nothing.

Needs no third-party package; `to_numpy` and `to_pandas` use numpy and
pandas when they are installed.
"""

import contextlib
import decimal
import errno
import numbers
import os
import stat
from types import ModuleType
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Literal, Mapping, Optional, Sequence, Tuple, Union, cast

from . import vehicles

if TYPE_CHECKING:
    from ._ascent import Event, Flight, FlightTable, NoOrbit, Orbit, Stop, Summary, Telemetry, Vehicle


class _NoEngine:
    """Stands in for the engine of a build without it (no pybind11): the
    tools that read reports, ascent.tools.plot and ascent.tools.export,
    still work, and flying says what is missing."""

    def __init__(self) -> None:
        self.error = ("the flight engine of the ascent package (ascent._ascent) is not built here; build it with "
                      "pybind11 and Python's headers (apt-get install pybind11-dev python3-dev)")

    def __getattr__(self, name: str) -> Any:
        raise ImportError(self.error)


_engine: Any
try:
    from . import _ascent as _engine
except ImportError:
    _engine = _NoEngine()

__version__: str = "unknown" if isinstance(_engine, _NoEngine) else _engine.version

__all__ = [
    "Event",
    "Flight",
    "FlightTable",
    "G_LAUNCH_M_S2",
    "MAX_STEPS",
    "NoOrbit",
    "Orbit",
    "PROFILE_MAX_BYTES",
    "Session",
    "Stop",
    "Summary",
    "TELEMETRY_COLUMNS",
    "T_SEPARATION_S",
    "Telemetry",
    "Vehicle",
    "build_id",
    "engine_error",
    "fly",
    "fly_many",
    "shipped_profile",
    "vehicle_fields",
]

# The engine's own classes, which are the package's.
_CLASSES = ("Event", "Flight", "FlightTable", "NoOrbit", "Orbit", "Stop", "Summary", "Telemetry", "Vehicle")


def __getattr__(name: str) -> Any:
    # The vehicle's constants come from the engine, their one home.
    if name == "T_SEPARATION_S":
        return _engine.t_separation_s
    if name == "G_LAUNCH_M_S2":
        return _engine.g_launch_m_s2
    # The bound of every flight's integration steps (see Flight.no_orbit).
    if name == "MAX_STEPS":
        return _engine.max_steps
    if name in _CLASSES:
        return getattr(_engine, name)
    raise AttributeError(f"module 'ascent' has no attribute {name!r}")


def engine_error() -> Optional[str]:
    """None when the flight engine is built; otherwise why it is not there,
    in one line."""
    return _engine.error if isinstance(_engine, _NoEngine) else None


def _optional(name: str, user: str) -> ModuleType:
    """The third-party module name, or ModuleNotFoundError saying where to
    get it: on Debian, its python3-NAME package, which only Debian's own
    interpreter sees."""
    import importlib
    import sys

    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as e:
        if e.name != name:
            raise
    raise ModuleNotFoundError(
        f"{user} needs {name}, which this interpreter ({sys.executable}) does not have: on Debian, "
        f"apt-get install python3-{name} and use /usr/bin/python3, or pip install {name} into this one",
        name=name) from None


# The telemetry columns, from the engine's one table of them (none without
# the engine, which flies nothing).
TELEMETRY_COLUMNS: Tuple[str, ...] = () if isinstance(_engine, _NoEngine) else (
    *(name for name, _, _ in _engine.telemetry_fields), "replaced")


def build_id() -> str:
    """The identity of the engine's build: version, compiler and a digest of
    the sources and flags that decide the results. Flights of builds with
    the same identity give the same bytes."""
    return str(_engine.build_id())


def shipped_profile() -> "list[tuple[float, float]]":
    """The shipped booster thrust profile, as a list of (time s, thrust N)
    records: what `profile=None` flies."""
    return list(_engine.shipped_profile())


def vehicle_fields() -> "tuple[tuple[str, str, str, Union[float, int]], ...]":
    """Every field of Vehicle as (name, unit, description, default value),
    in the record's order; the unit is "1" for a scale factor."""
    return tuple(_engine.vehicle_fields)


# ---- arguments ------------------------------------------------------------

# A number as a flight takes it: a real number, or a str read as the
# program reads a typed answer.
_Number = Union[float, int, decimal.Decimal, numbers.Real, str]
# A thrust profile: None for the shipped one, a path, or records.
_ProfileArg = Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Sequence[Tuple[float, float]]]
# What a flight of fly keeps.
_Keep = Literal["all", "summary"]

# The longest thrust profile file a flight takes [bytes]. An hour of
# records at one a millisecond, in lines of up to 37 characters, fits; the
# shipped profile is 130 lines (1.5 kB), and a flight reads no record after
# booster separation. A longer file (a disk image, a log) is a mistake,
# refused before anything is read from it.
PROFILE_MAX_BYTES = 128 * 1024 * 1024

# What a message quotes of a wrong value, and of a file name, at most:
# one short line however long the value.
_QUOTED = 40
_QUOTED_NAME = 200


def _quoted(value: object, limit: int = _QUOTED) -> str:
    """repr(value), or its first characters ending in "..." (limit in all)."""
    if isinstance(value, (str, bytes)):
        text = repr(value[:limit])
    elif isinstance(value, int) and value.bit_length() > 8192:
        # Python writes no int as long as this one in decimal.
        return f"an int of {value.bit_length()} bits"
    else:
        try:
            text = repr(value)
        except Exception:
            return f"a {type(value).__name__}"
    return text if len(text) <= limit else text[:limit - 3] + "..."


def _number(value: object, name: str) -> Union[float, str]:
    """A float, or a str read as the program reads it (the float stored,
    or the str for a flight to meet its stop); raises naming the argument."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise ValueError(f"{name}: {_quoted(value)} holds a lone surrogate, which is no "
                             "character the program can read") from None
        stored, code = _engine.read_number(value)
        if code < 0:
            raise ValueError(f"{name}: no number in {_quoted(value)}")
        if code == 106:
            raise ValueError(f"{name}: {_quoted(value)} is not a number the program can read")
        if code:
            # Other stops (205 for a value beyond the double range) happen
            # in the flight, where the program meets them: they are its
            # outcome.
            return value
        return float(stored)
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, decimal.Decimal)):
        raise TypeError(f"{name}: expected a number or a str, not {type(value).__name__}")
    return _float(value, name)


def _float(value: "Union[numbers.Real, decimal.Decimal]", name: str) -> float:
    if isinstance(value, decimal.Decimal) and value.is_snan():
        # A quiet NaN is a float, flown to its stop like float("nan").
        raise ValueError(f"{name}: {_quoted(value)} is a signaling NaN, which has no float value")
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{name}: {_quoted(value)} is beyond the range of a double") from None


class _ProfileFile:
    """A profile given as a path, which every flight opens and checks anew
    (see `open`)."""

    __slots__ = ("given", "path")

    def __init__(self, given: "Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]") -> None:
        self.given: Union[str, bytes] = os.fspath(given)
        self.path: Union[str, bytes]
        # Absolute, so that a session flies the same file whatever folder
        # the process moves to; "" stays, a name of no file.
        if not self.given or os.path.isabs(self.given):
            self.path = self.given
        elif isinstance(self.given, bytes):
            self.path = os.path.join(os.getcwdb(), self.given)
        else:
            self.path = os.path.join(os.getcwd(), self.given)

    def open(self) -> int:
        """A descriptor of the file, open for reading, once it is checked on
        that descriptor to be a regular file of at most PROFILE_MAX_BYTES:
        the flight reads the file checked, even if something else, a named
        pipe or a device it would read for ever, took its name meanwhile.
        Raises OSError or ValueError naming the file."""
        name = self.given
        if len(name) > _QUOTED_NAME:
            if isinstance(name, str):
                name = name[:_QUOTED_NAME - 3] + "..."
            else:
                name = name[:_QUOTED_NAME - 3] + b"..."
        try:
            # Not blocking: a named pipe opens at once, to be refused.
            fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
        except OSError as e:
            raise type(e)(e.errno, f"profile: {e.strerror}", name) from None
        except ValueError as e:  # a NUL, or a lone surrogate
            why = e.reason if isinstance(e, (UnicodeEncodeError, UnicodeDecodeError)) else str(e)
            raise ValueError(f"profile: {_quoted(self.given, _QUOTED_NAME)} is no file name: {why}") from None
        try:
            st = os.fstat(fd)
            if stat.S_ISDIR(st.st_mode):
                raise IsADirectoryError(errno.EISDIR, f"profile: {os.strerror(errno.EISDIR)}", name)
            if not stat.S_ISREG(st.st_mode):
                raise OSError(f"profile: {_quoted(self.given, _QUOTED_NAME)} is not a regular file but "
                              f"{_file_kind(st.st_mode)}")
            if st.st_size > PROFILE_MAX_BYTES:
                raise ValueError(f"profile: {_quoted(self.given, _QUOTED_NAME)} holds {st.st_size} bytes, "
                                 f"more than a thrust profile can ({PROFILE_MAX_BYTES} at most)")
        except BaseException:
            os.close(fd)
            raise
        return fd


# A profile as _profile checks it: None, a file, or records.
_Profile = Union[None, _ProfileFile, "list[tuple[float, float]]"]


def _file_kind(mode: int) -> str:
    for test, kind in ((stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISFIFO, "a pipe"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "something else"


def _profile(profile: object) -> "_Profile":
    """None, a _ProfileFile or a list of (float, float) records."""
    if profile is None:
        return None
    if isinstance(profile, (str, bytes, os.PathLike)):
        return _ProfileFile(profile)
    try:
        records = list(cast("Iterable[object]", profile))
    except TypeError:
        raise TypeError("profile: expected None, a path or a sequence of (time s, thrust N) "
                        f"records, not {type(profile).__name__}") from None
    checked: "list[tuple[float, float]]" = []
    for i, record in enumerate(records):
        # Records of floats, as a campaign's dispersed flights give them by
        # the thousand, are what the checks below would make of them.
        if type(record) is tuple and len(record) == 2 and type(record[0]) is float and type(record[1]) is float:
            checked.append(cast("tuple[float, float]", record))
            continue
        try:
            t, F = cast("Iterable[object]", record)
        except (TypeError, ValueError):
            raise TypeError(f"profile: record {i} is not a (time s, thrust N) pair: {_quoted(record)}") from None
        checked.append((_real(t, f"profile: record {i} time"), _real(F, f"profile: record {i} thrust")))
    return checked


@contextlib.contextmanager
def _flown(profile: "_Profile") -> "Iterator[object]":
    """What the engine flies for a profile from _profile: a file as the
    descriptor of it opened and checked now, open for the flight."""
    if not isinstance(profile, _ProfileFile):
        yield profile
        return
    fd = profile.open()
    try:
        yield fd
    finally:
        os.close(fd)


def _real(value: object, name: str) -> float:
    if isinstance(value, (str, bool)):
        raise TypeError(f"{name}: expected a number, not {type(value).__name__}")
    if not isinstance(value, (numbers.Real, decimal.Decimal)):
        raise TypeError(f"{name}: expected a number or a str, not {type(value).__name__}")
    return _float(value, name)


# ---- flying -----------------------------------------------------------------

def _keep(keep: object) -> bool:
    """True for a summary-only flight."""
    if isinstance(keep, str) and keep in ("all", "summary"):
        return keep == "summary"
    raise ValueError(f"keep: expected 'all' or 'summary', not {_quoted(keep)}")


def _vehicle(vehicle: object) -> "Vehicle":
    """The engine's vehicle for vehicle=: the default one for None; raises
    TypeError for anything but a Vehicle and ValueError, naming the field,
    for one that cannot fly."""
    if vehicle is None:
        return cast("Vehicle", _engine.Vehicle())
    if not isinstance(vehicle, _engine.Vehicle):
        raise TypeError(f"vehicle: expected an ascent.Vehicle or None, not {type(vehicle).__name__}")
    vehicles.check(vehicle)
    return cast("Vehicle", vehicle)


def fly(turn_time: _Number, maxa: _Number, profile: _ProfileArg = None, *, keep: _Keep = "all",
        vehicle: "Optional[Vehicle]" = None) -> "Flight":
    """Fly one flight of a fresh session and return its Flight.

    turn_time: the gravity turn time [s]; maxa: the maximum angle of attack
    [deg]. Each is a number, or a str read exactly as the program reads a
    typed answer. profile: None for the shipped thrust profile, a path to
    a profile file, or a sequence of (time s, thrust N) records.

    keep: "all" (the default) keeps everything: the Flight's `report` and
    `files` hold what the program's report file and files hold after the
    answers turn_time, maxa and -1, with the telemetry and events.
    "summary" keeps the outcome, the stop, the summary and the printed
    maxima only (values and texts the same as with "all"): no report or
    files are built, and no telemetry or events reach Python. A run-time
    error is the flight's `stop`, not an exception.

    Raises, naming the argument, TypeError or ValueError for an argument
    the program cannot take (a str without a number or that the program
    cannot read as one), OSError for a profile file that is missing,
    unreadable or not a regular file (a folder, a device, a named pipe),
    and ValueError for one longer than PROFILE_MAX_BYTES.

    vehicle: the Vehicle flown, None for the program's own. One that
    cannot fly raises ValueError naming its field, before the flight; a
    non-Vehicle TypeError.
    """
    t = _number(turn_time, "turn_time")
    a = _number(maxa, "maxa")
    summary_only = _keep(keep)
    v = _vehicle(vehicle)
    with _flown(_profile(profile)) as p:
        flight: Flight = _engine.fly(t, a, p, summary_only, v)
        return flight


# The keys a plan of fly_many may give.
_PLAN_KEYS = ("turn_time", "maxa", "profile", "vehicle")


def _plan(plan: object, default: "_Profile", vehicle: "Vehicle",
          standard: "Vehicle") -> "tuple[Union[float, str], Union[float, str], _Profile, Vehicle]":
    """(turn time, maxa, profile as _profile gives it, vehicle as _vehicle
    gives it) of one plan; default and vehicle: the batch's; standard: the
    default vehicle, one object for all plans that name None, so that
    they share one copy of it."""
    if isinstance(plan, Mapping):
        unknown = [key for key in plan if key not in _PLAN_KEYS]
        if unknown:
            raise ValueError(f"{_quoted(unknown[0])} is not an input of a flight; a plan names "
                             f"{', '.join(_PLAN_KEYS)}")
        missing = [key for key in _PLAN_KEYS[:2] if key not in plan]
        if missing:
            raise ValueError(f"no {missing[0]}")
        profile = _profile(plan["profile"]) if "profile" in plan else default
        own = vehicle if "vehicle" not in plan else standard if plan["vehicle"] is None else _vehicle(plan["vehicle"])
        return _number(plan["turn_time"], "turn_time"), _number(plan["maxa"], "maxa"), profile, own
    if isinstance(plan, (str, bytes)):
        raise TypeError(f"expected a (turn_time, maxa) pair or a dict, not {type(plan).__name__}")
    try:
        pair = tuple(cast("Iterable[object]", plan))
    except TypeError:
        pair = ()
    if len(pair) != 2:
        raise TypeError(f"expected a (turn_time, maxa) pair or a dict, not {_quoted(plan)}")
    return _number(pair[0], "turn_time"), _number(pair[1], "maxa"), default, vehicle


def _in_plan(e: Exception, i: int) -> Exception:
    """The error e of plans[i], saying so."""
    if isinstance(e, OSError) and e.errno is not None:
        return type(e)(e.errno, f"plans[{i}]: {e.strerror}", e.filename)
    return type(e)(f"plans[{i}]: {e}")


def _same(profile: "_Profile") -> object:
    """What profiles of a batch flown as one have in common: a file's path
    or the records' object."""
    return ("file", profile.path) if isinstance(profile, _ProfileFile) else id(profile)


def _threads(threads: object) -> int:
    if threads is None:
        return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads: expected an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"threads: expected at least 1, not {threads}")
    return threads


def fly_many(plans: "Iterable[Union[Tuple[_Number, _Number], Mapping[str, Any]]]", *, profile: _ProfileArg = None,
             threads: Optional[int] = None, vehicle: "Optional[Vehicle]" = None) -> "FlightTable":
    """Fly many flights, each one flight of a fresh session keeping its
    summary only (as `fly(..., keep="summary")`), and return their
    FlightTable, one row per plan in the plans' order: what such a flight
    keeps, its stop's last line and printed maxima too.

    plans: (turn_time, maxa) pairs, or dicts naming any input of a flight:
    "turn_time", "maxa", "profile" and "vehicle" (the batch's when not
    given), each as `fly` takes it. profile and vehicle: those of every
    plan that does not name its own. threads: how many threads fly them
    (default: one per core this process may use; never more than the
    plans); the rows are the same whatever the count. The GIL is let go
    for the whole batch.

    Ctrl-C (or any signal whose Python handler raises) stops the batch
    within about a tenth of a second, once the flights under way are
    done, when the batch is flown from the main thread: the handler's
    exception, a KeyboardInterrupt for Ctrl-C, is raised with an
    attribute `table`, the FlightTable of the plans flown, the first k
    plans in order.

    Every plan is checked before any flight: a wrong one raises as `fly`
    would, the message beginning with "plans[i]: ". A profile file is
    opened and checked once, before the flights, which read it through
    that descriptor.
    """
    n_threads = _threads(threads)
    default = _profile(profile)
    standard = _vehicle(None)
    batch_vehicle = standard if vehicle is None else _vehicle(vehicle)
    checked = []
    for i, plan in enumerate(plans):
        try:
            checked.append(_plan(plan, default, batch_vehicle, standard))
        except (OSError, TypeError, ValueError) as e:
            raise _in_plan(e, i) from None
    with contextlib.ExitStack() as opened:
        # Each profile file once, its descriptor shared by the flights of
        # every plan that names it; the batch's checked even when every
        # plan names its own.
        flown = {_same(default): opened.enter_context(_flown(default))}
        flights = []
        for i, (t, a, p, v) in enumerate(checked):
            if _same(p) not in flown:
                try:
                    flown[_same(p)] = opened.enter_context(_flown(p))
                except (OSError, ValueError) as e:
                    raise _in_plan(e, i) from None
            flights.append((t, a, flown[_same(p)], v))
        # More threads than flights would have nothing to fly.
        table: FlightTable = _engine.fly_many(flights, min(n_threads, max(1, len(flights))))
    return table


class Session:
    """The program's session: flights one after another, with the running
    maxima and the recommended angle refined from one flight to the next
    at the same turn time, and one report for all of them.

    `close()` (or leaving a `with` block) ends the session as the answer
    -1 does; then `report` and `files` hold exactly what the program's
    report file and files hold after the same answers. A session stopped
    by a run-time error flies no more. One session is flown by one thread
    at a time; use a session per thread.
    """

    __slots__ = ("_session", "_file")

    def __init__(self, profile: _ProfileArg = None, *, keep: _Keep = "all",
                 vehicle: "Optional[Vehicle]" = None) -> None:
        """profile: None for the shipped thrust profile, a path to a profile
        file, or a sequence of (time s, thrust N) records. A file is read
        by every flight, as the program reads its s1.dat; it is checked
        now, and again by every flight, as `fly` checks it.

        keep: "all" (the default) keeps the report and files, and each
        Flight its telemetry and events. "summary" writes no report or
        files (`report` stays b"" and `files` empty) and keeps of each
        flight what `fly(..., keep="summary")` keeps; the flights are the
        same, the running maxima and the recommended angle included.

        vehicle: the Vehicle every flight flies, None for the program's
        own; one that cannot fly raises ValueError naming its field."""
        summary_only = _keep(keep)
        v = _vehicle(vehicle)
        p = _profile(profile)
        self._file = p if isinstance(p, _ProfileFile) else None
        with _flown(p) as flown:
            self._session = _engine.Session(flown, summary_only, v)

    def fly(self, turn_time: _Number, maxa: _Number) -> "Flight":
        """Answer the turn time (and, for a flight, the angle) and return
        the Flight; its report and files are the session's. A turn time
        from 0 up to 1 s is refused; a negative one ends the session.
        Raises RuntimeError once the session is over, and, before
        answering, as `ascent.fly` does for a wrong argument or a profile
        file that is no longer there or no longer a regular file of at
        most PROFILE_MAX_BYTES (the session then stays as it was)."""
        if not self._session.is_open():
            stop = self._session.stop()
            if stop is not None:
                raise RuntimeError(f"the session was stopped by run-time error {stop.code} and flies no more")
            raise RuntimeError("the session is closed and flies no more")
        t = _number(turn_time, "turn_time")
        a = _number(maxa, "maxa")
        with _flown(self._file) as p:
            flight: Flight = self._session.fly(t, a, p)
            return flight

    def close(self) -> None:
        """End the session as the answer -1 does, if it is still open."""
        self._session.close()

    @property
    def is_open(self) -> bool:
        """True until the session is closed, ended or stopped."""
        return bool(self._session.is_open())

    @property
    def stop(self) -> "Optional[Stop]":
        """The run-time error stop that ended the session, or None."""
        stop: Optional[Stop] = self._session.stop()
        return stop

    @property
    def report(self) -> bytes:
        """The report's bytes, as written so far (all of it once closed)."""
        return bytes(self._session.report())

    @property
    def files(self) -> "dict[str, bytes]":
        """File name -> bytes of speed.dat, height.dat, accel.dat,
        dynpres.dat and const_n.pas, as written so far."""
        return dict(self._session.files())

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self.is_open else ("stopped" if self._session.stop() else "closed")
        return f"<ascent.Session, {state}>"
