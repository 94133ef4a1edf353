"""Tuning assistant for the ascent program.

Does what the engineer does by hand: fly a turn time, type the recommended
maximum angle of attack back in, fly again, until the average orbit altitude
reads 200 km; then compare the spacecraft mass across turn times.

A result counts only when the orbit is one: the average altitude within the
tolerance of 200 km *and* a perigee of at least --min-perigee.  An average
of 200 km with the perigee inside the Earth is a ballistic arc, not a
converged angle.

The search for one turn time, all in one program process where it can (the
program's own recommendation is a secant step over the flights before it
with the same turn time):

1. Follow the program's recommendation while every flight so far lies on
   the same side of 200 km.
2. As soon as two flights bracket 200 km (one below or stopped by a
   run-time error, one above), stay inside the bracket: a secant step,
   replaced by bisection when it would land outside the three quarters of
   the bracket next to the end closer to 200 km, or when two steps have
   not halved the bracket.  This cannot
   wander off, and the bracket shrinks at least by half every three
   flights.
3. When no bracket is left to refine (the recommendation is of no use, or
   the only crossing found has too low a perigee), fly a fixed grid of
   angles over 0 to 90 degrees, coarse first, and refine every crossing it
   reveals, the one with the highest perigee at its ends first.

The answer for a turn time depends only on the turn time, the first angle,
the tolerances and the profile, never on other turn times, so a sweep gives
at every turn time what `tune` alone gives, whatever --jobs.

Flights are flown in-process by default, one session of the engine per
turn time as one program process would fly them (EnginePilot); with
--program BIN the program is driven over pipes in console mode (empty
report file name), see dialogue.Conversation (Pilot).  Both give the same
flights and the same CSV rows.  A sweep flies its turn times in parallel
through pool.Pool, each in its own session or program process.
"""

import argparse
import hashlib
import math
import os
import re
import sys
import tempfile
import textwrap
import contextlib
from typing import Any, Callable, Iterator, NoReturn, Optional, Sequence

from . import html as ascent_html
from . import report as ascent_report
from . import cli, dialogue, engine, gnuplot, outputs, places, pool, startup

DEFAULT_PROFILE = places.default_profile()

TOOL = "tune"
TARGET_KM = 200.0
DEFAULT_MAXA = 20.0
DEFAULT_TOL = 0.05
# A flight takes a few hundredths of a second; this leaves room for the
# grid and for refining two or three crossings after a useless one.
DEFAULT_MAX_FLIGHTS = 60
# The guidance limit is meaningless beyond a right angle.
MAXA_LIMIT = 90.0
# Angles are typed with the four decimals the summary prints, so every
# angle shown can be typed back for the very same flight.
ANGLE_DECIMALS = 4
ANGLE_QUANTUM = 10.0 ** -ANGLE_DECIMALS
# The grid halves its spacing this many times: 90 / 2**4 = 5.625 degrees.
GRID_LEVELS = 4
# Averages are printed to 0.1 km; a comparison with the tolerance must not
# fail on the binary representation of a printed value.
KM_SLACK = 1e-9

ToolError = cli.ToolError


def round_angle(degrees):
    return round(degrees, ANGLE_DECIMALS)


def fmt_angle(degrees):
    return f"{degrees:.{ANGLE_DECIMALS}f}"


def fmt_time(turn_time):
    return f"{turn_time:g}"


def plural(n, word):
    return f"{n} {word}{'s' * (n != 1)}"


class Flight:
    """One flight: the answers given and what its report says."""

    def __init__(self, turn_time: float, maxa: float,
                 restarted: bool) -> None:
        self.turn_time = turn_time
        self.maxa = maxa            # degrees, as typed (four decimals)
        self.restarted = restarted  # first flight of a fresh session
        self.number = 0             # within its turn time, from 1
        self.code = 0               # run-time error code, -N for signal N
        self.asked_angle = False    # the flight got as far as the angle
        self.read = ascent_report.Reading()

    @property
    def in_orbit(self) -> bool:
        """Reached the summary (not necessarily a usable orbit)."""
        return self.code == 0 and self.read.complete

    def valid(self, min_perigee: float) -> bool:
        return self.in_orbit and self.read.perigee is not None and \
            self.read.perigee >= min_perigee

    def _summary(self, name: str) -> Optional[float]:
        return getattr(self.read, name) if self.in_orbit else None

    perigee = property(lambda self: self._summary("perigee"))
    apogee = property(lambda self: self._summary("apogee"))
    average = property(lambda self: self._summary("average"))
    sc_m = property(lambda self: self._summary("sc_m"))
    remaining_propellant = property(lambda self: self._summary("remaining"))
    recommended = property(lambda self: self._summary("recommended"))

    @property
    def max_q(self) -> Optional[float]:
        """Largest dynamic pressure of this flight alone, Pa."""
        return self.read.max_q

    @property
    def max_a(self) -> Optional[float]:
        """Largest thrust acceleration of this flight alone, m/s^2."""
        return self.read.max_accel

    @property
    def last_time(self) -> Optional[float]:
        return self.read.last_time

    @property
    def last_altitude(self) -> Optional[int]:
        return self.read.last_altitude

    def failure(self) -> str:
        """Plain words for a flight that did not reach its summary."""
        if self.code > 0:
            what = f"stopped with run-time error {self.code}"
        elif self.code < 0:
            what = f"was killed by signal {-self.code}"
        else:
            what = "ended without a summary"
        where = ""
        if self.last_time is not None and self.last_altitude is not None:
            where = (f" at {self.last_time:.2f} s, altitude "
                     f"{self.last_altitude:.0f} m")
        return f"the flight {what}{where}"


class Session(dialogue.Conversation):
    """One running program, answered over pipes inside a scratch folder."""

    def fly(self, turn_time: float, maxa: float) -> Flight:  # type: ignore[override]
        flight = Flight(turn_time, maxa, restarted=self.fresh)
        said = super().fly(float(turn_time), fmt_angle(maxa))
        flight.asked_angle = said.asked_angle
        flight.read = ascent_report.reading(said.flight)
        if said.ended:
            flight.code = said.code
        return flight

    def kill(self) -> None:
        self._kill()


class Pilot:
    """Flies the flights of a turn time through the program: keeps one
    program running across them, starting a new one after a flight has
    stopped it."""

    restart_note = "restarting the program"

    def __init__(self, program: str, profile_bytes: bytes) -> None:
        self.program = program
        self.tmp = tempfile.TemporaryDirectory(prefix="ascent-tune-")
        with open(os.path.join(self.tmp.name, places.PROFILE_NAME),
                  "wb") as f:
            f.write(profile_bytes)
        self.session: Optional[Session] = None
        self.starts = 0

    @property
    def alive(self) -> bool:
        return self.session is not None and self.session.alive

    def fly(self, turn_time: float, maxa: float) -> Flight:
        if self.session is None or not self.session.alive:
            self.starts += 1
            self.session = Session(self.program, self.tmp.name, self.starts)
        return self.session.fly(turn_time, maxa)

    def close(self, failed: bool = False) -> None:
        if self.session is not None and self.session.alive:
            if failed:  # do not wait for a flight nobody will read
                self.session.kill()
            else:
                self.session.close()
        self.tmp.cleanup()

    def __enter__(self) -> "Pilot":
        return self

    def __exit__(self, kind: Any, *rest: Any) -> None:
        self.close(failed=kind is not None)


class EnginePilot:
    """Flies the flights of a turn time in-process: one session of the
    engine across them, as one program process would fly them, a new one
    after a flight has stopped it.  The angle goes in as the text the
    program would be typed, so that it is read exactly the same."""

    restart_note = "starting a new session"

    def __init__(self, profile_path: str) -> None:
        self.engine = engine.load()
        self.profile_path = profile_path
        self.session: Any = None

    @property
    def alive(self) -> bool:
        return self.session is not None and self.session.is_open

    def fly(self, turn_time: float, maxa: float) -> Flight:
        if pool.stopping():
            raise pool.Stopped()
        fresh = not self.alive
        if fresh:
            self.session = self.engine.Session(self.profile_path)
        flight = Flight(turn_time, maxa, restarted=fresh)
        f = self.session.fly(float(turn_time), fmt_angle(maxa))
        flight.asked_angle = f.maxa_deg != 0
        flight.read = engine.reading(f)
        flight.code = engine.stop_code(f)
        return flight

    def close(self, failed: bool = False) -> None:
        if self.session is not None:
            self.session.close()

    def __enter__(self) -> "EnginePilot":
        return self

    def __exit__(self, kind: Any, *rest: Any) -> None:
        self.close()


class Tuning:
    """The flights of one turn time and how the search ended."""

    def __init__(self, turn_time, tol, min_perigee):
        self.turn_time = turn_time
        self.tol = tol
        self.min_perigee = min_perigee
        self.flights = []
        self.converged = False
        self.reason = ""  # why not, in plain words

    @property
    def final(self):
        return self.flights[-1] if self.converged else None

    def side(self, flight):
        """-1 below 200 km (a run-time error stop is below: the vehicle did
        not make it), +1 above, 0 within the tolerance."""
        if not flight.in_orbit:
            return -1
        miss = flight.average - TARGET_KM
        if abs(miss) <= self.tol + KM_SLACK:
            return 0
        return -1 if miss < 0 else 1

    def on_target(self, flight):
        return self.side(flight) == 0

    def closest(self, valid):
        """The flight in orbit, with a valid perigee or not, whose average
        is closest to 200 km."""
        found = [f for f in self.flights
                 if f.in_orbit and f.valid(self.min_perigee) == valid]
        return min(found, key=lambda f: abs(f.average - TARGET_KM),
                   default=None)


class Search:
    """Chooses the next angle from the flights flown so far."""

    def __init__(self, tuning):
        self.tuning = tuning
        self.following = True
        self.widths = []  # of the brackets refined in a row, nested
        self.grid = grid_angles()

    def flown(self):
        """Angle -> its flight; the same angle always flies the same."""
        return {f.maxa: f for f in self.tuning.flights}

    def brackets(self):
        """Neighbouring flown angles on opposite sides of 200 km with an
        angle between them that can still be typed."""
        flown = self.flown()
        angles = sorted(flown)
        side = self.tuning.side
        return [(flown[a], flown[b]) for a, b in zip(angles, angles[1:])
                if side(flown[a]) * side(flown[b]) < 0
                and b - a > 1.5 * ANGLE_QUANTUM]

    def next_angle(self):
        """The next angle to fly, or None when the grid is done and no
        bracket is left."""
        last = self.tuning.flights[-1]
        brackets = self.brackets()
        if self.following and not brackets:
            rec = self.recommendation(last)
            if rec is not None:
                return rec
        self.following = False
        if brackets:
            return self.refine(self.choose(brackets, last))
        self.widths = []
        flown = self.flown()
        for angle in self.grid:
            if angle not in flown:
                return angle
        return None

    def recommendation(self, last):
        """The program's recommended angle, if it is one to fly."""
        if not last.in_orbit or self.tuning.on_target(last):
            return None
        rec = round_angle(last.recommended)
        if not 0 < rec <= MAXA_LIMIT or rec in self.flown():
            return None
        return rec

    @staticmethod
    def miss(flight):
        return abs(flight.average - TARGET_KM) if flight.in_orbit \
            else math.inf

    def choose(self, brackets, last):
        """Keep refining the bracket the last flight made; otherwise the
        one whose ends have the highest perigee, the likeliest to hold a
        usable orbit."""
        for pair in brackets:
            if last in pair:
                return pair

        def promise(pair):
            return max(f.perigee if f.in_orbit else -math.inf for f in pair)
        return max(brackets, key=promise)

    def refine(self, pair):
        """An angle strictly inside the bracket.  The secant through the two
        flights closest to 200 km (fast near a root, even where the curve
        bends), else the secant through the bracket's ends, taken only when
        it lands in the three quarters of the bracket next to the better
        end; otherwise the middle, and the middle too when two steps have
        not halved the bracket, so the bracket always shrinks."""
        worse, better = sorted(pair, key=self.miss, reverse=True)
        lo, hi = sorted((worse.maxa, better.maxa))
        width = hi - lo
        if self.widths and not width < self.widths[-1]:
            self.widths = []  # a different bracket: start counting again
        self.widths.append(width)
        angle = (lo + hi) / 2
        if not (len(self.widths) >= 3 and width > self.widths[-3] / 2):
            near = (3 * worse.maxa + better.maxa) / 4
            best = sorted(self.flown().values(), key=self.miss)[:2]
            for p, q in (best, pair):
                x = secant(p, q)
                # Typed with four decimals, it must still fall inside.
                if x is not None and min(near, better.maxa) <= x <= \
                        max(near, better.maxa) and lo < round_angle(x) < hi:
                    angle = x
                    break
        angle = round_angle(angle)
        if not lo < angle < hi:
            angle = round_angle(lo + ANGLE_QUANTUM)
        return angle


def secant(p, q):
    """Where the line through two flights' averages meets 200 km."""
    if not (p.in_orbit and q.in_orbit) or p.average == q.average:
        return None
    fp, fq = p.average - TARGET_KM, q.average - TARGET_KM
    return p.maxa - fp * (q.maxa - p.maxa) / (fq - fp)


def grid_angles():
    """90, 45, 22.5 and 67.5, then the odd eighths, ...: every level halves
    the spacing, so a coarse look at the whole range comes first."""
    angles = [MAXA_LIMIT]
    for level in range(1, GRID_LEVELS + 1):
        n = 2 ** level
        angles += [round_angle(MAXA_LIMIT * k / n) for k in range(1, n, 2)]
    return angles


def converge(pilot, turn_time, maxa, tol, max_flights,
             min_perigee=ascent_report.MIN_PERIGEE_KM, show=None):
    """Fly one turn time until the average altitude is within tol km of
    200 km with a perigee of at least min_perigee km, or until the search
    has nothing left to try or max_flights have flown."""
    tuning = Tuning(turn_time, tol, min_perigee)
    search = Search(tuning)
    angle = round_angle(maxa)
    while True:
        flight = pilot.fly(turn_time, angle)
        tuning.flights.append(flight)
        flight.number = len(tuning.flights)
        if show:
            show(flight)
        if not flight.asked_angle:
            # The booster phase itself failed: no angle can help.
            tuning.reason = flight.failure() + " before asking for the angle"
            return tuning
        if tuning.on_target(flight) and flight.valid(min_perigee):
            tuning.converged = True
            return tuning
        angle = search.next_angle()
        if angle is None:
            tuning.reason = nothing_found(
                tuning, f"every {MAXA_LIMIT / 2 ** GRID_LEVELS:g} deg from 0 "
                f"to {MAXA_LIMIT:g} deg and every crossing of "
                f"{TARGET_KM:g} km tried: no angle gives")
            return tuning
        if len(tuning.flights) >= max_flights:
            tuning.reason = nothing_found(
                tuning, f"{plural(max_flights, 'flight')} found no angle "
                "that gives")
            return tuning
        if show and not pilot.alive:
            show(f"  {pilot.restart_note}, next maxa {fmt_angle(angle)} deg")


def nothing_found(tuning, what):
    return (f"{what} an average altitude of {TARGET_KM:g} km with a perigee "
            f"of at least {tuning.min_perigee:g} km")


def closest_parts(tuning):
    """The flights an engineer would look at next, by number."""
    parts = []
    for valid, label in ((True, "closest valid orbit"),
                         (False, "closest invalid orbit")):
        f = tuning.closest(valid)
        if f is not None:
            parts.append(f"{label}: flight {f.number}, maxa "
                         f"{fmt_angle(f.maxa)} deg, average {f.average:.1f} "
                         f"km, perigee {f.perigee:.1f} km")
    return parts


def closest_text(tuning):
    return "".join(f"; {part}" for part in closest_parts(tuning))


# Lines of the results fit a terminal of this many columns.
COLUMNS = 100


def wrapped(first, parts, indent):
    """first, then parts each on a line of its own, every line after the
    first indented; a part too long for the line is wrapped itself."""
    lines = []
    for i, part in enumerate([first] + parts):
        # A number stays on the line of its unit.
        part = re.sub(r" (?=(km|deg|s|m)\b)", "\0", part)
        lines += [line.replace("\0", " ") for line in textwrap.wrap(
            part + (";" if i < len(parts) else ""), COLUMNS - indent,
            break_on_hyphens=False)]
    return ("\n" + " " * indent).join(lines)


# A sweep this long is a typing slip in STEP, not a plan: at a second or
# so per turn time it would run for hours.
MAX_SWEEP_TIMES = 10000


def sweep_times(start, stop, step):
    """FROM, FROM + STEP, ... up to TO, without the drift of adding."""
    times = []
    i = 0
    while start + i * step <= stop + 1e-9 * step:
        times.append(round(start + i * step, 9))
        i += 1
    return times


def tune_turn_time(pilot_of: Callable[[], Any], turn_time: float,
                   args: argparse.Namespace) -> "Tuning":
    """One turn time of a sweep, with a pilot of its own."""
    with pilot_of() as pilot:
        return converge(pilot, turn_time, args.maxa, args.tol,
                        args.max_flights, args.min_perigee)


# ---- presentation -------------------------------------------------------

FLIGHT_HEADER = ("flight  maxa (deg)  perigee (km)  apogee (km)  "
                 "average (km)  SC_M (kg)")


def flight_row(flight, min_perigee):
    head = f"{flight.number:6d}  {fmt_angle(flight.maxa):>10}"
    if not flight.in_orbit:
        return f"{head}  {flight.failure()}"
    row = (f"{head}  {flight.perigee:12.1f}  {flight.apogee:11.1f}  "
           f"{flight.average:12.1f}  {flight.sc_m:9.0f}")
    if not flight.valid(min_perigee):
        row += f"  perigee below {min_perigee:g} km: no orbit"
    return row


def final_line(tuning):
    if tuning.converged:
        f = tuning.final
        return (f"Converged: turn time {fmt_time(tuning.turn_time)} s, "
                f"maxa = {fmt_angle(f.maxa)} deg, SC_M = {f.sc_m:.0f} kg, "
                f"perigee {f.perigee:.1f} km, apogee {f.apogee:.1f} km, "
                f"after {plural(len(tuning.flights), 'flight')}.")
    return wrapped(f"Did not converge for turn time "
                   f"{fmt_time(tuning.turn_time)} s: {tuning.reason}",
                   closest_parts(tuning), 2) + "."


SWEEP_HEADER = ("turn time (s)  maxa (deg)  perigee (km)  apogee (km)  "
                "SC_M (kg)  max q (Pa)  max a (m/s2)  flights")


def sweep_row(tuning):
    head = f"{fmt_time(tuning.turn_time):>13}"
    n = len(tuning.flights)
    if not tuning.converged:
        what = (tuning.reason if not tuning.flights[-1].asked_angle else
                f"no valid orbit at {TARGET_KM:g} km")
        return head + "  " + wrapped(
            f"not converged after {plural(n, 'flight')}: {what}",
            closest_parts(tuning), len(head) + 2)
    f = tuning.final
    return (f"{head}  {fmt_angle(f.maxa):>10}  {f.perigee:12.1f}  "
            f"{f.apogee:11.1f}  {f.sc_m:9.0f}  {f.max_q:10.1f}  "
            f"{f.max_a:12.1f}  {n:7d}")


def heaviest_line(tunings):
    """Heaviest spacecraft among the converged turn times, which are valid
    orbits by definition."""
    done = [t for t in tunings if t.converged]
    if not done:
        return "No turn time reached a valid orbit at 200 km."
    best = max(done, key=lambda t: t.final.sc_m)
    f = best.final
    return (f"Heaviest spacecraft: SC_M = {f.sc_m:.0f} kg at turn time "
            f"{fmt_time(best.turn_time)} s, maxa {fmt_angle(f.maxa)} deg "
            f"(perigee {f.perigee:.1f} km, apogee {f.apogee:.1f} km).")


CSV_COLUMNS = ("turn_time_s", "flight", "maxa_deg", "perigee_km", "apogee_km",
               "average_km", "sc_m_kg", "remaining_propellant_kg", "max_q_pa",
               "max_accel_m_s2", "valid_orbit", "stop_code", "last_time_s",
               "last_altitude_m")


def csv_row(flight, min_perigee):
    stopped = not flight.in_orbit
    return (flight.turn_time, flight.number, flight.maxa, flight.perigee,
            flight.apogee, flight.average, flight.sc_m,
            flight.remaining_propellant, flight.max_q, flight.max_a,
            flight.valid(min_perigee), flight.code,
            flight.last_time if stopped else None,
            flight.last_altitude if stopped else None)


def png_terminal(exe):
    terminals = gnuplot.gnuplot_terminals(exe)
    for name in ("pngcairo", "png"):
        if name in terminals:
            return name
    raise ToolError("gnuplot has no PNG terminal (pngcairo or png)")


def draw_png(tunings, png, exe, terminal, step=None):
    with tempfile.TemporaryDirectory(prefix="ascent-tune-") as tmp:
        out = os.path.join(tmp, "mass.png")
        gnuplot.run_gnuplot(sweep_script(tunings, out, terminal, step),
                               exe)
        with open(out, "rb") as f:
            data = f.read()
    outputs.write_output(png, data, TOOL)


SWEEP_PNG_SIZE = (800, 560)
NO_ORBIT_SHADE = "#c0392b"


def shaded_spans(tunings, step):
    """(from, to) turn time spans to shade, half a step each side of every
    turn time without a valid orbit, neighbours merged into one span so
    that no seam shows between them."""
    half = step / 2
    spans = []
    previous = None
    for t in sorted(tunings, key=lambda t: t.turn_time):
        if not t.converged:
            lo, hi = t.turn_time - half, t.turn_time + half
            if previous is not None and not previous.converged and \
                    lo - spans[-1][1] < 0.25 * step:
                spans[-1] = (spans[-1][0], hi)
            else:
                spans.append((lo, hi))
        previous = t
    return spans


def sweep_script(tunings, out, terminal, step=None):
    """gnuplot commands of a sweep's picture: SC_M against turn time over
    every turn time swept, the ones that reach no valid orbit shaded as on
    the page."""
    ordered = sorted(tunings, key=lambda t: t.turn_time)
    times = [t.turn_time for t in ordered]
    if step is None:
        gaps = [b - a for a, b in zip(times, times[1:])]
        step = min(gaps) if gaps else 1.0
    half = step / 2
    lo, hi = times[0] - half, times[-1] + half
    width, height = SWEEP_PNG_SIZE
    # Room for a decimal and one more digit than the ends' whole numbers.
    label_px = 7.5 * (max(len(f"{v:.0f}") for v in (lo, hi)) + 2) + 4
    tick = gnuplot.tick_step(lo, hi, width - 120, label_px)
    # A blank line where a turn time did not converge breaks the curve, so
    # that it does not suggest a mass where there is no valid orbit; in
    # tonnes, as the page has it.
    points = "".join(f"{t.turn_time!r} {t.final.sc_m / 1000!r}\n"
                     if t.converged else "\n" for t in ordered)
    s = [f"set terminal {terminal} size {width},{height} noenhanced",
         f"set output {gnuplot.gnuplot_string(out)}",
         "set xlabel 'turn time (s)'",
         "set ylabel 'spacecraft mass SC_M (t)'",
         "set grid", f"set xrange [{lo!r}:{hi!r}]",
         f"set xtics {tick!r}" if tick else "set xtics autofreq",
         # Below the graph, where it hides no point.
         "set key below left reverse Left samplen 2",
         "set title 'Spacecraft mass at 200 km average altitude, valid "
         "orbits only'"]
    spans = shaded_spans(ordered, step)
    for k, (a, b) in enumerate(spans, 1):
        s.append(f"set object {k} rect from first {a!r}, graph 0 to first "
                 f"{b!r}, graph 1 behind fc rgb '{NO_ORBIT_SHADE}' "
                 f"fs transparent solid 0.13 noborder")
    plots = ["'-' with linespoints pt 7 lc rgb '#1f5fa8' notitle"]
    if spans:
        plots.append(f"keyentry with boxes fc rgb '{NO_ORBIT_SHADE}' "
                     f"fs transparent solid 0.13 noborder "
                     f"title 'no valid orbit at {TARGET_KM:g} km'")
    s.append("plot " + ", ".join(plots))
    return "\n".join(s) + f"\n{points}e\n"


def write_page(args, tunings):
    """The sweep's page, of the turn times finished so far."""
    if not args.html or not tunings:
        return
    start, stop, step = args.sweep
    title = (f"Sweep: turn times {start:g} to {stop:g} s by {step:g}, "
             f"SC_M and maxa at {TARGET_KM:g} km average altitude")
    data = ascent_html.sweep_page(
        title, CSV_COLUMNS, sorted(tunings, key=lambda t: t.turn_time),
        csv_row, args.min_perigee, step)
    ascent_html.write_page(args.html, "sweep", title, data, TOOL)
    print(f"Page written to {args.html}", flush=True)


# ---- command line ----------------------------------------------------------

def parse_args(argv):
    parser = cli.Parser(
        prog=TOOL, description="Find the maximum angle of attack that gives "
        "a 200 km average orbit altitude with a usable perigee, for one turn "
        "time or a range of them.")
    parser.add_argument("turn_time", nargs="?", metavar="TURN_TIME",
                        type=cli.float_range(1.0),
                        help="turn time, s (at least 1)")
    parser.add_argument("--sweep", nargs=3, type=cli.finite_float,
                        metavar=("FROM", "TO", "STEP"),
                        help="tune every turn time from FROM to TO by STEP")
    parser.add_argument("--maxa", type=cli.float_range(
                            0.0, MAXA_LIMIT, low_open=True),
                        default=DEFAULT_MAXA,
                        help="first maximum angle of attack, degrees "
                        "(default %(default)g)")
    parser.add_argument("--tol", type=cli.float_range(
                            0.0, low_open=True), default=DEFAULT_TOL,
                        help="km around 200 km (default %(default)g)")
    parser.add_argument("--min-perigee",
                        type=cli.float_range(0.0, low_open=True),
                        default=ascent_report.MIN_PERIGEE_KM, metavar="KM",
                        help="lowest perigee of a usable orbit, km "
                        "(default %(default)g)")
    parser.add_argument("--max-flights", type=cli.positive_int,
                        default=DEFAULT_MAX_FLIGHTS, metavar="N",
                        help="flights per turn time (default %(default)s)")
    parser.add_argument("--jobs", type=cli.positive_int, metavar="N",
                        help="with --sweep: turn times flown at once "
                        "(default: the number of cores)")
    parser.add_argument("--program", metavar="BIN",
                        help="fly this program through its dialogue instead "
                        "of in-process, to compare builds (the build's is "
                        f"{places.default_program()})")
    parser.add_argument("--profile", default=DEFAULT_PROFILE,
                        help="booster thrust profile (default %(default)s)")
    parser.add_argument("--csv", metavar="FILE",
                        help="write every flight as a CSV row")
    parser.add_argument("--png", metavar="FILE",
                        help="with --sweep: plot SC_M against turn time")
    parser.add_argument("--html", metavar="FILE",
                        help="with --sweep: an interactive page of SC_M and "
                        "maxa against turn time")
    args = parser.parse_args(argv)
    if (args.turn_time is None) == (args.sweep is None):
        raise ToolError("give either TURN_TIME or --sweep FROM TO STEP")
    if args.sweep is not None:
        start, stop, step = args.sweep
        if start < 1:
            raise ToolError(f"--sweep: turn times must be at least 1 s, "
                            f"FROM is {start:g}")
        if start > stop:
            raise ToolError(f"--sweep: FROM {start:g} is above TO {stop:g}")
        if not step > 0:
            raise ToolError(f"--sweep: STEP must be above 0, not {step:g}")
        if (stop - start) / step >= MAX_SWEEP_TIMES:
            raise ToolError(f"--sweep: {start:g} to {stop:g} by {step:g} is "
                            f"more than {MAX_SWEEP_TIMES} turn times; "
                            f"choose a larger STEP")
    if round_angle(args.maxa) <= 0:
        raise ToolError(f"argument --maxa: {args.maxa:g} is 0 at "
                        f"{ANGLE_DECIMALS} decimals")
    if args.png and args.sweep is None:
        raise ToolError("--png needs --sweep")
    if args.html and args.sweep is None:
        raise ToolError("--html needs --sweep")
    if args.jobs is not None and args.sweep is None:
        raise ToolError("--jobs needs --sweep")
    return args


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    args = parse_args(argv)
    start = startup.check_before_flights(args)
    program, profile = start.program, start.profile
    png = None
    if start.gnuplot is not None:
        png = (args.png, start.gnuplot, png_terminal(start.gnuplot))
    csv = None
    try:
        if args.csv:
            # Held, so that a stop signal cannot come between the file's
            # making and its closing below.
            with cli.whole():
                csv = outputs.CsvOutput(
                    args.csv, TOOL, argv, CSV_COLUMNS,
                    profile_sha256=hashlib.sha256(profile).hexdigest())
        if args.sweep is None:
            with pilots(program, profile) as pilot_of:
                return tune_one(pilot_of, args, csv)
        with pilots(program, profile) as pilot_of:
            return tune_range(pilot_of, args, csv, png)
    finally:
        if csv is not None:
            csv.close()  # also after Ctrl-C: the rows so far are kept
            print(f"Flights written to {args.csv}", flush=True)


@contextlib.contextmanager
def pilots(program: Optional[str],
           profile: bytes) -> Iterator[Callable[[], Any]]:
    """Makes a pilot per turn time: through the program when one is
    given, else in-process on a private copy of the profile's bytes, the
    very bytes the program would be given."""
    if program is not None:
        given = program
        yield lambda: Pilot(given, profile)
        return
    with tempfile.TemporaryDirectory(prefix="ascent-tune-") as tmp:
        path = os.path.join(tmp, places.PROFILE_NAME)
        with open(path, "wb") as f:
            f.write(profile)
        yield lambda: EnginePilot(path)


def tune_one(pilot_of: Callable[[], Any], args: argparse.Namespace,
             csv: Optional[outputs.CsvOutput]) -> int:
    print(f"Turn time {fmt_time(args.turn_time)} s")
    print(FLIGHT_HEADER, flush=True)

    def show(item):
        with cli.whole():
            if isinstance(item, Flight):
                if csv is not None:
                    csv.row(csv_row(item, args.min_perigee))
                item = flight_row(item, args.min_perigee)
            print(item, flush=True)

    with pilot_of() as pilot:
        tuning = converge(pilot, args.turn_time, args.maxa, args.tol,
                          args.max_flights, args.min_perigee, show)
    print(final_line(tuning))
    return 0 if tuning.converged else 1


def tune_range(pilot_of: Callable[[], Any], args: argparse.Namespace,
               csv: Optional[outputs.CsvOutput], png: Any) -> int:
    times = sweep_times(*args.sweep)
    progress = pool.ProgressLine("turn times")
    runner = pool.Pool(args.jobs, progress=progress,
                           failed=lambda t: not t.converged)
    tunings = []

    def keep(tuning):
        with cli.whole():
            progress.clear()
            tunings.append(tuning)
            if csv is not None:
                for f in tuning.flights:
                    csv.row(csv_row(f, args.min_perigee))
            print(sweep_row(tuning), flush=True)

    print(SWEEP_HEADER, flush=True)
    interrupted = False
    try:
        for _, tuning in runner.run(
                lambda t: tune_turn_time(pilot_of, t, args), times):
            keep(tuning)
    except KeyboardInterrupt:
        # What is finished is kept, the picture included (a second Ctrl-C
        # or any other stop signal is ignored, see cli).
        interrupted = True
        # Rows finished out of turn still count; a gap shows what is missing.
        for _, tuning in runner.stop():
            keep(tuning)
    finally:
        progress.clear()
    if not interrupted:
        print(heaviest_line(tunings))
    if png is not None:
        path, exe, terminal = png
        if any(t.converged for t in tunings):
            draw_png(tunings, path, exe, terminal, args.sweep[2])
            print(f"Plot written to {path}")
        else:
            print(f"Nothing to plot: {path} not written")
    write_page(args, tunings)
    if interrupted:
        sys.stdout.flush()
        raise KeyboardInterrupt
    return 0 if all(t.converged for t in tunings) else 1


def entry(argv: Optional[Sequence[str]] = None) -> NoReturn:
    cli.tool_main(TOOL, main, argv)


if __name__ == "__main__":
    entry()
