"""Flight campaigns: many flights of the ascent program, in parallel.

`campaign grid` flies every combination of turn times and angles;
`campaign monte-carlo N` flies N flights around one turn time and angle with
the boosters, the timing and the steering dispersed.

Flights are flown in-process (`fly_plan`, `fly_plans`) on threads, a flight
letting go of the GIL; with --program BIN every flight is a process of that
program in its own temporary folder with its own s1.dat
(`dialogue.run_session`), so the program's fixed file names never collide.
Both ways give the same outcomes, read as the report prints them.  Results
come back in flight order whatever the number of jobs, and every random
value is drawn before the first flight from one random.Random(seed), flight
by flight, so the same arguments and seed give the same CSV byte for byte.

With --scheduler ADDRESS the flights go to the workers of a Dask cluster
instead (`cluster`), which fly them in-process as here: the same rows,
byte for byte.

Dispersions (1-sigma, normal):

- thrust factor f: every record's thrust times f;
- burn-rate factor k: thrust times k on a time axis divided by k (a hot
  motor burns harder and shorter, the total impulse unchanged).  The
  program's kicks need records one second apart, so the scaled trace is
  sampled at whole seconds and scaled to the nominal impulse, see
  `scaled_records`;
- turn time and maximum angle of attack, added to the nominal values.

A draw outside what the program can fly (factors not above 0, a turn time
under 1 s, an angle outside (0, 90] degrees) is never clipped: each value
comes from the normal distribution restricted to its valid range, through
its inverse distribution function and one uniform number, the same as
drawing again until the value is valid.  The summary says how much of a
distribution the restriction leaves out.

Numbers reach the program exactly.  The program reads a real to extended
precision and then rounds it to a double, so a shortest decimal text could
round twice; profile values are written as the exact decimal value of their
double.  Turn times and angles are typed as their repr text, the text the
CSV holds, so a user typing the CSV's values by hand flies the same flight.
"""

import argparse
import bisect
import colorsys
import contextlib
import decimal
import hashlib
import math
import os
import random
import shutil
import statistics
import sys
import tempfile
import textwrap
import threading
from dataclasses import dataclass
from typing import Any, Iterator, Optional, Sequence

from . import html as ascent_html
from . import report as ascent_report
from .profile import TOKEN_MAX, check_profile
from . import cli, dialogue, engine, gnuplot, outputs, places, pool, startup

PROG = "campaign"
ToolError = cli.ToolError

MIN_TURN_TIME = 1.0       # [s] the program asks again below this
MAX_MAXA = 90.0           # [deg] guidance limit beyond a right angle is
#                           meaningless
MAX_FACTOR_SIGMA = 50.0   # [%] beyond this it is another motor, not a
#                           dispersion
MAX_FLIGHTS = 100_000     # every flight is queued up front
# On a cluster the queue holds chunks; what is left is about a kilobyte
# per flight on the client (its plan and its outcome, for the summary).
MAX_CLUSTER_FLIGHTS = 1_000_000

OUTCOMES = (
    # (attribute, label, decimals)
    ("perigee", "perigee (km)", 1),
    ("apogee", "apogee (km)", 1),
    ("average", "average (km)", 1),
    ("sc_m", "SC_M (kg)", 0),
    ("remaining", "propellant left (kg)", 0),
    ("max_q", "max q (Pa)", 1),
    ("max_accel", "max accel (m/s2)", 1),
)
# The summary fits a terminal of this many columns.
COLUMNS = 100

CSV_COLUMNS = (
    "flight", "thrust_factor", "burn_rate_factor", "turn_time_s", "maxa_deg",
    "perigee_km", "apogee_km", "average_km", "sc_m_kg",
    "remaining_propellant_kg", "max_q_pa", "max_accel_m_s2", "valid_orbit",
    "recommended_maxa_deg", "stop_code", "last_time_s", "last_altitude_m",
)


# ---- the thrust profile, as the program reads it --------------------------

def impulse(records):
    """Impulse of one booster, N s, as the program counts it: thrust linear
    between records, from 0 at t = 0 to the first record."""
    total = 0.0
    t0 = f0 = 0.0
    for t1, f1 in records:
        total += (f1 + f0) * 0.5 * (t1 - t0)
        t0, f0 = t1, f1
    return total


def _thrust_at(times, records, t):
    """The nominal trace at time t: linear between records, 0 after the
    last (the motor is taken as burnt out)."""
    i = bisect.bisect_left(times, t)
    if i == len(times):
        return 0.0 if t > times[-1] else records[-1][1]
    t1, f1 = records[i]
    if t == t1:
        return f1
    t0, f0 = records[i - 1] if i > 0 else (0.0, 0.0)
    return f0 + (f1 - f0) * (t - t0) / (t1 - t0)


def scaled_records(records, thrust_factor=1.0, burn_rate=1.0):
    """The records of a dispersed motor.

    Thrust factor alone: the same times, every thrust times the factor.
    Burn-rate factor k: the trace k * F(k * t), sampled at whole seconds
    (the kicks need one-second records) from 1 s to the later of the two
    traces' ends, then multiplied by one factor that gives it back the
    nominal impulse, as the program counts impulse.  Sampling a piecewise
    linear trace cuts its corners; the correction is a few parts in 10^5
    to 10^4 on the shipped traces for k within 10 %, spread evenly so the
    shape stays as sampled.
    """
    if burn_rate != 1.0:
        times = [t for t, _ in records]
        end = records[-1][0]
        last = max(math.ceil(end / burn_rate), math.ceil(end))
        sampled = [(float(s), burn_rate * _thrust_at(times, records,
                                                     burn_rate * s))
                   for s in range(1, last + 1)]
        got = impulse(sampled)
        keep = impulse(records) / got if got else 1.0
        records = [(t, f * keep) for t, f in sampled]
    if thrust_factor != 1.0:
        records = [(t, f * thrust_factor) for t, f in records]
    return records


def exact_text(x):
    """The exact decimal value of a double, which the program reads back as
    that double (no second rounding can move it)."""
    if x == int(x) and abs(x) < 2 ** 53:
        return str(int(x))
    p, q = x.as_integer_ratio()
    s = q.bit_length() - 1          # q = 2**s: p/q = p * 5**s / 10**s
    digits = str(abs(p) * 5 ** s).rjust(s + 1, "0")
    text = ("-" if p < 0 else "") + digits[:-s] + "." + digits[-s:]
    return text if len(text) <= TOKEN_MAX else repr(x)


def profile_bytes(records):
    return "".join(f"{exact_text(t)} {exact_text(f)}\n"
                   for t, f in records).encode("ascii")


# ---- flights -------------------------------------------------------------------

@dataclass
class FlightPlan:
    number: int
    thrust_factor: float
    burn_rate: float
    turn_time: float
    maxa: float

    def answers(self):
        """Turn time and angle as typed: the CSV's text."""
        return repr(self.turn_time), repr(self.maxa)


@dataclass
class Dispersion:
    """One dispersed value: nominal, 1-sigma and the valid range."""
    name: str
    nominal: float
    sigma: float
    low: Optional[float] = None      # exclusive when low_open
    high: Optional[float] = None     # inclusive
    low_open: bool = False

    def __post_init__(self):
        self.a = self.b = None
        if self.sigma > 0:
            dist = statistics.NormalDist(self.nominal, self.sigma)
            self.dist = dist
            self.a = dist.cdf(self.low) if self.low is not None else 0.0
            self.b = dist.cdf(self.high) if self.high is not None else 1.0

    @property
    def left_out(self):
        """Share of the normal distribution outside the valid range."""
        return 0.0 if self.a is None else 1.0 - (self.b - self.a)

    def draw(self, rng):
        # One uniform number per value whatever the sigma, so that a
        # dispersion switched on or off leaves the others' draws alone.
        u = (rng.getrandbits(53) + 0.5) / 2 ** 53
        if self.a is None:
            return self.nominal
        p = self.a + u * (self.b - self.a)
        p = min(max(p, math.ulp(0.0)), 1.0 - 2 ** -53)
        x = self.dist.inv_cdf(p)
        if self.low is not None and (x < self.low or
                                     (self.low_open and x == self.low)):
            x = math.nextafter(self.low, math.inf)
        if self.high is not None and x > self.high:
            x = self.high
        return x


def dispersions(args):
    return [
        Dispersion("thrust factor", 1.0, args.thrust_sigma / 100, 0.0,
                   low_open=True),
        Dispersion("burn-rate factor", 1.0, args.burn_rate_sigma / 100, 0.0,
                   low_open=True),
        Dispersion("turn time", args.turn_time, args.turn_time_sigma,
                   MIN_TURN_TIME),
        Dispersion("maxa", args.maxa, args.maxa_sigma, 0.0, MAX_MAXA,
                   low_open=True),
    ]


def sample_flights(n, disps, seed):
    """The campaign's flights, every value drawn up front in flight order."""
    rng = random.Random(seed)
    plans = []
    for number in range(1, n + 1):
        values = [d.draw(rng) for d in disps]
        plans.append(FlightPlan(number, *values))
    return plans


def grid_values(start, stop, step):
    """FROM, FROM + STEP, ... up to TO, in decimal so that 0.1 steps land
    on the values as typed."""
    first, last, inc = (decimal.Decimal(x) for x in (start, stop, step))
    count = int((last - first) / inc) + 1
    if count > MAX_FLIGHTS:
        raise ToolError(f"the range {start} to {stop} by {step} has more "
                        f"than {MAX_FLIGHTS} values")
    return [float(first + i * inc) for i in range(count)]


def grid_flights(turn_times, angles):
    plans = []
    for t in turn_times:
        for a in angles:
            plans.append(FlightPlan(len(plans) + 1, 1.0, 1.0, t, a))
    return plans


@dataclass
class Outcome(ascent_report.Reading):
    """A campaign flight: its plan, what it gave, whether its orbit counts
    as valid and the run-time error that stopped it (0: none)."""
    plan: FlightPlan
    valid: bool = False
    stop_code: int = 0

    @property
    def failed(self):
        return self.stop_code != 0 or not self.complete

    def row(self):
        s = self.plan
        stopped = self.stop_code != 0
        return [s.number, s.thrust_factor, s.burn_rate, s.turn_time, s.maxa,
                self.perigee, self.apogee, self.average, self.sc_m,
                self.remaining, self.max_q, self.max_accel, self.valid,
                self.recommended, self.stop_code,
                self.last_time if stopped else None,
                self.last_altitude if stopped else None]


def outcome_of(plan: FlightPlan, read: ascent_report.Reading, stop_code: int,
               min_perigee: float) -> Outcome:
    """A flight's outcome from what its report says and its stop."""
    out = Outcome(plan, stop_code=stop_code, **vars(read))
    out.valid = (read.complete and read.perigee is not None
                 and read.perigee >= min_perigee)
    if out.stop_code != 0:
        out.complete = out.valid = False
    return out


def read_outcome(plan: FlightPlan, result: dialogue.SessionResult,
                 min_perigee: float) -> Outcome:
    """What a flight's report and exit say, flown by the program."""
    flights = result.flights
    read = ascent_report.reading(flights[-1] if flights else None)
    # The run-time error code, or -N for a program killed by signal N.
    code = (result.error_code or result.exit_code) if result.exit_code else 0
    return outcome_of(plan, read, code, min_perigee)


# ---- flights in-process ----------------------------------------------------

def fly_flight(plan: FlightPlan, nominal_path: str,
               records: Sequence[tuple[float, float]], min_perigee: float,
               nominal: Optional[bytes] = None
               ) -> tuple[Outcome, Optional[dict[str, bytes]]]:
    """Fly one flight in-process, as the program would fly it: the turn
    time and angle typed as the CSV's text, the nominal profile from the
    file of its very bytes, a dispersed one as records in memory, which
    the engine reads as the file of their exact values that the program
    would be given (`profile_bytes`).

    nominal: the nominal profile's bytes, to have the flight's files back
    as the program leaves them (report, plot files, const_n.pas, s1.dat
    and, for a stop, its standard error text), name -> bytes."""
    flight_engine = engine.load()
    dispersed = not (plan.thrust_factor == 1.0 and plan.burn_rate == 1.0)
    profile: Any = nominal_path
    if dispersed:
        profile = scaled_records(records, plan.thrust_factor, plan.burn_rate)
    turn_time, maxa = plan.answers()
    f = flight_engine.fly(turn_time, maxa, profile=profile)
    out = outcome_of(plan, engine.reading(f), engine.stop_code(f),
                     min_perigee)
    if nominal is None:
        return out, None
    files = dict(f.files)
    files[dialogue.REPORT_NAME] = f.report
    files[places.PROFILE_NAME] = (profile_bytes(profile) if dispersed
                                  else nominal)
    if f.stop is not None:
        files[dialogue.STDERR_NAME] = f.stop.message.encode("latin-1")
    return out, files


def write_flight(keep_in: str, files: dict[str, bytes]) -> str:
    """A new folder in keep_in holding a flight's files."""
    folder = tempfile.mkdtemp(prefix="ascent-run-", dir=keep_in)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


def fly_plan(plan: FlightPlan, nominal_path: str,
             records: Sequence[tuple[float, float]], min_perigee: float,
             keep_in: Optional[str] = None,
             nominal: bytes = b"") -> tuple[Outcome, Optional[str]]:
    """`fly_flight`; keep_in: a folder in which to write a folder of the
    flight as the program leaves it, given back with the outcome; nominal
    is then the nominal profile's bytes."""
    out, files = fly_flight(plan, nominal_path, records, min_perigee,
                            None if keep_in is None else nominal)
    if keep_in is None or files is None:
        return out, None
    return out, write_flight(keep_in, files)


@contextlib.contextmanager
def nominal_file(nominal: bytes) -> Iterator[str]:
    """A temporary file of the nominal profile's very bytes, which a flight
    reads as the program would."""
    with tempfile.TemporaryDirectory(prefix="ascent-campaign-") as tmp:
        path = os.path.join(tmp, places.PROFILE_NAME)
        with open(path, "wb") as f:
            f.write(nominal)
        yield path


def fly_plans(plans: Sequence[FlightPlan], nominal: bytes,
              min_perigee: float = ascent_report.MIN_PERIGEE_KM
              ) -> list[Outcome]:
    """Fly the plans in-process, one after another, and return their
    outcomes in the plans' order (`Outcome.row()` is the CSV row).  All it
    needs is in its arguments, which pickle: a worker of a cluster can fly
    a share of a campaign with it."""
    records = check_profile(nominal, "the nominal thrust profile")
    with nominal_file(nominal) as path:
        return [fly_plan(plan, path, records, min_perigee)[0]
                for plan in plans]


# ---- kept flights ----------------------------------------------------------------

class Keeper:
    """Keeps in DIR, one subfolder per flight, every flight that did not
    complete (a run-time error stop) and the `worst` completed flights of
    lowest perigee (the earlier flight on a tie).  Every flight runs in a
    staging folder inside DIR, so keeping it is a rename; a flight that can
    no longer be among the worst is removed at once."""

    def __init__(self, folder, worst, total):
        self.folder = folder
        self.worst = worst
        self.width = len(str(total))
        os.makedirs(folder, exist_ok=True)
        self.staging = tempfile.mkdtemp(prefix=".staging-", dir=folder)
        self.candidates = []   # (perigee, number, folder, answers), sorted
        self.kept = 0

    def take(self, outcome: Outcome, folder: Optional[str]) -> None:
        if folder is None:
            return
        answers = dialogue.session_input([outcome.plan.answers()])
        if outcome.failed:
            self._place(outcome.plan.number, folder, answers)
            return
        if self.worst <= 0:
            shutil.rmtree(folder, ignore_errors=True)
            return
        bisect.insort(self.candidates, (outcome.perigee, outcome.plan.number,
                                        folder, answers))
        while len(self.candidates) > self.worst:
            shutil.rmtree(self.candidates.pop()[2], ignore_errors=True)

    def _place(self, number, folder, answers):
        try:
            with open(os.path.join(folder, "answers.txt"), "wb") as f:
                f.write(answers)
            # A folder the user keeps, made like any of theirs, not the
            # private one the flight ran in.
            os.chmod(folder, outputs.FOLDER_MODE)
            os.replace(folder, os.path.join(
                self.folder, f"flight-{number:0{self.width}d}"))
        except OSError as e:
            raise ToolError(f"--keep {self.folder}: cannot keep flight "
                            f"{number}: {e.strerror}") from None
        self.kept += 1

    def finish(self):
        try:
            for _, number, folder, answers in self.candidates:
                self._place(number, folder, answers)
        finally:
            self.candidates = []
            shutil.rmtree(self.staging, ignore_errors=True)


def check_keep_folder(path):
    parent = os.path.dirname(os.path.abspath(path))
    if os.path.exists(path):
        if not os.path.isdir(path):
            raise ToolError(f"--keep {path}: not a folder")
        if os.listdir(path):
            raise ToolError(f"--keep {path}: the folder is not empty; "
                            f"choose a new or empty folder")
        where = path
    elif not os.path.isdir(parent):
        raise ToolError(f"--keep {path}: no folder {parent}")
    else:
        where = parent
    # Permissions or a read-only file system show only when a folder is
    # made there (held: a stop signal must not leave it behind).
    try:
        with cli.whole():
            os.rmdir(tempfile.mkdtemp(prefix=".ascent-", dir=where))
    except OSError as e:
        raise ToolError(f"--keep {path}: no folder can be made in {where} "
                        f"({e.strerror})") from None
    return path


# ---- summary -------------------------------------------------------------------

def percentile(ordered, p):
    """Linear interpolation between closest ranks: the k-th of n sorted
    values (k from 0) is the 100 k / (n - 1)th percentile."""
    h = (len(ordered) - 1) * p
    i = math.floor(h)
    if i + 1 >= len(ordered):
        return ordered[-1]
    return ordered[i] + (h - i) * (ordered[i + 1] - ordered[i])


STAT_HEADS = ("flights", "mean", "std dev", "min", "1%", "50%", "99%",
              "max")


def summary_lines(outcomes, total, min_perigee, disps=None, interrupted=False,
                  seed=None):
    n = len(outcomes)
    lines = []
    head = f"Flights: {n}"
    if interrupted:
        head += f" of {total} (interrupted)"
    if seed is not None:
        head += f", seed {seed}"
    lines.append(head)
    valid = sum(o.valid for o in outcomes)
    share = f" ({100 * valid / n:.1f} %)" if n else ""
    lines.append(f"Valid orbit (perigee at least {min_perigee:g} km): "
                 f"{valid} of {n}{share}")
    stops = {}
    for o in outcomes:
        if o.stop_code != 0:
            stops[o.stop_code] = stops.get(o.stop_code, 0) + 1
    if stops:
        codes = ", ".join(f"{c}: {k}" for c, k in sorted(stops.items()))
        lines.append(f"Stopped by a run-time error: {sum(stops.values())} "
                     f"(code: flights {codes})")
    for d in disps or ():
        if d.left_out >= 1e-6:
            lines.append(f"The {d.name} is drawn within its valid range "
                         f"({100 * d.left_out:.3g} % of its normal "
                         f"distribution left out)")
    label_w = max(len(label) for _, label, _ in OUTCOMES)
    count_w = 8
    value_w = (COLUMNS - label_w - count_w) // (len(STAT_HEADS) - 1)
    lines.append(f"{'':{label_w}}{STAT_HEADS[0]:>{count_w}}" +
                 "".join(f"{h:>{value_w}}" for h in STAT_HEADS[1:]))
    for attr, label, decimals in OUTCOMES:
        values = sorted(getattr(o, attr) for o in outcomes
                        if getattr(o, attr) is not None)
        row = f"{label:{label_w}}{len(values):{count_w}d}"
        if values:
            sd = statistics.stdev(values) if len(values) > 1 else 0.0
            stats = (statistics.fmean(values), sd, values[0],
                     percentile(values, 0.01), percentile(values, 0.5),
                     percentile(values, 0.99), values[-1])
            # At least one blank between values, however wide they are.
            row += "".join(" " + f"{v:.{decimals + 1}f}".rjust(value_w - 1)
                           for v in stats)
        lines.append(row)
    lines += textwrap.wrap(
        "Orbit values over the flights that completed; std dev with n - 1; "
        "percentiles interpolate linearly between the sorted values (the "
        "k-th of n is the 100 k/(n - 1) % point).", COLUMNS)
    return lines


def grid_lines(outcomes, turn_times, angles):
    """Perigee by turn time and angle: what a user scans for the margin."""
    by = {(o.plan.turn_time, o.plan.maxa): o for o in outcomes}
    w = max([9] + [len(repr(a)) + 1 for a in angles])
    lines = ["Perigee (km) by turn time (s) and maxa (deg); * valid orbit, "
             "E code: stopped by a run-time error",
             f"{'turn time':>9}" + "".join(f"{a!r:>{w}}" for a in angles)]
    for t in turn_times:
        cells = []
        for a in angles:
            o = by.get((t, a))
            if o is None:
                cell = ""
            elif o.stop_code:
                cell = f"E{o.stop_code}"
            elif o.perigee is None:
                cell = "-"
            else:
                cell = f"{o.perigee:.1f}" + ("*" if o.valid else " ")
            cells.append(f"{cell:>{w}}")
        lines.append(f"{t!r:>9}" + "".join(cells))
    return lines


# ---- pictures -------------------------------------------------------------------

def histogram(values):
    bins = max(5, min(40, round(1.5 * math.sqrt(len(values)))))
    lo, hi = min(values), max(values)
    if hi == lo:
        return [(lo, len(values))], 1.0
    width = (hi - lo) / bins
    counts = [0] * bins
    for v in values:
        counts[min(int((v - lo) / width), bins - 1)] += 1
    return [(lo + (i + 0.5) * width, c) for i, c in enumerate(counts)], width


def draw_png(outcomes, path, title, min_perigee, nominal=None, grid=None):
    """The campaign's picture: perigee against apogee beside histograms of
    perigee, apogee and SC_M, or beside a grid's perigee map; nominal:
    (perigee, apogee) of the flight without dispersion; grid: (turn times,
    angles) of a grid campaign."""
    if not any(o.perigee is not None for o in outcomes):
        raise ToolError(f"no flight completed; nothing to draw in {path}")
    exe = gnuplot.find_gnuplot()
    terms = gnuplot.gnuplot_terminals(exe)
    term = "pngcairo" if "pngcairo" in terms else "png"
    with tempfile.TemporaryDirectory(prefix="ascent-campaign-") as tmp:
        picture = os.path.join(tmp, "campaign.png")
        gnuplot.run_gnuplot(png_script(outcomes, picture, term, title,
                                   min_perigee, nominal, grid), exe)
        with open(picture, "rb") as f:
            data = f.read()
    outputs.write_output(path, data, PROG)


# Pixels of the pictures: two panels by two, or the map and the scatter.
PNG_SIZE = (1100, 820)
GRID_PNG_SIZE = (1300, 820)
CHAR_PX = 7.5        # width of a digit in the 10-point type of the pictures
CELL_CHAR_PX = 6.6   # and in the 9-point type of a map's values

STOPPED_GREY = "#d0d0d0"


def perigee_colour(outcome, floor):
    """A map cell's colour, as on the page: reds darkening below the floor,
    greens turning blue above it up to 200 km, grey for a flight that
    reached no orbit."""
    if outcome.stop_code or outcome.perigee is None:
        return STOPPED_GREY
    p = outcome.perigee
    if outcome.valid:
        s = min(1.0, max(0.0, (p - floor) / max(200.0 - floor, 1.0)))
        hls = ((120 + 80 * s) / 360, (80 - 30 * s) / 100, 0.55)
    else:
        s = min(1.0, max(0.0, (floor - p) / max(floor, 1.0)))
        hls = (8 / 360, (85 - 30 * s) / 100, 0.75)
    return "#" + "".join(f"{round(c * 255):02x}"
                         for c in colorsys.hls_to_rgb(*hls))


def cell_text(outcome):
    if outcome.stop_code:
        return f"E{outcome.stop_code}"
    return "-" if outcome.perigee is None else f"{outcome.perigee:.1f}"


def _thinned_tics(values, cell_px, label_px):
    """Tick labels at every k-th cell, k as small as keeps the labels of
    narrow cells from running together."""
    every = max(1, math.ceil((label_px + 12) / cell_px))
    return ", ".join(f"{gnuplot.gnuplot_string(f'{v:g}')} {i}"
                     for i, v in enumerate(values) if i % every == 0)


def _xtics(values, pixels):
    """`set xtics` with a step whose labels fit the panel's width, or
    gnuplot's own for a single value."""
    lo, hi = min(values), max(values)
    label_px = CHAR_PX * max(len(f"{v:.0f}") for v in (lo, hi)) + 4
    step = gnuplot.tick_step(lo, hi, pixels, label_px)
    return "set xtics autofreq" if step is None else f"set xtics {step!r}"


def _screen(px, total):
    return f"{px / total:.5f}"


def png_script(outcomes, picture, term, title, min_perigee, nominal=None,
               grid=None):
    """gnuplot commands of the campaign's picture."""
    done = [o for o in outcomes if o.perigee is not None]
    width, height = GRID_PNG_SIZE if grid else PNG_SIZE
    q = gnuplot.gnuplot_string
    s = [f"set terminal {term} size {width},{height} noenhanced "
         f"font 'Sans,10'",
         f"set output {q(picture)}",
         f"set multiplot{'' if grid else ' layout 2,2'} title "
         f"{q(title + _stopped_note(outcomes, grid is not None))}",
         "set grid", "set key off", "set style fill solid 0.6"]
    if grid:
        s += _map_commands(outcomes, grid, min_perigee, width, height)
        # The scatter beside the map, at the map's height.
        s += [f"set lmargin at screen {_screen(870, width)}",
              f"set rmargin at screen {_screen(width - 30, width)}",
              f"set tmargin at screen {_screen(height - 60, height)}",
              f"set bmargin at screen {_screen(100, height)}"]
        scatter_px = width - 30 - 870
    else:
        s += _histogram_commands(done, min_perigee)
        scatter_px = width / 2 - 110
    s += _scatter_commands(done, min_perigee, nominal, scatter_px,
                           titled=bool(grid))
    s += ["unset multiplot", "set output"]
    return "\n".join(s) + "\n"


def _histogram_commands(done, min_perigee):
    s = []
    # A spacecraft mass means something only where the orbit is one;
    # in tonnes, so that the axis labels do not run into each other.
    valid = [o for o in done if o.valid]
    for attr, name, flights, scale in (
            ("perigee", "perigee (km)", done, 1),
            ("apogee", "apogee (km)", done, 1),
            ("sc_m", "SC_M, valid orbits only (t)", valid, 1000)):
        if not flights:
            s.append("set multiplot next")  # keeps the panels in place
            continue
        values = [getattr(o, attr) / scale for o in flights]
        bars, width = histogram(values)
        if attr == "perigee":
            s.append(f"set arrow 1 from {min_perigee!r}, graph 0 to "
                     f"{min_perigee!r}, graph 1 front nohead dt 2 lc rgb "
                     f"'#cc3311'")
        else:
            s.append("unset arrow 1")
        s += [f"set xlabel {gnuplot.gnuplot_string(name)}",
              _xtics(values + [min_perigee] * (attr == "perigee"),
                     PNG_SIZE[0] / 2 - 110),
              "set ylabel 'flights'", "set yrange [0:*]",
              f"set boxwidth {width!r}",
              "plot '-' using 1:2 with boxes lc rgb '#4477aa'"]
        s += [f"{x!r} {c}" for x, c in bars] + ["e"]
    s += ["unset arrow 1", "set xtics autofreq"]
    return s


def _map_commands(outcomes, grid, min_perigee, width, height):
    """A grid's perigee by turn time (rows, the first at the top as in the
    printed table) and angle (columns), each cell coloured as on the page
    and, where it is wide enough, with its value."""
    times, angles = grid
    by = {(o.plan.turn_time, o.plan.maxa): o for o in outcomes}
    left, right, top, bottom = 90, 790, 60, 100
    cell_w = (right - left) / len(angles)
    cell_h = (height - top - bottom) / len(times)
    cells = [(i, j, by[(t, a)]) for j, t in enumerate(times)
             for i, a in enumerate(angles) if (t, a) in by]
    text_px = CELL_CHAR_PX * max(len(cell_text(o)) for _, _, o in cells)
    with_values = cell_w >= text_px + 6 and cell_h >= 14
    angle_px = CHAR_PX * max(len(f"{a:g}") for a in angles)
    q = gnuplot.gnuplot_string
    floor = f"{min_perigee:g} km"
    s = [f"set lmargin at screen {_screen(left, width)}",
         f"set rmargin at screen {_screen(right, width)}",
         f"set tmargin at screen {_screen(height - top, height)}",
         f"set bmargin at screen {_screen(bottom, height)}",
         "set title 'Perigee (km) by turn time and maxa'",
         "set xlabel 'maxa (deg)'", "set ylabel 'turn time (s)'",
         f"set xrange [-0.5:{len(angles) - 0.5}]",
         f"set yrange [{len(times) - 0.5}:-0.5]",
         f"set xtics ({_thinned_tics(angles, cell_w, angle_px)}) scale 0",
         f"set ytics ({_thinned_tics(times, cell_h, 4)}) scale 0",
         "unset grid", "set border lc rgb '#444444'",
         "set key below center horizontal Left reverse samplen 1.5 "
         "maxrows 1 width 2",
         # White lines part the cells until they would hide small ones.
         "set style fill solid 1.0 " + ("border lc rgb '#ffffff'"
                                        if min(cell_w, cell_h) >= 10
                                        else "noborder")]
    plots = ["'-' using 1:2:(0.5):(0.5):3 with boxxyerror lc rgb variable "
             "notitle"]
    if with_values:
        plots.append("'-' using 1:2:3 with labels font ',9' notitle")
    plots += [f"keyentry with boxes lc rgb '{c}' title {q(t)}" for c, t in (
        (perigee_colour(_Cell(min_perigee + 40, True), min_perigee),
         f"valid orbit (perigee at least {floor})"),
        (perigee_colour(_Cell(min_perigee / 2, False), min_perigee),
         "no valid orbit"),
        (STOPPED_GREY, "stopped (E: run-time error code)"))]
    s.append("plot " + ", ".join(plots))
    s += [f"{i} {j} {int(perigee_colour(o, min_perigee)[1:], 16)}"
          for i, j, o in cells] + ["e"]
    if with_values:
        s += [f"{i} {j} {cell_text(o)}" for i, j, o in cells] + ["e"]
    s += ["set title", "set grid", "set key off", "set xtics autofreq",
          "set ytics autofreq", "set autoscale", "set style fill solid 0.6",
          "set tics scale default"]
    return s


@dataclass
class _Cell:
    """Enough of an outcome to colour a legend's sample."""
    perigee: float
    valid: bool
    stop_code: int = 0


def _scatter_commands(done, min_perigee, nominal, pixels, titled=False):
    """Perigee against apogee; the valid orbits lie above the dashed
    line."""
    q = gnuplot.gnuplot_string
    apogees = [o.apogee for o in done] + ([nominal[1]] if nominal else [])
    s = ["unset arrow 1", "set autoscale",
         f"set arrow 2 from graph 0, first {min_perigee!r} to graph 1, "
         f"first {min_perigee!r} nohead dt 2 lc rgb '#cc3311'",
         "set key inside bottom right opaque box",
         _xtics(apogees, pixels),
         "set title 'Perigee against apogee'" if titled else "",
         "set xlabel 'apogee (km)'", "set ylabel 'perigee (km)'"]
    groups = [("valid orbit", "#2a8a3a", [o for o in done if o.valid]),
              ("no valid orbit", "#c0392b",
               [o for o in done if not o.valid])]
    # The floor is named in the key: a label on the line would hide the
    # points near it, the nominal flight's among them.
    curves = [f"keyentry with lines dt 2 lc rgb '#cc3311' "
              f"title {q(f'{min_perigee:g} km floor')}"]
    curves += [f"'-' using 1:2 with points pt 7 ps 0.6 lc rgb '{c}' "
               f"title {q(f'{name} ({len(g)})')}"
               for name, c, g in groups if g]
    if nominal is not None:
        curves.append("'-' using 1:2 with points pt 12 ps 2.2 lw 2 "
                      "lc rgb '#000000' title 'nominal flight'")
    s.append("plot " + ", ".join(curves))
    for _, _, g in groups:
        if g:
            s += [f"{o.apogee!r} {o.perigee!r}" for o in g] + ["e"]
    if nominal is not None:
        s += [f"{nominal[1]!r} {nominal[0]!r}", "e"]
    return [c for c in s if c]


def _stopped_note(outcomes, grid=False):
    stopped = sum(1 for o in outcomes if o.perigee is None)
    if not stopped:
        return ""
    where = "grey in the map, not in the scatter" if grid else "not drawn"
    return (f" ({stopped} flight{'s' * (stopped != 1)} without an orbit, "
            f"stopped, {where})")


def fly_nominal(program: Optional[str], nominal: bytes,
                args: argparse.Namespace) -> Optional[tuple[float, float]]:
    """(perigee, apogee) of the flight without dispersion, or None."""
    plan = FlightPlan(0, 1.0, 1.0, args.turn_time, args.maxa)
    if program is None:
        [out] = fly_plans([plan], nominal, args.min_perigee)
    else:
        result = dialogue.run_session(program, [plan.answers()],
                                      profile_bytes=nominal)
        out = read_outcome(plan, result, args.min_perigee)
    if out.perigee is None or out.apogee is None:
        return None
    return out.perigee, out.apogee


def write_page(args, outcomes, summary, nominal, interrupted=False):
    """The campaign's page; after Ctrl-C, of the finished flights."""
    grid = (args.times, args.angles) if args.command == "grid" else None
    data = ascent_html.campaign_page(
        _title(args, len(outcomes) if interrupted else None), CSV_COLUMNS,
        [o.row() for o in outcomes], outcomes,
        args.min_perigee, histogram, summary, nominal, grid)
    ascent_html.write_page(args.html, "campaign", data["title"], data, PROG)
    print(f"Page written to {args.html}")


# ---- arguments ------------------------------------------------------------------

def _sigma(limit=None):
    return cli.float_range(0.0, limit)


def parse_args(argv):
    common = argparse.ArgumentParser(add_help=False, allow_abbrev=False)
    common.add_argument("--program", metavar="BIN",
                        help="fly this program, a process per flight, "
                        "instead of in-process, to compare builds (the "
                        f"build's is {places.default_program()})")
    common.add_argument("--profile", default=places.default_profile(),
                        help="the nominal booster thrust profile "
                        "(default: %(default)s)")
    common.add_argument("--jobs", type=cli.positive_int,
                        default=pool.default_jobs(),
                        help="flights at once (default: the number of "
                        "cores, %(default)s)")
    common.add_argument("--scheduler", metavar="ADDRESS",
                        help="fly on the Dask cluster of this scheduler "
                        "(tcp://HOST:PORT), whose workers have the same "
                        "build of the ascent package; a campaign outlives "
                        "the loss of any worker, the last one too, if one "
                        "joins within 60 s; needs Dask's distributed")
    common.add_argument("--min-perigee",
                        type=cli.float_range(0.0, low_open=True),
                        default=ascent_report.MIN_PERIGEE_KM, metavar="KM",
                        help="lowest perigee of a valid orbit "
                        "(default %(default)s km)")
    common.add_argument("--csv", metavar="FILE",
                        help="one row per flight, in flight order")
    common.add_argument("--png", metavar="FILE",
                        help="perigee against apogee, beside histograms "
                        "of perigee, apogee and SC_M or, for a grid, a map "
                        "of perigee by turn time and angle")
    common.add_argument("--html", metavar="FILE",
                        help="an interactive page: the histograms, perigee "
                        "against apogee with every flight's row, and a "
                        "grid's perigee map")
    common.add_argument("--keep", metavar="DIR",
                        help="keep the report, plot files and s1.dat of the "
                        "worst flights and of every stopped flight here")
    common.add_argument("--keep-worst", type=int, metavar="K",
                        help="with --keep: how many flights of lowest "
                        "perigee to keep (default 1)")
    parser = cli.Parser(prog=PROG, allow_abbrev=False, description=(
        "Fly many flights of the ascent program in parallel: a grid of "
        "turn times and angles, or a Monte Carlo campaign with dispersed "
        "boosters, timing and steering."))
    sub = parser.add_subparsers(dest="command", required=True,
                                parser_class=cli.Parser)
    grid = sub.add_parser("grid", parents=[common], allow_abbrev=False,
                          help="every combination of turn times and angles",
                          description="One flight for every combination of "
                          "turn times and maximum angles of attack.")
    grid.add_argument("--turn-times", nargs=3, required=True,
                      metavar=("FROM", "TO", "STEP"),
                      help="turn times, s (at least 1)")
    grid.add_argument("--maxa", nargs=3, required=True,
                      metavar=("FROM", "TO", "STEP"),
                      help="maximum angles of attack, deg (above 0, at "
                      "most 90)")
    mc = sub.add_parser("monte-carlo", parents=[common], allow_abbrev=False,
                        help="N flights with dispersions",
                        description="N flights around one turn time and "
                        "angle, each with its own draw of the dispersions "
                        "(1-sigma values of normal distributions, "
                        "default 0).")
    mc.add_argument("flights", type=cli.positive_int, metavar="N",
                    help="number of flights")
    mc.add_argument("--turn-time", required=True,
                    type=cli.float_range(MIN_TURN_TIME),
                    help="nominal turn time, s")
    mc.add_argument("--maxa", required=True,
                    type=cli.float_range(0.0, MAX_MAXA, low_open=True),
                    help="nominal maximum angle of attack, deg")
    mc.add_argument("--seed", type=int,
                    help="seed of the random draws (default: a new one, "
                    "printed and written to the CSV)")
    mc.add_argument("--thrust-sigma", type=_sigma(MAX_FACTOR_SIGMA),
                    default=0.0, metavar="PCT",
                    help="booster thrust, %% (at most 50)")
    mc.add_argument("--burn-rate-sigma", type=_sigma(MAX_FACTOR_SIGMA),
                    default=0.0, metavar="PCT",
                    help="booster burn rate, %%: thrust times k, time axis "
                    "divided by k (at most 50)")
    mc.add_argument("--turn-time-sigma", type=_sigma(), default=0.0,
                    metavar="S", help="turn time, s")
    mc.add_argument("--maxa-sigma", type=_sigma(), default=0.0,
                    metavar="DEG", help="maximum angle of attack, deg")
    args = parser.parse_args(argv)
    limit = MAX_FLIGHTS if args.scheduler is None else MAX_CLUSTER_FLIGHTS
    if args.command == "monte-carlo" and args.flights > limit:
        raise ToolError(f"at most {limit} flights per campaign" +
                        (" (--scheduler: at most "
                         f"{MAX_CLUSTER_FLIGHTS})" * (limit == MAX_FLIGHTS)))
    if args.command == "grid":
        args.times = _range_arg("--turn-times", args.turn_times,
                                cli.float_range(MIN_TURN_TIME))
        args.angles = _range_arg("--maxa", args.maxa,
                                 cli.float_range(0.0, MAX_MAXA,
                                                 low_open=True))
        if len(args.times) * len(args.angles) > limit:
            raise ToolError(f"the grid has more than {limit} flights")
    if args.scheduler is not None:
        if any(a == "--jobs" or a.startswith("--jobs=")
               for a in (sys.argv[1:] if argv is None else argv)):
            raise ToolError("--jobs and --scheduler: on a cluster the "
                            "workers' threads fly the flights")
        if args.program is not None:
            raise ToolError("--program and --scheduler: the workers fly "
                            "in-process with their ascent package")
    if args.keep_worst is not None:
        if args.keep is None:
            raise ToolError("--keep-worst needs --keep DIR")
        if args.keep_worst < 0:
            raise ToolError(f"--keep-worst: {args.keep_worst} must be at "
                            f"least 0")
    elif args.keep is not None:
        args.keep_worst = 1
    if args.png is not None and \
            os.path.splitext(args.png)[1].lower() != ".png":
        raise ToolError(f"--png {args.png}: the picture is a PNG file; "
                        f"name it *.png")
    return args


def _range_arg(name, texts, check):
    values = []
    for text in texts:
        try:
            values.append(cli.finite_float(text))
        except argparse.ArgumentTypeError as e:
            raise ToolError(f"{name}: {e}") from None
    start, stop, step = values
    if not step > 0:
        raise ToolError(f"{name}: STEP must be above 0, not {texts[2]}")
    if start > stop:
        raise ToolError(f"{name}: FROM {texts[0]} is above TO {texts[1]}")
    for text in texts[:2]:
        try:
            check(text)
        except argparse.ArgumentTypeError as e:
            raise ToolError(f"{name}: {e}") from None
    return grid_values(*texts)


def campaign_command(args):
    """The arguments that decide the results, for the CSV's first line:
    the same whatever --jobs or where the outputs go."""
    if args.command == "grid":
        words = ["grid", "--turn-times", *args.turn_times,
                 "--maxa", *args.maxa]
    else:
        words = ["monte-carlo", str(args.flights),
                 "--turn-time", repr(args.turn_time),
                 "--maxa", repr(args.maxa), "--seed", str(args.seed),
                 "--thrust-sigma", repr(args.thrust_sigma),
                 "--burn-rate-sigma", repr(args.burn_rate_sigma),
                 "--turn-time-sigma", repr(args.turn_time_sigma),
                 "--maxa-sigma", repr(args.maxa_sigma)]
    return words + ["--min-perigee", repr(args.min_perigee),
                    "--profile", args.profile] + \
        (["--program", args.program] if args.program is not None else [])


# ---- the campaign ---------------------------------------------------------------

def main(argv=None):
    args = parse_args(argv)
    start = startup.check_before_flights(args)
    program, nominal_bytes, records = (start.program, start.profile,
                                       start.records)
    if args.keep is not None:
        check_keep_folder(args.keep)
    cluster = None
    progress = pool.ProgressLine("flights")
    if args.scheduler is not None:
        # Dask only for a campaign that asks for it: its import alone takes
        # a second or more.
        from . import cluster as dask_cluster
        cluster = dask_cluster.Cluster(args.scheduler, progress)
    disps = None
    if args.command == "grid":
        plans = grid_flights(args.times, args.angles)
    else:
        if args.seed is None:
            args.seed = random.SystemRandom().randrange(2 ** 32)
        disps = dispersions(args)
        plans = sample_flights(args.flights, disps, args.seed)
    sha = hashlib.sha256(nominal_bytes).hexdigest()
    items = {"profile_sha256": sha}
    if args.command != "grid":
        items = {"seed": args.seed, **items}
    # Made with the CSV file below, where they are sure to be removed.
    keeper: Optional[Keeper] = None
    scratch: Optional[str] = None
    workers = threading.local()

    def fly_program(plan: FlightPlan) -> tuple[Outcome, Optional[str]]:
        assert program is not None
        if plan.thrust_factor == 1.0 and plan.burn_rate == 1.0:
            data = nominal_bytes
        else:
            data = profile_bytes(scaled_records(records, plan.thrust_factor,
                                                plan.burn_rate))
        if keeper is not None:
            try:
                result = dialogue.run_session(program, [plan.answers()],
                                              profile_bytes=data, keep=True,
                                              tmp_root=keeper.staging)
            except OSError as e:
                raise ToolError(f"--keep {args.keep}: cannot fly flight "
                                f"{plan.number} there: {e.strerror}") \
                    from None
        else:
            if not hasattr(workers, "folder"):
                workers.folder = tempfile.mkdtemp(dir=scratch)
            result = dialogue.run_session(program, [plan.answers()],
                                          profile_bytes=data,
                                          folder=workers.folder)
        # The program writes its report header before anything can stop
        # it; without one, this is not a flight to count but the wrong
        # program, or one that could not run.
        if not result.report and result.error_code is None:
            raise cli.ToolError(f"{program} wrote no report (exit code "
                                f"{result.exit_code}): is it the ascent "
                                f"program?")
        return read_outcome(plan, result, args.min_perigee), result.folder

    nominal_path = ""  # in-process: the nominal profile's file, made below

    def fly_here(plan: FlightPlan) -> tuple[Outcome, Optional[str]]:
        if pool.stopping():
            raise pool.Stopped()
        if keeper is None:
            return fly_plan(plan, nominal_path, records, args.min_perigee)
        try:
            return fly_plan(plan, nominal_path, records, args.min_perigee,
                            keeper.staging, nominal_bytes)
        except OSError as e:
            raise ToolError(f"--keep {args.keep}: cannot keep flight "
                            f"{plan.number} there: {e.strerror}") from None

    fly = fly_program if program is not None else fly_here
    runner = pool.Pool(args.jobs, progress=progress,
                       failed=lambda r: r[0].stop_code != 0,
                       inline=program is None)

    def flown_all():
        if cluster is None:
            return runner.run(fly, plans)
        return cluster.run(dask_cluster.FlightContext(
            nominal_bytes, args.min_perigee,
            keeper.worst if keeper else None), plans,
            keeper.staging if keeper else None)

    outcomes = []
    csv_out = None
    interrupted = False

    def take(flown: tuple[Outcome, Optional[str]]) -> None:
        out, folder = flown
        outcomes.append(out)
        if csv_out is not None:
            csv_out.row(out.row())
        if keeper is not None:
            keeper.take(out, folder)

    try:
        # Held, so that a stop signal cannot come between the making of a
        # temporary file or folder and its removal below.
        with cli.whole():
            if args.keep is not None:
                keeper = Keeper(args.keep, args.keep_worst, len(plans))
            else:
                # Without kept flights every worker flies in one folder
                # of its own.
                scratch = tempfile.mkdtemp(prefix="ascent-campaign-")
            if program is None:
                # The nominal profile's very bytes, as the program would
                # read them.
                nominal_path = os.path.join(
                    scratch if keeper is None else keeper.staging,
                    places.PROFILE_NAME)
                with open(nominal_path, "wb") as f:
                    f.write(nominal_bytes)
            if args.csv is not None:
                csv_out = outputs.CsvOutput(args.csv, PROG,
                                            campaign_command(args),
                                            CSV_COLUMNS, **items)
        try:
            for _, flown in flown_all():
                # A flight is recorded whole (its CSV row, its outcome, its
                # kept folder) before a stop signal is let through.
                with cli.whole():
                    take(flown)
        except KeyboardInterrupt:
            # Any further stop signal is ignored from here on (see cli), so
            # that nothing cuts the keeping and the picture short.
            interrupted = True
            for _, flown in (cluster or runner).stop():
                take(flown)
    finally:
        # A stop signal now waits until the rows and the kept flights are
        # in place and nothing temporary is left; each step is taken even
        # when one before it fails.
        with cli.whole(), contextlib.ExitStack() as steps:
            if cluster is not None:
                steps.callback(cluster.close)
            if scratch is not None:
                steps.callback(shutil.rmtree, scratch, ignore_errors=True)
            if keeper is not None:
                steps.callback(keeper.finish)
            if csv_out is not None:
                steps.callback(csv_out.close)
            progress.clear()
    lines = summary_lines(outcomes, len(plans), args.min_perigee, disps,
                          interrupted, getattr(args, "seed", None))
    if args.command == "grid":
        lines += [""] + grid_lines(outcomes, args.times, args.angles)
    print("\n".join(lines))
    if args.csv is not None:
        print(f"CSV written to {args.csv}")
    if keeper is not None:
        print(f"Kept {keeper.kept} flight{'s' * (keeper.kept != 1)} in "
              f"{args.keep}")
    # The nominal flight marked in the pictures: flown once more, unless
    # Ctrl-C asked to stop flying.
    nominal = None
    if (args.png or args.html) and args.command != "grid" and not interrupted:
        nominal = fly_nominal(program, nominal_bytes, args)
    if args.html is not None:
        write_page(args, outcomes, lines, nominal, interrupted)
    # After Ctrl-C too, with the finished flights.
    if args.png is not None:
        if interrupted and not any(o.perigee is not None for o in outcomes):
            print(f"No flight completed: {args.png} not written")
        else:
            grid = (args.times, args.angles) if args.command == "grid" \
                else None
            draw_png(outcomes, args.png,
                     _title(args, len(outcomes) if interrupted else None),
                     args.min_perigee,
                     nominal, grid)
            print(f"Plot written to {args.png}")
    if interrupted:
        sys.stdout.flush()
        raise KeyboardInterrupt
    return 0


def _title(args, flown=None):
    """The pictures' title; flown: the number of flights finished before
    Ctrl-C, named so that a picture of a part never claims the whole."""
    if args.command == "grid":
        part = "" if flown is None else \
            f" ({flown} of {len(args.times) * len(args.angles)} flights, " \
            "interrupted)"
        return f"Grid{part}: turn times {' '.join(args.turn_times)}, maxa " \
               f"{' '.join(args.maxa)}"
    count = f"{args.flights} flights" if flown is None else \
        f"{flown} of {args.flights} flights (interrupted)"
    return (f"Monte Carlo: {count}, turn time "
            f"{args.turn_time:g} s, maxa {args.maxa:g} deg, seed {args.seed}")


def entry(argv=None):
    cli.tool_main(PROG, main, argv)


if __name__ == "__main__":
    entry()
