"""Tuning assistant for the ascent program.

Does what the engineer does by hand: fly a turn time, type the recommended
maximum angle of attack back in, fly again, until the average orbit altitude
reads 200 km; then compare the spacecraft mass across turn times.

The program is driven over pipes in console mode (empty report file name), so
prompts and report share standard output and every line arrives as soon as it
is written.  All flights of one turn time go to one program process, because
the program's secant step uses the history of the flights before it.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from functools import cached_property

import ascent_report
import ascent_run

DEFAULT_PROGRAM = ascent_run.default_program()
DEFAULT_PROFILE = ascent_run.default_profile()

TARGET_KM = 200.0
DEFAULT_MAXA = "20"
DEFAULT_TOL = 0.05
DEFAULT_MAX_FLIGHTS = 12
# Something the user has to fix before anything can fly.
ToolError = ascent_run.ToolError


class Flight:
    """One flight: the answers given and what the report said."""

    def __init__(self, turn_time, maxa, restarted):
        self.turn_time = turn_time
        self.maxa = maxa            # the angle as typed, degrees
        self.restarted = restarted  # first flight of a fresh program process
        self.report = b""           # what the flight printed
        self.code = 0               # run-time error code, -N for signal N; 0 if it flew
        self.asked_angle = False    # the program got as far as the angle prompt
        self.perigee = self.apogee = self.average = None  # km, as printed
        self.sc_m = None            # kg
        self.recommended = None     # degrees, as printed

    def read_summary(self):
        if self.parsed.complete:
            summary = self.parsed.summary
            self.perigee, self.apogee = summary.perigee, summary.apogee
            self.average, self.sc_m = summary.average, summary.sc_m
            # Typed back as printed: F7.4.
            self.recommended = fmt_angle(summary.recommended_maxa)

    @cached_property
    def parsed(self):
        """The report reader's view of this flight."""
        flights = ascent_report.parse_report(self.report)
        return flights[-1] if flights else ascent_report.Flight(number=1)

    @property
    def in_orbit(self):
        return self.average is not None

    @property
    def max_q(self):
        """Largest dynamic pressure of this flight alone, Pa."""
        return self.parsed.max_q

    @property
    def max_a(self):
        """Largest thrust acceleration of this flight alone, m/s^2."""
        return self.parsed.max_accel

    @property
    def last_altitude(self):
        return self.parsed.last_altitude

    def failure(self):
        """Plain words for a flight that did not reach its summary."""
        if self.code > 0:
            what = f"stopped with run-time error {self.code}"
        elif self.code < 0:
            what = f"was killed by signal {-self.code}"
        else:
            what = "ended without a summary"
        where = ""
        if self.last_altitude is not None:
            where = f", last altitude {self.last_altitude:.0f} m"
        return (f"turn time {fmt_time(self.turn_time)} s, maxa {self.maxa} deg: "
                f"the program {what}{where}")


def fmt_time(turn_time):
    return f"{turn_time:g}"


def fmt_angle(degrees):
    return f"{degrees:.4f}"


def plural(n, word):
    return f"{n} {word}{'s' * (n != 1)}"


class Session(ascent_run.Conversation):
    """One running program, answered over pipes inside a scratch folder."""

    def fly(self, turn_time, maxa):
        flight = Flight(turn_time, maxa, restarted=self.fresh)
        said = super().fly(repr(float(turn_time)), maxa)
        flight.asked_angle = said.asked_angle
        flight.report = said.report
        if said.ended:
            flight.code = said.code
        else:
            flight.read_summary()
        return flight


class Pilot:
    """Keeps one program running across flights, starting a new one after a
    flight has stopped it."""

    def __init__(self, program, profile):
        program, profile = str(program), str(profile)
        if not (os.path.isfile(program) and os.access(program, os.X_OK)):
            raise ToolError(f"program not found: {program} "
                            "(build it: cmake -S . -B build && cmake --build build)")
        if not os.path.isfile(profile):
            raise ToolError(f"thrust profile not found: {profile}")
        self.program = program
        self.tmp = tempfile.TemporaryDirectory(prefix="ascent-tune-")
        shutil.copyfile(profile, os.path.join(self.tmp.name, "s1.dat"))
        self.session = None
        self.starts = 0
        self.answers = []  # per program process, the answers given (for bench)

    def fly(self, turn_time, maxa):
        if not turn_time >= 1:
            # The program would ask again, and read the angle as a turn time.
            raise ToolError("turn times must be at least 1 s")
        if self.session is None or not self.session.alive:
            self.starts += 1
            self.session = Session(self.program, self.tmp.name, self.starts)
            self.answers.append([])
        self.answers[-1] += [repr(float(turn_time)), maxa]
        return self.session.fly(turn_time, maxa)

    def restart(self):
        """The next flight starts a new program, with no tuning history."""
        if self.session is not None:
            self.session.close()

    def close(self):
        self.restart()
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Tuning:
    """The flights of one turn time and how they ended."""

    def __init__(self, turn_time):
        self.turn_time = turn_time
        self.flights = []
        self.converged = False
        self.reason = ""  # why not, in plain words

    @property
    def final(self):
        return self.flights[-1] if self.converged else None


# The guidance limit is meaningless beyond a right angle.
MAXA_LIMIT = 90.0


def bracket(low, high):
    """The angle to try in a fresh program when following the program's
    recommendation gets nowhere: between the largest angle known to be too
    small (fell back, or orbit under 200 km) and the smallest known to be too
    large; half as much again above the first when none is too large yet.
    None when even the limit is too small."""
    lo = max(low, default=None)
    hi = min(high, default=None)
    if lo is not None and hi is not None:
        return (lo + hi) / 2
    if hi is not None:
        return hi / 2
    if lo >= MAXA_LIMIT:
        return None
    return min(max(1.5 * lo, lo + 1.0), MAXA_LIMIT)


def converge(pilot, turn_time, maxa, tol, max_flights, show=None):
    """Fly one turn time, feeding back the program's recommendation, until
    the average altitude is within tol km of 200 km.  After a flight that
    fell back (run-time error), or when the recommendation repeats the angle
    just flown (the altitude no longer depends on it) or leaves 0 to 90
    degrees (the secant step overshot), start a fresh program from a
    bracketed angle."""
    tuning = Tuning(turn_time)
    low, high = [], []
    angle = maxa
    while len(tuning.flights) < max_flights:
        flight = pilot.fly(turn_time, angle)
        tuning.flights.append(flight)
        if show:
            show(flight)
        if not flight.in_orbit:
            if not flight.asked_angle:
                tuning.reason = flight.failure() + " before asking for the angle"
                return tuning
            low.append(float(angle))
        else:
            if abs(flight.average - TARGET_KM) <= tol + 1e-9:
                tuning.converged = True
                return tuning
            (low if flight.average < TARGET_KM else high).append(float(angle))
            recommended = float(flight.recommended)
            if 0 < recommended <= MAXA_LIMIT and recommended != float(angle):
                angle = flight.recommended
                continue
            if show and recommended == float(angle):
                show(f"  the program recommends {angle} deg again "
                     "(same average altitude as the flight before)")
            elif show:
                show(f"  the program recommends {flight.recommended} deg, "
                     f"outside 0 to {MAXA_LIMIT:g} deg")
        retry = bracket(low, high)
        if retry is None:
            tuning.reason = f"no angle up to {MAXA_LIMIT:g} deg reaches " + best_altitude(tuning)
            return tuning
        angle = fmt_angle(retry)
        pilot.restart()
        if show and len(tuning.flights) < max_flights:
            show(f"  restarting the program and retrying with maxa {angle} deg")
    tuning.reason = f"{plural(max_flights, 'flight')} did not reach " + best_altitude(tuning)
    return tuning


def best_altitude(tuning):
    averages = [f.average for f in tuning.flights if f.in_orbit]
    if not averages:
        return "orbit"
    closest = min(averages, key=lambda h: abs(h - TARGET_KM))
    return f"200 km (closest average altitude {closest:.1f} km)"


def sweep_times(start, stop, step):
    if step <= 0:
        raise ToolError("the sweep step must be positive")
    times = []
    i = 0
    while start + i * step <= stop + 1e-9 * step:
        times.append(round(start + i * step, 9))
        i += 1
    return times


def sweep(pilot, times, maxa, tol, max_flights, show=None):
    """Tune every turn time, starting each from the angle the one before
    converged to."""
    tunings = []
    for turn_time in times:
        tuning = converge(pilot, turn_time, maxa, tol, max_flights, show)
        if tuning.converged:
            maxa = tuning.final.maxa
        tunings.append(tuning)
    return tunings


# ---- presentation -------------------------------------------------------

FLIGHT_HEADER = "flight  maxa (deg)  perigee (km)  apogee (km)  average (km)  SC_M (kg)"


def flight_row(number, flight):
    if not flight.in_orbit:
        return f"{number:6d}  {flight.maxa:>10}  {flight.failure()}"
    return (f"{number:6d}  {flight.maxa:>10}  {flight.perigee:12.1f}  "
            f"{flight.apogee:11.1f}  {flight.average:12.1f}  {flight.sc_m:9.0f}")


def final_line(tuning):
    if tuning.converged:
        f = tuning.final
        return (f"Converged: turn time {fmt_time(tuning.turn_time)} s, maxa = {f.maxa} deg, "
                f"SC_M = {f.sc_m:.0f} kg after {plural(len(tuning.flights), 'flight')}.")
    return f"Did not converge for turn time {fmt_time(tuning.turn_time)} s: {tuning.reason}."


SWEEP_HEADER = "turn time (s)  maxa (deg)  SC_M (kg)  max q (Pa)  max a (m/s2)  flights"


def sweep_table(tunings):
    done = [t for t in tunings if t.converged]
    heaviest = max(done, key=lambda t: t.final.sc_m, default=None)
    lines = [SWEEP_HEADER]
    for t in tunings:
        head = f"{fmt_time(t.turn_time):>13}"
        if not t.converged:
            lines.append(f"{head}  not converged: {t.reason}")
            continue
        f = t.final
        row = (f"{head}  {f.maxa:>10}  {f.sc_m:9.0f}  {f.max_q:10.1f}  "
               f"{f.max_a:12.1f}  {len(t.flights):7d}")
        lines.append(row + ("  <- heaviest spacecraft" if t is heaviest else ""))
    return lines


def draw_png(tunings, png):
    points = "".join(f"{t.turn_time} {t.final.sc_m}\n" for t in tunings if t.converged)
    if not points:
        raise ToolError(f"no turn time converged, nothing to draw in {png}")
    name = str(png).replace("\\", "\\\\").replace('"', '\\"')
    script = (f'set terminal png size 800,560 noenhanced\nset output "{name}"\n'
              "set xlabel 'turn time (s)'\nset ylabel 'spacecraft mass SC_M (kg)'\n"
              "set grid\nset key off\nset title 'Spacecraft mass at 200 km average altitude'\n"
              f"plot '-' with linespoints pt 7\n{points}e\n")
    run = subprocess.run(["gnuplot"], input=script.encode(), capture_output=True)
    if run.returncode != 0:
        raise ToolError("gnuplot failed: " + " ".join(run.stderr.decode(errors="replace").split()))


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="tune", description="Find the maximum angle of attack that gives a "
        "200 km average orbit altitude, for one turn time or a range of them.")
    parser.add_argument("turn_time", nargs="?", type=float, metavar="TURN_TIME")
    parser.add_argument("--sweep", nargs=3, type=float, metavar=("FROM", "TO", "STEP"))
    parser.add_argument("--maxa", default=DEFAULT_MAXA,
                        help="first maximum angle of attack, degrees (default %(default)s)")
    parser.add_argument("--tol", type=float, default=DEFAULT_TOL,
                        help="km around 200 km (default %(default)s)")
    parser.add_argument("--max-flights", type=int, default=DEFAULT_MAX_FLIGHTS,
                        help="flights per turn time (default %(default)s)")
    parser.add_argument("--program", default=DEFAULT_PROGRAM,
                        help="the ascent program (default build/ascent of the source tree)")
    parser.add_argument("--profile", default=DEFAULT_PROFILE,
                        help="booster thrust profile (default data/s1.dat of the source tree)")
    parser.add_argument("--png", help="with --sweep: plot SC_M against turn time")
    args = parser.parse_args(argv)
    if (args.turn_time is None) == (args.sweep is None):
        parser.error("give either TURN_TIME or --sweep FROM TO STEP")
    if args.png and args.sweep is None:
        parser.error("--png needs --sweep")
    try:
        args.maxa = fmt_angle(float(args.maxa))
    except ValueError:
        parser.error(f"--maxa: not a number: {args.maxa}")
    try:
        times = [args.turn_time] if args.sweep is None else sweep_times(*args.sweep)
        if not times:
            raise ToolError("the sweep range is empty")
        if min(times) < 1:
            raise ToolError("turn times must be at least 1 s")
        if args.png and shutil.which("gnuplot") is None:
            raise ToolError("gnuplot not found, needed for --png "
                            "(Debian package gnuplot-nox)")
        if args.png and not os.path.isdir(os.path.dirname(os.path.abspath(args.png))):
            raise ToolError(f"no folder for {args.png}")
        with Pilot(args.program, args.profile) as pilot:
            if args.sweep is None:
                return tune_one(pilot, times[0], args)
            return tune_range(pilot, times, args)
    except ToolError as e:
        print(f"tune: {e}", file=sys.stderr)
        return 2


def tune_one(pilot, turn_time, args):
    print(f"Turn time {fmt_time(turn_time)} s")
    print(FLIGHT_HEADER)
    count = 0

    def show(item):
        nonlocal count
        if isinstance(item, Flight):
            count += 1
            item = flight_row(count, item)
        print(item, flush=True)

    tuning = converge(pilot, turn_time, args.maxa, args.tol, args.max_flights, show)
    print(final_line(tuning))
    return 0 if tuning.converged else 1


def tune_range(pilot, times, args):
    def show(item):  # the table tells the rest
        if isinstance(item, Flight) and not item.in_orbit:
            print(item.failure(), flush=True)

    tunings = sweep(pilot, times, args.maxa, args.tol, args.max_flights, show)
    print("\n".join(sweep_table(tunings)))
    if args.png:
        draw_png(tunings, args.png)
        print(f"Plot written to {args.png}")
    return 0 if all(t.converged for t in tunings) else 1


if __name__ == "__main__":
    sys.exit(main())
