"""Tuning assistant for the ascent program: the command line.

For one turn time, flies the search for the angle of attack that gives an
average orbit altitude at the vehicle's target (200 km as it is) with a
usable perigee (search.converge) and prints every flight; with --sweep,
does it at every turn time of a range (sweep.sweep) and compares the
spacecraft mass across them, in rows, a picture and a page.  Flights are flown in-process, or through the program
given with --program (pilots).
"""

import argparse
import hashlib
import sys
from typing import Any, Callable, NoReturn, Optional, Sequence, Union

from .. import report as ascent_report
from ..stops import whole
from . import common as cli
from ..program import engine
from .. import outputs
from ..program import places
from . import startup
from ..program.vehicle_file import csv_items, read_vehicle
from ..tune.pilots import EnginePilot, Pilot, pilots
from ..program.pool import ProgressLine
from ..tune.search import (ANGLE_DECIMALS, DEFAULT_MAX_FLIGHTS, DEFAULT_MAXA,
                           DEFAULT_TOL, MAXA_LIMIT, Flight, Tuning, converge,
                           fmt_angle, fmt_time, round_angle)
from ..tune.sweep import MAX_SWEEP_TIMES, sweep, sweep_times
from ..pictures.sweep import draw_png, png_terminal, write_page
from ..tune.lines import (CSV_COLUMNS, FLIGHT_HEADER, SWEEP_HEADER, csv_row,
                          final_line, flight_row, heaviest_line, sweep_row)

# Names of the library kept importable from here too, for the scripts and
# tests that tune through this module.
__all__ = ["EnginePilot", "Pilot", "converge", "engine", "fmt_angle",
           "DEFAULT_MAXA", "DEFAULT_TOL", "DEFAULT_MAX_FLIGHTS", "main",
           "entry"]

DEFAULT_PROFILE = places.default_profile()

TOOL = "tune"
ToolError = cli.ToolError


def parse_args(argv: Sequence[str]) -> argparse.Namespace:
    parser = cli.Parser(
        prog=TOOL, description="Find the maximum angle of attack that gives "
        "an average orbit altitude at the vehicle's target orbit (200 km as it "
        "is) with a usable perigee, for one turn time or a range of them.")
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
                        help="km around the target orbit's altitude (default "
                        "%(default)g)")
    parser.add_argument("--min-perigee",
                        type=cli.float_range(0.0, low_open=True),
                        default=ascent_report.MIN_PERIGEE_KM, metavar="KM",
                        help="lowest perigee of a usable orbit, km "
                        "(default %(default)g)")
    parser.add_argument("--max-flights", type=cli.positive_int,
                        default=DEFAULT_MAX_FLIGHTS, metavar="N",
                        help="flights per turn time (default %(default)s)")
    parser.add_argument("--jobs", type=cli.jobs, metavar="N",
                        help="with --sweep: turn times flown at once "
                        "(default: the number of cores)")
    parser.add_argument("--program", metavar="BIN",
                        help="fly this program through its dialogue instead "
                        "of in-process, to compare builds (the build's is "
                        f"{places.default_program()})")
    parser.add_argument("--profile", default=DEFAULT_PROFILE,
                        help="booster thrust profile (default %(default)s)")
    parser.add_argument("--vehicle", metavar="FILE",
                        help="fly this vehicle: a TOML (*.toml) or JSON "
                        "file of the fields of ascent.Vehicle to change "
                        "(default: the vehicle as it is)")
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
    if args.vehicle is not None and args.program is not None:
        raise ToolError("--vehicle and --program: a program flies only its "
                        "own vehicle")
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    args = parse_args(argv)
    start = startup.check_before_flights(args)
    program, profile = start.program, start.profile
    vehicle = read_vehicle(args.vehicle) if args.vehicle is not None else None
    png = None
    if start.gnuplot is not None:
        png = (args.png, start.gnuplot, png_terminal(start.gnuplot))
    csv = None
    try:
        if args.csv:
            # Held, so that a stop signal cannot come between the file's
            # making and its closing below.
            with whole():
                csv = outputs.CsvOutput(
                    args.csv, TOOL, argv, CSV_COLUMNS,
                    profile_sha256=hashlib.sha256(profile).hexdigest(),
                    **csv_items(vehicle))
        if args.sweep is None:
            with pilots(program, profile, vehicle) as pilot_of:
                return tune_one(pilot_of, args, csv)
        with pilots(program, profile, vehicle) as pilot_of:
            return tune_range(pilot_of, args, csv, png)
    finally:
        if csv is not None:
            csv.close()  # also after Ctrl-C: the rows so far are kept
            print(f"Flights written to {args.csv}", flush=True)


def tune_one(pilot_of: Callable[[], Any], args: argparse.Namespace,
             csv: Optional[outputs.CsvOutput]) -> int:
    print(f"Turn time {fmt_time(args.turn_time)} s")
    print(FLIGHT_HEADER, flush=True)

    def show(item: Union[Flight, str]) -> None:
        with whole():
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
    progress = ProgressLine("turn times")
    tunings: list[Tuning] = []

    def keep(tuning: Tuning) -> None:
        with whole():
            progress.clear()
            tunings.append(tuning)
            if csv is not None:
                for f in tuning.flights:
                    csv.row(csv_row(f, args.min_perigee))
            print(sweep_row(tuning), flush=True)

    print(SWEEP_HEADER, flush=True)
    # What is finished is kept, the picture included (a second Ctrl-C or
    # any other stop signal is ignored, see cli).
    interrupted = sweep(pilot_of, times, args, args.jobs, keep, progress)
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
