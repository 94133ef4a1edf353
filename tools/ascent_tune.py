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
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parent.parent
DEFAULT_PROGRAM = SOURCE_ROOT / "build" / "ascent"
DEFAULT_PROFILE = SOURCE_ROOT / "data" / "s1.dat"

TARGET_KM = 200.0
DEFAULT_MAXA = "10"
DEFAULT_TOL = 0.05
DEFAULT_MAX_FLIGHTS = 12
# A flight takes milliseconds; a program silent for this long has hung.
FLIGHT_TIMEOUT = 60.0

PROMPT_FILE = b"Enter output filename (return is standard output): "
PROMPT_TURN = b"Turn time (s)? "
PROMPT_MAXA = b"Maximum angle of attack (degrees)? "

NUMBER = rb"(-?[0-9.]+)"
RE_ORBIT = re.compile(rb"Perigee = *" + NUMBER + rb" km, Apogee = *" + NUMBER
                      + rb" km, Average Altitude = *" + NUMBER)
RE_SC_M = re.compile(rb"  SC_M    = *" + NUMBER + rb";")
RE_RECOMMENDED = re.compile(rb"Recommended maxa = *" + NUMBER)
RE_RUNTIME_ERROR = re.compile(rb"Runtime error (\d+) at \$")
TELEMETRY_START = tuple(b"0123456789-")


class ToolError(Exception):
    """Something the user has to fix before anything can fly."""


@dataclass
class Flight:
    turn_time: float
    maxa: str                  # the angle as typed, degrees
    restarted: bool            # first flight of a fresh program process
    code: int = 0              # run-time error code, -N for signal N; 0 if it flew
    asked_angle: bool = False  # the program got as far as the angle prompt
    perigee: float = None      # km, as printed
    apogee: float = None
    average: float = None
    sc_m: float = None         # kg
    recommended: str = None    # degrees, as printed
    max_q: float = None        # Pa, this flight's own telemetry
    max_a: float = None        # m/s^2
    last_altitude: float = None  # m, from the last telemetry line

    @property
    def in_orbit(self):
        return self.average is not None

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


def parse_flight(flight, text):
    """Fill in what the report text of one flight tells."""
    max_q = max_a = None
    last = None
    for line in text.split(b"\r\n"):
        cols = line.split()
        if len(cols) != 10 or cols[0][0] not in TELEMETRY_START:
            continue
        q, a = float(cols[8]), float(cols[1])
        if max_q is None or q > max_q:
            max_q = q
        if max_a is None or a > max_a:
            max_a = a
        last = cols
    flight.max_q, flight.max_a = max_q, max_a
    if last is not None:
        flight.last_altitude = float(last[3])
    orbit = RE_ORBIT.search(text)
    sc_m = RE_SC_M.search(text)
    rec = RE_RECOMMENDED.search(text)
    if orbit and sc_m and rec:
        flight.perigee, flight.apogee, flight.average = map(float, orbit.groups())
        flight.sc_m = float(sc_m.group(1))
        flight.recommended = rec.group(1).decode()


class Session:
    """One running program, answered over pipes inside a scratch folder."""

    def __init__(self, program, workdir, serial):
        self.err_path = Path(workdir) / f"stderr-{serial}.txt"
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([str(program)], cwd=workdir,
                                         stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=err)
        self.fd = self.proc.stdout.fileno()
        self.buf = bytearray()
        self.alive = True
        self.fresh = True
        _, ok = self._read_until(PROMPT_FILE)
        if ok:
            self._send("")
            _, ok = self._read_until(PROMPT_TURN)
        if not ok:
            self._finish()
            raise ToolError(f"{program} did not start its dialogue "
                            f"(exit code {self.proc.returncode})")

    def _send(self, answer):
        self.proc.stdin.write(answer.encode() + b"\n")
        self.proc.stdin.flush()

    def _read_until(self, prompt):
        """Text up to a waiting prompt, and whether the prompt came (the
        prompts end without a line end, so read whatever is there)."""
        deadline = time.monotonic() + FLIGHT_TIMEOUT
        while not self.buf.endswith(prompt):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                self.proc.kill()
                raise ToolError(f"the program hung for {FLIGHT_TIMEOUT:.0f} s "
                                "waiting for an answer it never asked for")
            data = os.read(self.fd, 1 << 16)
            if not data:
                text = bytes(self.buf)
                self.buf.clear()
                return text, False
            self.buf += data
        text = bytes(self.buf[:-len(prompt)])
        self.buf.clear()
        return text, True

    def _finish(self):
        """The program has closed its output: collect its exit code."""
        self.alive = False
        self.proc.stdin.close()
        self.proc.stdout.close()
        code = self.proc.wait()
        match = RE_RUNTIME_ERROR.search(self.err_path.read_bytes())
        return int(match.group(1)) if match and code > 0 else code

    def fly(self, turn_time, maxa):
        flight = Flight(turn_time, maxa, restarted=self.fresh)
        self.fresh = False
        self._send(repr(float(turn_time)))
        text, flight.asked_angle = self._read_until(PROMPT_MAXA)
        if flight.asked_angle:
            self._send(maxa)
            rest, ok = self._read_until(PROMPT_TURN)
            text += rest
        else:
            ok = False
        parse_flight(flight, text)
        if not ok:
            flight.code = self._finish()
            flight.average = None  # a summary without the next prompt is no result
        return flight

    def close(self):
        if self.alive:
            self.alive = False
            try:
                self._send("-1")
                self.proc.communicate(timeout=FLIGHT_TIMEOUT)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.communicate()


class Pilot:
    """Keeps one program running across flights, starting a new one after a
    flight has stopped it."""

    def __init__(self, program, profile):
        program, profile = Path(program), Path(profile)
        if not (program.is_file() and os.access(program, os.X_OK)):
            raise ToolError(f"program not found: {program} "
                            "(build it: cmake -S . -B build && cmake --build build)")
        if not profile.is_file():
            raise ToolError(f"thrust profile not found: {profile}")
        self.program = program
        self.tmp = tempfile.TemporaryDirectory(prefix="ascent-tune-")
        shutil.copyfile(profile, Path(self.tmp.name) / "s1.dat")
        self.session = None
        self.starts = 0
        self.answers = []  # per program process, the answers given (for bench)

    def fly(self, turn_time, maxa):
        if self.session is None or not self.session.alive:
            self.starts += 1
            self.session = Session(self.program, self.tmp.name, self.starts)
            self.answers.append([])
        self.answers[-1] += [repr(float(turn_time)), maxa]
        return self.session.fly(turn_time, maxa)

    def close(self):
        if self.session is not None:
            self.session.close()
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@dataclass
class Tuning:
    turn_time: float
    flights: list = field(default_factory=list)
    converged: bool = False
    reason: str = ""

    @property
    def final(self):
        return self.flights[-1] if self.converged else None


# The guidance limit is meaningless beyond a right angle.
MAXA_LIMIT = 90.0


def retry_angle(failed, good):
    """A larger angle after a flight fell back: halfway to the last angle
    that reached orbit, or half as much again when none has yet."""
    if good is not None:
        return (failed + good) / 2
    return min(max(1.5 * failed, failed + 1.0), MAXA_LIMIT)


def converge(pilot, turn_time, maxa, tol, max_flights, show=None):
    """Fly one turn time, feeding back the program's recommendation, until
    the average altitude is within tol km of 200 km."""
    tuning = Tuning(turn_time)
    good = None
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
            if good is None and float(angle) >= MAXA_LIMIT:
                tuning.reason = f"no angle up to {MAXA_LIMIT:g} deg reaches orbit"
                return tuning
            angle = fmt_angle(retry_angle(float(angle), good))
            if show and len(tuning.flights) < max_flights:
                show(f"  restarting the program and retrying with maxa {angle} deg")
            continue
        good = float(angle)
        if abs(flight.average - TARGET_KM) <= tol + 1e-9:
            tuning.converged = True
            return tuning
        if float(flight.recommended) == float(angle):
            tuning.reason = (f"the program recommends the angle just flown "
                             f"({angle} deg) again, average altitude "
                             f"{flight.average:.1f} km")
            return tuning
        angle = flight.recommended
    if good is None:
        tuning.reason = f"no flight reached orbit in {max_flights} flights"
    else:
        tuning.reason = (f"no average altitude within {tol:g} km of 200 km "
                         f"in {max_flights} flights")
    return tuning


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
    n = len(tuning.flights)
    if tuning.converged:
        f = tuning.final
        return (f"Converged: turn time {fmt_time(tuning.turn_time)} s, maxa = {f.maxa} deg, "
                f"SC_M = {f.sc_m:.0f} kg after {n} flight{'s' * (n != 1)}.")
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
    name = str(png).replace("\\", "\\\\").replace('"', '\\"')
    script = (f'set terminal png size 800,560 noenhanced\nset output "{name}"\n'
              "set xlabel 'turn time (s)'\nset ylabel 'spacecraft mass SC_M (kg)'\n"
              "set grid\nset key off\nset title 'Spacecraft mass at 200 km average altitude'\n"
              f"plot '-' with linespoints pt 7\n{points}e\n")
    run = subprocess.run(["gnuplot"], input=script.encode(), capture_output=True)
    if run.returncode != 0:
        raise ToolError("gnuplot failed: " + run.stderr.decode(errors="replace").strip())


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
    parser.add_argument("--program", default=str(DEFAULT_PROGRAM))
    parser.add_argument("--profile", default=str(DEFAULT_PROFILE), help="thrust profile")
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
        if min(times, default=1) < 1:
            raise ToolError("turn times must be at least 1 s")
        if args.png and shutil.which("gnuplot") is None:
            raise ToolError("gnuplot not found, needed for --png "
                            "(Debian package gnuplot-nox)")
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
    def show(item):
        if isinstance(item, Flight) and not item.in_orbit:
            print(item.failure(), flush=True)
        elif isinstance(item, str):
            print(item, flush=True)

    tunings = sweep(pilot, times, args.maxa, args.tol, args.max_flights, show)
    print("\n".join(sweep_table(tunings)))
    if args.png:
        draw_png(tunings, args.png)
        print(f"Plot written to {args.png}")
    return 0 if all(t.converged for t in tunings) else 1


if __name__ == "__main__":
    sys.exit(main())
