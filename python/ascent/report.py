"""The one reader of the ascent program's report and plot files.

Every tool reads the program's output through this module, so a report is
understood the same way everywhere.

What it copes with:

- bytes in, any line end (CR LF as written, LF or lone CR after a copy
  through another system); the degree, plus-minus and superscript-two signs
  are single bytes (Latin-1 in a report file, CP437 on the console), so the
  text is decoded as Latin-1 and those bytes are matched as "any character";
- reports captured from the console, where prompts are glued to the front of
  the next line and no answer is echoed, and report files, where every
  answer is echoed as "prompt + value";
- several flights per report; a flight starts at its ignition line, the only
  telemetry line whose time is 0.00;
- fields that overflow their width: numbers are never cut, so a wide value
  runs into its left neighbour (a dynamic pressure of 1000 kPa or more
  glues to the theta column, "-15.921146334.8").  Columns written with
  decimals are separated by their number of decimals; integer columns are
  split at blanks, and should two of them ever glue, the earlier one keeps
  its nominal width.

Maxima.  The summary's "Maximum dynamic pressure" and "Maximum acceleration"
lines (present only when a report file is named) hold the largest values
since the program started, over all flights so far.  A flight's own maxima
come from its telemetry lines: `Flight.max_q` (Pa, to the 0.1 Pa printed)
and `Flight.max_accel` (m/s², to the 0.1 m/s² printed).  The summary's
"Stage 3 Maximum force" and lift-off values belong to the flight itself.

A flight is `complete` when its summary reached the recommended angle.  A
flight that the program stopped with "Runtime error N at $..." on standard
error (given separately, it is not in the report) carries `stop`: the code,
the time and the altitude of its last telemetry line.
"""

import os
import re
from dataclasses import dataclass, field
from functools import cached_property
from typing import NamedTuple, Optional, Union

from . import formats

# Below this perigee an orbit decays within hours: not a usable orbit.
MIN_PERIGEE_KM = 120.0

PROMPT_FILE = "Enter output filename (return is standard output): "
PROMPT_TURN = "Turn time (s)? "
PROMPT_MAXA = "Maximum angle of attack (degrees)? "
PROMPTS = (PROMPT_FILE, PROMPT_TURN, PROMPT_MAXA)

PLOT_FILES = ("speed.dat", "height.dat", "accel.dat", "dynpres.dat")

# Event keys in flight order, with a short label for pictures and tables.
EVENT_LABELS = {
    "liftoff": "Lift-off",
    "pitch_over": "Pitch over",
    "end_turn": "End turn",
    "booster_sep": "Booster sep.",
    "fairing": "PLF jettison",
    "core_cutoff": "Core cutoff",
    "core_sep": "Core sep.",
    "ignition": "Vantor ignition",
    "mainstage": "Mainstage",
    "cutoff": "Vantor cutoff",
    "separation": "Vantor sep.",
}

# The booster separation line is spelt "seperation" by the program.
EVENT_PATTERNS = (
    (re.compile(r"Pitch over!"), "pitch_over"),
    (re.compile(r"End turn\."), "end_turn"),
    (re.compile(r"Booster sep[ae]ration!"), "booster_sep"),
    (re.compile(r"PLF Jettison!"), "fairing"),
    (re.compile(r"Core Engine Cutoff!"), "core_cutoff"),
    (re.compile(r"Core Separation!"), "core_sep"),
    (re.compile(r"\S+ Ignition!"), "ignition"),
    (re.compile(r"\S+ Mainstage!"), "mainstage"),
    (re.compile(r"\S+ Engine Cutoff!"), "cutoff"),
    (re.compile(r"\S+ Separation!"), "separation"),
)

_F = r"\s*(-?\d+\.\d{%d})"
# t F7.2, a F6.1, then vi I6, h0 I8, r0 I10 (taken apart below), then
# alpha beta theta F7.2, Pq F9.1, m0+Me F10.1.
TELEMETRY = re.compile("^" + (_F % 2) + (_F % 1) + r"([\s\d-]+?)"
                       + (_F % 2) * 3 + (_F % 1) * 2 + r"\s*$")
INT_WIDTHS = (6, 8, 10)
# Fields never shrink: a telemetry line is at least this wide, exactly this
# wide when no field overflowed.
TELEMETRY_WIDTH = 77
_DIGITS = "0123456789"
_INT = re.compile(r"-?\d+")

_N = r"\s*(-?\d+(?:\.\d+)?)"
SUMMARY_PATTERNS = (
    ("head", re.compile(r"Turn Time =" + _N + r" s, Maximum angle of attack ="
                        + _N)),
    ("orbit", re.compile(r"\S+ in Orbit! Remaining propellant =" + _N)),
    ("perigee", re.compile(r"Perigee =" + _N + r" km, Apogee =" + _N
                           + r" km, Average Altitude =" + _N + r"." + _N
                           + r" km")),
    ("delta_v", re.compile(r"Vacuum and zero gravity delta-V =" + _N)),
    ("force", re.compile(r"Stage 3 Maximum force =" + _N + r" N at" + _N)),
    ("liftoff", re.compile(r"Liftoff thrust =" + _N + r" N at" + _N
                           + r" m/s. for" + _N + r" kg")),
    ("max_q", re.compile(r"Maximum dynamic pressure =" + _N + r" Pa at" + _N)),
    ("max_a", re.compile(r"Maximum acceleration =" + _N + r" m/s. at" + _N)),
    ("const", re.compile(r"\s*(\w+)\s*=" + _N + r";")),
    ("recommended", re.compile(r"Recommended maxa =" + _N)),
)
RUNTIME_ERROR = re.compile(rb"Runtime error (\d+) at \$")
MESSAGE_PREFIX = "Error! "


class ReportError(Exception):
    """A report or plot file that cannot be read; one line for the user."""


class Telemetry(NamedTuple):
    t: float      # s since core ignition
    a: float      # thrust acceleration, m/s²
    vi: int       # inertial speed, m/s
    h0: int       # altitude, m
    r0: int       # range, m
    alpha: float  # angle of attack, deg
    beta: float   # flight path angle, deg
    theta: float  # air-relative flight path angle, deg
    Pq: float     # dynamic pressure, Pa
    m: float      # mass, kg


@dataclass
class Summary:
    """The summary lines as printed: km, kg, m/s, N, s, Pa, degrees."""
    turn_time: Optional[float] = None
    maxa: Optional[float] = None
    remaining_propellant: Optional[float] = None  # kg, negative if overdrawn
    perigee: Optional[float] = None
    apogee: Optional[float] = None
    average: Optional[float] = None
    deviation: Optional[float] = None  # the ± value: apogee - average, km
    delta_v: Optional[float] = None    # whole flight, m/s
    stage3_max_force: Optional[float] = None
    t_stage3_max_force: Optional[float] = None
    liftoff_thrust: Optional[float] = None
    liftoff_accel: Optional[float] = None
    liftoff_mass: Optional[float] = None
    # Largest since program start, over all flights; report files only.
    program_max_q: Optional[float] = None
    t_program_max_q: Optional[float] = None
    program_max_accel: Optional[float] = None
    t_program_max_accel: Optional[float] = None
    const: dict = field(default_factory=dict)  # S3_Mt, SC_M, kg
    recommended_maxa: Optional[float] = None

    @property
    def sc_m(self) -> Optional[float]:
        return self.const.get("SC_M")


class RuntimeStop(NamedTuple):
    code: int
    last_time: Optional[float]      # s, of the last telemetry line
    last_altitude: Optional[float]  # m


@dataclass
class Flight:
    """One flight of a report.  turn_time and maxa are the answers (the
    summary's four-decimal angle when there is one; None in a console
    capture of a flight that ended before its summary)."""
    number: int
    turn_time: Optional[float] = None
    maxa: Optional[float] = None
    maxa_answers: list = field(default_factory=list)
    # (event key, time of the telemetry line before the event line)
    events: list = field(default_factory=list)
    # (event key, index in `lines` of that telemetry line): times repeat
    # where the flight steps back, positions do not.
    event_lines: list = field(default_factory=list)
    messages: list = field(default_factory=list)   # "Error! ..." lines
    summary: Optional[Summary] = None
    stage_delta_v: Optional[float] = None  # the upper stage's share, m/s
    stop: Optional[RuntimeStop] = None
    # The flight's telemetry lines, prompts taken off their front.
    lines: list = field(default_factory=list, repr=False)

    @property
    def last_time(self) -> Optional[float]:
        """Time of the last telemetry line, s."""
        return _time_of(self.lines[-1]) if self.lines else None

    def event_time(self, key: str) -> Optional[float]:
        for k, t in self.events:
            if k == key:
                return t
        return None

    @property
    def complete(self) -> bool:
        return (self.summary is not None
                and self.summary.recommended_maxa is not None)

    @cached_property
    def telemetry(self) -> list[Telemetry]:
        """Every telemetry line, ignition and lift-off lines included."""
        rows = (parse_telemetry(line) for line in self.lines)
        return [row for row in rows if row is not None]

    @property
    def step_times(self) -> list[float]:
        """Times of the lines that have a line in the plot files: all but
        the ignition and lift-off lines."""
        return [row.t for row in self.telemetry[2:]]

    @cached_property
    def _maxima(self) -> tuple[Optional[float], Optional[float]]:
        # Every flight of a campaign needs these two: read the columns off
        # the blanks where no field overflowed, which is nearly every line.
        q = a = None
        for line in self.lines:
            if len(line) == TELEMETRY_WIDTH:  # no field overflowed
                rq, ra = float(line[58:67]), float(line[7:13])
            else:
                row = parse_telemetry(line)
                if row is None:
                    continue
                rq, ra = row.Pq, row.a
            if q is None or rq > q:
                q = rq
            if a is None or ra > a:
                a = ra
        return q, a

    @property
    def max_q(self) -> Optional[float]:
        """This flight's own largest dynamic pressure, Pa."""
        return self._maxima[0]

    @property
    def max_accel(self) -> Optional[float]:
        """This flight's own largest thrust acceleration, m/s²."""
        return self._maxima[1]

    @property
    def last_altitude(self) -> Optional[int]:
        """Altitude of the last telemetry line, m."""
        for line in reversed(self.lines):
            row = parse_telemetry(line)
            if row is not None:
                return row.h0
        return None

    @property
    def perigee(self) -> Optional[float]:
        return self.summary.perigee if self.summary and self.complete \
            else None

    @property
    def apogee(self) -> Optional[float]:
        return self.summary.apogee if self.summary and self.complete \
            else None

    @property
    def average(self) -> Optional[float]:
        return self.summary.average if self.summary and self.complete \
            else None

    @property
    def sc_m(self) -> Optional[float]:
        return self.summary.sc_m if self.summary and self.complete \
            else None


@dataclass(kw_only=True)
class Reading:
    """What the tools take from one flight: each value the number that the
    report's text reads as (None where the report has none), whether it
    was read from the report here or taken from a flight flown in-process
    (engine.reading), so that both give the same CSV rows byte for byte.
    The orbit values only for a flight that reached its summary; the
    maxima are the flight's own, from its telemetry lines; the last line's
    time and altitude say where a flight stopped."""
    complete: bool = False
    perigee: Optional[float] = None
    apogee: Optional[float] = None
    average: Optional[float] = None
    sc_m: Optional[float] = None
    remaining: Optional[float] = None
    recommended: Optional[float] = None
    max_q: Optional[float] = None
    max_accel: Optional[float] = None
    last_time: Optional[float] = None
    last_altitude: Optional[int] = None
    # Flown in-process: the engine's step bound ended the flight before it
    # reached orbit speed; the last line's time and altitude say where.
    no_orbit: bool = False


def reading(flight: Optional["Flight"]) -> Reading:
    """The Reading of a flight of a report (None: no flight in it)."""
    out = Reading()
    if flight is None:
        return out
    out.max_q, out.max_accel = flight.max_q, flight.max_accel
    out.last_time, out.last_altitude = flight.last_time, flight.last_altitude
    s = flight.summary
    if flight.complete and s is not None:
        out.complete = True
        out.perigee, out.apogee = s.perigee, s.apogee
        out.average, out.sc_m = s.average, s.sc_m
        out.remaining = s.remaining_propellant
        out.recommended = s.recommended_maxa
    return out


def valid_orbit(flight: Flight,
                min_perigee_km: float = MIN_PERIGEE_KM) -> bool:
    """The flight reached a usable orbit: it completed and its perigee (as
    printed, km) is at least the floor."""
    if not flight.complete:
        return False
    assert flight.summary is not None and flight.summary.perigee is not None
    return flight.summary.perigee >= min_perigee_km


def stop_text(flight: Flight) -> Optional[str]:
    """Where a flight without a summary stopped, or None for a complete
    flight."""
    if flight.complete:
        return None
    t, h = flight.last_time, flight.last_altitude
    where = "stopped" if t is None else f"stopped at {formats.TIME.text(t)}"
    if h is not None:
        where += f", altitude {formats.ALTITUDE.text(h)}"
    if flight.stop is not None:
        return f"{where}, run-time error {flight.stop.code}"
    return f"{where}, no summary"


def report_text(data: Union[bytes, bytearray, str]) -> str:
    """A report (bytes or text) as text with LF line ends."""
    if isinstance(data, (bytes, bytearray)):
        data = bytes(data).replace(b"\r\n", b"\n").replace(b"\r", b"\n")
        return data.decode("latin-1")
    return data.replace("\r\n", "\n").replace("\r", "\n")


def report_lines(data: Union[bytes, bytearray, str, list[str]]
                 ) -> list[str]:
    """Lines of a report given as bytes, text or a list of lines; any line
    end."""
    if isinstance(data, list):
        return data
    lines = report_text(data).split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def parse_telemetry(line: str) -> Optional[Telemetry]:
    """A telemetry line as a record, or None."""
    m = TELEMETRY.match(line)
    if not m:
        return None
    ints = _split_ints(m.group(3))
    if ints is None:
        return None
    g = m.groups()
    return Telemetry(float(g[0]), float(g[1]), *ints, float(g[3]),
                     float(g[4]), float(g[5]), float(g[6]), float(g[7]))


def _split_ints(text: str) -> Optional[tuple[int, int, int]]:
    tokens = text.split()
    # Glued integers (wider than any real flight gives): a minus sign starts
    # a new column, otherwise the earlier column keeps its nominal width.
    i = 0
    while len(tokens) < 3 and i < len(tokens):
        token, width = tokens[i], INT_WIDTHS[i]
        cut = token.find("-", 1)
        if cut < 0 and len(token) > width:
            cut = width
        if cut > 0:
            tokens[i:i + 1] = [token[:cut], token[cut:]]
        i += 1
    if len(tokens) != 3 or not all(_INT.fullmatch(t) for t in tokens):
        return None
    return int(tokens[0]), int(tokens[1]), int(tokens[2])


_PROMPT_INITIALS = tuple({p[0] for p in PROMPTS})
# F7.2 of 0: only the ignition line has it.
IGNITION_TIME = "   0.00"
_TIME = re.compile(r"\s*(-?\d+\.\d\d)")
_TELEMETRY_CHARS = re.compile(r" *-?\d+\.\d\d[ \d.-]+")


def _looks_like_telemetry(line: str) -> bool:
    return len(line) >= TELEMETRY_WIDTH and _TELEMETRY_CHARS.fullmatch(line) is not None


def _time_of(line: str) -> Optional[float]:
    m = _TIME.match(line)
    return float(m.group(1)) if m else None


def _strip_prompts(line: str) -> tuple[str, list[str]]:
    """Take prompts off the front of a line; returns the rest and the
    prompts taken, in order."""
    taken = []
    while True:
        for prompt in PROMPTS:
            if line.startswith(prompt):
                taken.append(prompt)
                line = line[len(prompt):]
                break
        else:
            return line, taken


def _number(text: str) -> Optional[float]:
    try:
        return float(text.strip())
    except ValueError:
        return None


def parse_report(data: Union[bytes, bytearray, str, list[str]],
                 stderr: Union[bytes, str, None] = None) -> list[Flight]:
    """Flights of a report (bytes or text), in order.

    stderr: the program's standard error, bytes; a "Runtime error" line
    there marks the last flight as stopped.  In a report file the turn-time
    answer after the last flight without an ignition line (the program
    stopped before the booster phase wrote anything) starts a flight of its
    own, so that the stop has a flight to belong to.
    """
    flights: list[Flight] = []
    current = None
    pending_turn = None
    in_summary = False
    lines = report_lines(data)
    for i, raw in enumerate(lines):
        if len(raw) >= TELEMETRY_WIDTH and raw[-1] in _DIGITS:
            line = raw
            if line[:1] in _PROMPT_INITIALS:
                line = _strip_prompts(line)[0]
            if not line.startswith(IGNITION_TIME):
                if current is not None:
                    current.lines.append(line)
                continue
            current = Flight(number=len(flights) + 1, turn_time=pending_turn)
            current.lines.append(line)
            pending_turn = None
            in_summary = False
            flights.append(current)
            nxt = lines[i + 1] if i + 1 < len(lines) else ""
            if _looks_like_telemetry(nxt):
                current.events.append(("liftoff", _time_of(nxt)))
                current.event_lines.append(("liftoff", 1))
            continue
        line, prompts = _strip_prompts(raw)
        if prompts and prompts[-1] != PROMPT_FILE and line.strip():
            # An answer echoed into a report file: prompt and value.
            value = _number(line)
            if prompts[-1] == PROMPT_TURN:
                pending_turn = value
            elif current is not None and value is not None:
                current.maxa_answers.append(value)
            continue
        stripped = line.strip()
        if current is None or not stripped:
            continue
        if stripped.startswith(MESSAGE_PREFIX):
            if not stripped.startswith("Error! Turn time"):
                current.messages.append(stripped)
            continue
        if _summary_line(current, stripped, in_summary):
            in_summary = True
            continue
        for pattern, key in EVENT_PATTERNS:
            if pattern.match(stripped):
                current.events.append((key, current.last_time))
                current.event_lines.append((key, len(current.lines) - 1))
                break
    if stderr is not None:
        code = runtime_error(stderr)
        if code is not None:
            # A stop after a finished flight, or before the next one wrote
            # anything, belongs to a flight of its own.
            if not flights or flights[-1].complete or pending_turn is not None:
                flights.append(Flight(number=len(flights) + 1,
                                      turn_time=pending_turn))
            last = flights[-1]
            last.stop = RuntimeStop(code, last.last_time, last.last_altitude)
    for f in flights:
        if f.maxa is None and f.maxa_answers:
            f.maxa = f.maxa_answers[0]
        if f.summary is not None:
            # The summary's angle has four decimals, the echo three.
            if f.summary.maxa is not None:
                f.maxa = f.summary.maxa
            if f.turn_time is None:
                f.turn_time = f.summary.turn_time
    return flights


def _summary_line(flight: Flight, text: str, in_summary: bool) -> bool:
    for key, pattern in SUMMARY_PATTERNS:
        m = pattern.match(text)
        if not m:
            continue
        v = [float(x) for x in m.groups() if _is_number(x)]
        if key == "delta_v":
            if not in_summary:
                flight.stage_delta_v = v[0]
                return False
        elif key not in ("head",) and not in_summary:
            return False
        s = flight.summary = flight.summary or Summary()
        if key == "head":
            s.turn_time, s.maxa = v
        elif key == "orbit":
            s.remaining_propellant = v[0]
        elif key == "perigee":
            s.perigee, s.apogee, s.average, s.deviation = v
        elif key == "delta_v":
            s.delta_v = v[0]
        elif key == "force":
            s.stage3_max_force, s.t_stage3_max_force = v
        elif key == "liftoff":
            s.liftoff_thrust, s.liftoff_accel, s.liftoff_mass = v
        elif key == "max_q":
            s.program_max_q, s.t_program_max_q = v
        elif key == "max_a":
            s.program_max_accel, s.t_program_max_accel = v
        elif key == "const":
            s.const[m.group(1)] = float(m.group(2))
        elif key == "recommended":
            s.recommended_maxa = v[0]
        return True
    return False


def _is_number(text: str) -> bool:
    try:
        float(text)
        return True
    except (TypeError, ValueError):
        return False


def runtime_error(stderr: Union[bytes, str, None]) -> Optional[int]:
    """The code of a "Runtime error N at $..." line, or None."""
    if isinstance(stderr, str):
        stderr = stderr.encode("latin-1", "replace")
    m = RUNTIME_ERROR.search(stderr or b"")
    return int(m.group(1)) if m else None


def read_report(path: str,
                stderr: Union[bytes, str, None] = None) -> list[Flight]:
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ReportError(f"cannot read report {path}: {e.strerror}") from None
    return parse_report(data, stderr)


_PLOT_LINE = re.compile(r"\s*(-?\d+\.\d\d)\s*(-?\d+\.\d+)\s*")


def parse_plot_file(data: Union[bytes, bytearray, str],
                    name: str = "plot file") -> list[tuple[float, float]]:
    """(t, value) pairs of one plot file: a time F7.2 and a value; a value
    too wide for its field runs into the time, "274.001010.6202"."""
    text = data.decode("latin-1") if isinstance(data, (bytes, bytearray)) \
        else data
    lines = re.split(r"\r\n|\r|\n", text)
    # A program stopped by a run-time error may leave a cut-off last line.
    if lines and not text.endswith(("\n", "\r")):
        lines.pop()
    elif lines and lines[-1] == "":
        lines.pop()
    points = []
    for n, line in enumerate(lines, 1):
        m = _PLOT_LINE.fullmatch(line)
        if not m:
            raise ReportError(f"{name}, line {n}: expected a time and a "
                              f"value, found {line.strip()!r}")
        points.append((float(m.group(1)), float(m.group(2))))
    return points


def read_plot_file(path: str) -> list[tuple[float, float]]:
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ReportError(f"cannot read {path}: {e.strerror}") from None
    return parse_plot_file(data, os.path.basename(path))
