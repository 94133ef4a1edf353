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

- `fly(turn_time, maxa, profile=None)`: one flight of a fresh session.
- `Session(profile=None)`: the program's multi-flight session.
- `Flight`: a flight's outcome, summary, telemetry and events.

A number may be given as a str: it is then read exactly as the program
reads a typed answer ("20.0052", "1e1"). A run-time error stop is an
outcome (`Flight.stop`), not an exception. Flights release the GIL, so a
thread pool flies on every core; sessions share nothing.

Needs no third-party package; `Telemetry.to_numpy` and `to_pandas` use
numpy and pandas when they are installed.
"""

import contextlib
import decimal
import errno
import numbers
import os
import stat
from typing import NamedTuple

class _NoEngine:
    """Stands in for the engine of a build without it (no pybind11): the
    tools that read reports, ascent.tools.plot and ascent.tools.export,
    still work, and flying says what is missing."""

    def __init__(self):
        self.error = ("the flight engine of the ascent package (ascent._ascent) is not built here; build it with "
                      "pybind11 and Python's headers (apt-get install pybind11-dev python3-dev)")

    def __getattr__(self, name):
        raise ImportError(self.error)


try:
    from . import _ascent
except ImportError:
    _ascent = _NoEngine()

__version__ = "unknown" if isinstance(_ascent, _NoEngine) else _ascent.version

__all__ = [
    "Event",
    "Flight",
    "G_LAUNCH_M_S2",
    "PROFILE_MAX_BYTES",
    "Session",
    "Stop",
    "TELEMETRY_COLUMNS",
    "T_SEPARATION_S",
    "Telemetry",
    "build_id",
    "engine_error",
    "fly",
    "shipped_profile",
]


def __getattr__(name):
    # The vehicle's constants come from the engine, their one home.
    if name == "T_SEPARATION_S":
        return _ascent.t_separation_s
    if name == "G_LAUNCH_M_S2":
        return _ascent.g_launch_m_s2
    if name == "Stop":
        # The engine's own class: a flight's stop as the library gives it.
        return _ascent.Stop
    raise AttributeError(f"module 'ascent' has no attribute {name!r}")


def engine_error():
    """None when the flight engine is built; otherwise why it is not there,
    in one line."""
    return _ascent.error if isinstance(_ascent, _NoEngine) else None

def _optional(name, user):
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


# Name, unit and description of each value of a flight, from the engine's
# one table of them (none without the engine, which flies nothing).
def _fields(table):
    return () if isinstance(_ascent, _NoEngine) else getattr(_ascent, table)


_TELEMETRY = tuple((name, f"{doc} [{unit}].") for name, unit, doc in _fields("telemetry_fields")) + (
    ("replaced", "True for a line that a step back replaced (bool)."),
)
TELEMETRY_COLUMNS = tuple(name for name, _ in _TELEMETRY)

_SUMMARY = tuple((name, f"{doc} [{unit}].") for name, unit, doc in _fields("summary_fields"))


def build_id():
    """The identity of the engine's build: version, compiler and a digest of
    the sources and flags that decide the results. Flights of builds with
    the same identity give the same bytes."""
    return _ascent.build_id()


def shipped_profile():
    """The shipped booster thrust profile, as a list of (time s, thrust N)
    records: what `profile=None` flies."""
    return _ascent.shipped_profile()


# ---- arguments ------------------------------------------------------------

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


def _quoted(value, limit=_QUOTED):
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


def _number(value, name):
    """A float, or a str read as the program reads it (the float stored,
    or the str for a flight to meet its stop); raises naming the argument."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise ValueError(f"{name}: {_quoted(value)} holds a lone surrogate, which is no "
                             "character the program can read") from None
        stored, code = _ascent.read_number(value)
        if code < 0:
            raise ValueError(f"{name}: no number in {_quoted(value)}")
        if code == 106:
            raise ValueError(f"{name}: {_quoted(value)} is not a number the program can read")
        if code:
            # Other stops (205 for a value beyond the double range) happen
            # in the flight, where the program meets them: they are its
            # outcome.
            return value
        return stored
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, decimal.Decimal)):
        raise TypeError(f"{name}: expected a number or a str, not {type(value).__name__}")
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

    def __init__(self, given):
        self.given = os.fspath(given)
        # Absolute, so that a session flies the same file whatever folder
        # the process moves to; "" stays, a name of no file.
        if not self.given or os.path.isabs(self.given):
            self.path = self.given
        else:
            here = os.getcwdb() if isinstance(self.given, bytes) else os.getcwd()
            self.path = os.path.join(here, self.given)

    def open(self):
        """A descriptor of the file, open for reading, once it is checked on
        that descriptor to be a regular file of at most PROFILE_MAX_BYTES:
        the flight reads the file checked, even if something else, a named
        pipe or a device it would read for ever, took its name meanwhile.
        Raises OSError or ValueError naming the file."""
        name = self.given
        if len(name) > _QUOTED_NAME:
            name = name[:_QUOTED_NAME - 3] + ("..." if isinstance(name, str) else b"...")
        try:
            # Not blocking: a named pipe opens at once, to be refused.
            fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
        except OSError as e:
            raise type(e)(e.errno, f"profile: {e.strerror}", name) from None
        except ValueError as e:  # a NUL, or a lone surrogate
            why = e.reason if isinstance(e, UnicodeError) else str(e)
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


def _file_kind(mode):
    for test, kind in ((stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISFIFO, "a pipe"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "something else"


def _profile(profile):
    """None, a _ProfileFile or a list of (float, float) records."""
    if profile is None:
        return None
    if isinstance(profile, (str, bytes, os.PathLike)):
        return _ProfileFile(profile)
    try:
        records = list(profile)
    except TypeError:
        raise TypeError("profile: expected None, a path or a sequence of (time s, thrust N) "
                        f"records, not {type(profile).__name__}") from None
    checked = []
    for i, record in enumerate(records):
        try:
            t, F = record
        except (TypeError, ValueError):
            raise TypeError(f"profile: record {i} is not a (time s, thrust N) pair: {_quoted(record)}") from None
        checked.append((_real(t, f"profile: record {i} time"), _real(F, f"profile: record {i} thrust")))
    return checked


@contextlib.contextmanager
def _flown(profile):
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


def _real(value, name):
    if isinstance(value, (str, bool)):
        raise TypeError(f"{name}: expected a number, not {type(value).__name__}")
    return _number(value, name)


# ---- results ----------------------------------------------------------------

class Event(NamedTuple):
    """An event of the flight: its time [s], its name ("liftoff",
    "pitch_over", "end_turn", "booster_sep", "fairing", "core_cutoff",
    "core_sep", "ignition", "mainstage", "cutoff", "separation", or
    "long_increment" for a profile interval over one second) and the index
    of the telemetry row it follows."""

    time_s: float
    name: str
    row: int


class Telemetry:
    """A flight's telemetry, one row per telemetry line of the report in
    its order, at full precision (each value a double).

    Each column is an attribute (and an item: `telemetry["altitude_m"]`),
    a read-only memoryview of doubles (bools for `replaced`) that
    `numpy.asarray` views without a copy. When the flight homes in on an
    altitude, and before the upper stage cutoff, the time steps back: the
    lines at or after the time it returns to stay, marked `replaced`.
    """

    __slots__ = ("_columns",)

    def __init__(self, columns):
        self._columns = columns

    def __len__(self):
        return len(self._columns["time_s"])

    def __getitem__(self, name):
        try:
            return memoryview(self._columns[name])
        except KeyError:
            raise KeyError(f"{name!r} is not a telemetry column; they are {', '.join(TELEMETRY_COLUMNS)}") from None

    def __iter__(self):
        return iter(TELEMETRY_COLUMNS)

    def keys(self):
        """The column names, in the export's order."""
        return TELEMETRY_COLUMNS

    def to_numpy(self):
        """The columns as a dict of read-only numpy arrays (float64, bool
        for `replaced`), views without a copy. Needs numpy."""
        numpy = _optional("numpy", "Telemetry.to_numpy")

        return {name: numpy.asarray(memoryview(self._columns[name])) for name in TELEMETRY_COLUMNS}

    def to_pandas(self):
        """The telemetry as a pandas DataFrame, one column per name. Needs
        pandas."""
        pandas = _optional("pandas", "Telemetry.to_pandas")

        return pandas.DataFrame(self.to_numpy(), columns=list(TELEMETRY_COLUMNS))

    def __reduce__(self):
        # Pickled as the columns' bytes, so that flights cross to the
        # processes of a process pool.
        return (_telemetry_from_bytes, ({name: bytes(memoryview(self._columns[name])) for name in TELEMETRY_COLUMNS},))

    def __repr__(self):
        return f"<Telemetry: {len(self)} rows of {', '.join(TELEMETRY_COLUMNS)}>"


def _telemetry_from_bytes(columns):
    return Telemetry({name: memoryview(data).cast("?" if name == "replaced" else "d")
                      for name, data in columns.items()})


def _column(name, doc):
    return property(lambda self: memoryview(self._columns[name]), doc=doc)


for _name, _doc in _TELEMETRY:
    setattr(Telemetry, _name, _column(_name, _doc))


class Flight:
    """One flight: its answers, its outcome and what it wrote; made by
    `ascent.fly` and `Session.fly`.

    outcome is "completed" (the flight reached its summary), "refused" (a
    turn time from 0 up to 1 s: the report's error line, no flight),
    "ended" (a negative turn time: the session closed) or "stopped" (a
    run-time error, see `stop`).

    The summary values (`perigee_km`, ...) are floats, None unless the
    flight completed; `printed` maps each name to the text the report
    prints ("162.6"). `max_q_pa` and `max_accel_m_s2` are this flight's
    own (the report's summary holds the largest of the session);
    `printed_maxima` has them as its telemetry lines print them, to one
    decimal, also for a flight that stopped.

    `report` and `files` are the bytes of the report file and of the plot
    files and const_n.pas after a one-flight session closed with the
    answer -1 (`ascent.fly`); None for a flight of a `Session`, whose
    report and files the session holds.
    """

    __slots__ = {
        "outcome": "'completed', 'refused', 'ended' or 'stopped'.",
        "turn_time_s": "The turn time as stored [s].",
        "maxa_deg": "The maximum angle of attack as stored [deg]; 0 when the flight stored none.",
        "stop": "The run-time error stop (a Stop), or None.",
        "printed": "Summary value name -> the text the report prints; empty unless completed.",
        "printed_maxima": ("max_q_pa and max_accel_m_s2 -> this flight's largest dynamic pressure and thrust "
                           "acceleration as its telemetry lines print them (one decimal); empty without a line."),
        "mass_budget": "The upper stage's mass budget, as const_n.pas names it -> [kg]; empty unless completed.",
        "telemetry": "The telemetry (a Telemetry).",
        "events": "The events (a list of Event), in flight order.",
        "report": "The report file's bytes after a one-flight session (ascent.fly), else None.",
        "files": ("File name -> bytes of speed.dat, height.dat, accel.dat, dynpres.dat and const_n.pas "
                  "after a one-flight session (ascent.fly), else None."),
        "_summary": "",
    }

    def __init__(self, d):
        self.outcome = d["outcome"]
        self.turn_time_s = d["turn_time_s"]
        self.maxa_deg = d["maxa_deg"]
        self.stop = d["stop"]
        self._summary = d["summary"] or {}
        self.printed = d["printed"] or {}
        self.printed_maxima = d["printed_maxima"]
        self.mass_budget = d["budget"] or {}
        self.telemetry = Telemetry(d["telemetry"])
        self.events = [Event(*e) for e in d["events"]]
        self.report = d["report"]
        self.files = d["files"]

    def to_pandas(self):
        """The telemetry as a pandas DataFrame (see `Telemetry.to_pandas`)."""
        return self.telemetry.to_pandas()

    def __repr__(self):
        if self.outcome == "completed":
            return (f"Flight(turn_time_s={self.turn_time_s!r}, maxa_deg={self.maxa_deg!r}: "
                    f"perigee {self.printed['perigee_km']} km, apogee {self.printed['apogee_km']} km)")
        if self.outcome == "stopped":
            return f"Flight(turn_time_s={self.turn_time_s!r}, maxa_deg={self.maxa_deg!r}: {self.stop!r})"
        return f"Flight(turn_time_s={self.turn_time_s!r}: {self.outcome})"


def _summary_value(name, doc):
    return property(lambda self: self._summary.get(name), doc=doc + " None unless the flight completed.")


for _name, _doc in _SUMMARY:
    setattr(Flight, _name, _summary_value(_name, _doc))

del _name, _doc


# ---- flying -----------------------------------------------------------------

def fly(turn_time, maxa, profile=None):
    """Fly one flight of a fresh session and return its Flight.

    turn_time: the gravity turn time [s]; maxa: the maximum angle of attack
    [deg]. Each is a number, or a str read exactly as the program reads a
    typed answer. profile: None for the shipped thrust profile, a path to
    a profile file, or a sequence of (time s, thrust N) records.

    The Flight's `report` and `files` hold what the program's report file
    and files hold after the answers turn_time, maxa and -1. A run-time
    error is the flight's `stop`, not an exception.

    Raises, naming the argument, TypeError or ValueError for an argument
    the program cannot take (a str without a number or that the program
    cannot read as one), OSError for a profile file that is missing,
    unreadable or not a regular file (a folder, a device, a named pipe),
    and ValueError for one longer than PROFILE_MAX_BYTES.
    """
    t = _number(turn_time, "turn_time")
    a = _number(maxa, "maxa")
    with _flown(_profile(profile)) as p:
        return Flight(_ascent.fly(t, a, p))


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

    __slots__ = ("_engine", "_file")

    def __init__(self, profile=None):
        """profile: None for the shipped thrust profile, a path to a profile
        file, or a sequence of (time s, thrust N) records. A file is read
        by every flight, as the program reads its s1.dat; it is checked
        now, and again by every flight, as `fly` checks it."""
        p = _profile(profile)
        self._file = p if isinstance(p, _ProfileFile) else None
        with _flown(p) as flown:
            self._engine = _ascent.Session(flown)

    def fly(self, turn_time, maxa):
        """Answer the turn time (and, for a flight, the angle) and return
        the Flight; its report and files are the session's. A turn time
        from 0 up to 1 s is refused; a negative one ends the session.
        Raises RuntimeError once the session is over, and, before
        answering, as `ascent.fly` does for a wrong argument or a profile
        file that is no longer there or no longer a regular file of at
        most PROFILE_MAX_BYTES (the session then stays as it was)."""
        if not self._engine.is_open():
            stop = self._engine.stop()
            if stop is not None:
                raise RuntimeError(f"the session was stopped by run-time error {stop.code} and flies no more")
            raise RuntimeError("the session is closed and flies no more")
        t = _number(turn_time, "turn_time")
        a = _number(maxa, "maxa")
        with _flown(self._file) as p:
            return Flight(self._engine.fly(t, a, p))

    def close(self):
        """End the session as the answer -1 does, if it is still open."""
        self._engine.close()

    @property
    def is_open(self):
        """True until the session is closed, ended or stopped."""
        return self._engine.is_open()

    @property
    def stop(self):
        """The run-time error stop that ended the session, or None."""
        return self._engine.stop()

    @property
    def report(self):
        """The report's bytes, as written so far (all of it once closed)."""
        return self._engine.report()

    @property
    def files(self):
        """File name -> bytes of speed.dat, height.dat, accel.dat,
        dynpres.dat and const_n.pas, as written so far."""
        return self._engine.files()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "open" if self.is_open else ("stopped" if self._engine.stop() else "closed")
        return f"<ascent.Session, {state}>"
