"""Tuning assistant for the ascent program: the command line of
ascent.tune.

For one turn time, flies the search for the angle of attack that gives an
average orbit altitude at the vehicle's target (200 km as it is) with a
usable perigee (`ascent.tune.tune`) and prints every flight; with --sweep,
does it at every turn time of a range (`ascent.tune.sweep`) and compares
the spacecraft mass across them, in rows, a picture and a page.  Flights
are flown in-process, or through the program given with --program.
"""

import argparse
import hashlib
import sys
from typing import TYPE_CHECKING, Any, NoReturn, Optional, Sequence, Union

from .. import report as ascent_report
from ..stops import whole
from . import common as cli
from ..program import engine
from .. import outputs
from ..program import places
from . import startup
from ..program.vehicle_file import csv_items, read_vehicle
from .. import tune as tuning
from ..tune.pilots import EnginePilot, Pilot
from ..program.pool import ProgressLine
from ..tune.search import (DEFAULT_MAX_FLIGHTS, DEFAULT_MAXA, DEFAULT_TOL,
                           MAXA_LIMIT, Flight, Tuning, converge, fmt_angle,
                           fmt_time)
from ..pictures.sweep import draw_png, png_terminal, write_page
from ..tune.lines import (CSV_COLUMNS, FLIGHT_HEADER, SWEEP_HEADER, csv_row,
                          final_line, flight_row, heaviest_line, sweep_row)

if TYPE_CHECKING:
    from .._ascent import Vehicle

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
                        type=cli.float_range(tuning.MIN_TURN_TIME),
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
    # What goes together on this command line; every value is the
    # library's to check (ascent.tune.check).
    if (args.turn_time is None) == (args.sweep is None):
        raise ToolError("give either TURN_TIME or --sweep FROM TO STEP")
    for option, given in (("--png", args.png), ("--html", args.html),
                          ("--jobs", args.jobs)):
        if given is not None and args.sweep is None:
            raise ToolError(f"{option} needs --sweep")
    return args


# The library names its keyword arguments, this command its options.
OPTIONS = {"turn_times": "--sweep", "maxa": "argument --maxa",
           "vehicle": "--vehicle", "program": "--program"}


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    args = parse_args(argv)
    start = startup.check_before_flights(args)
    vehicle = read_vehicle(args.vehicle) if args.vehicle is not None else None
    asked = asked_of(args, start.program, vehicle)
    csv = None
    try:
        # Held, so that a stop signal cannot come between the file's
        # making and its closing below.
        with whole():
            csv = open_csv(args, argv, start.profile, vehicle)
        if args.sweep is None:
            return tune_one(args, asked, csv)
        return tune_range(args, asked, csv, start.gnuplot)
    finally:
        if csv is not None:
            csv.close()  # also after Ctrl-C: the rows so far are kept
            print(f"Flights written to {args.csv}", flush=True)


def asked_of(args: argparse.Namespace, program: Optional[str],
             vehicle: Optional["Vehicle"]) -> dict[str, Any]:
    """The arguments of ascent.tune's functions, checked there."""
    asked = dict(maxa=args.maxa, tol=args.tol, min_perigee=args.min_perigee,
                 max_flights=args.max_flights, profile=args.profile,
                 program=program, vehicle=vehicle)
    try:
        tuning.check(turn_time=args.turn_time, turn_times=args.sweep,
                     jobs=args.jobs, **asked)
    except ToolError as e:
        raise cli.in_words(e, OPTIONS) from None
    return asked


def open_csv(args: argparse.Namespace, argv: Sequence[str], profile: bytes,
             vehicle: Optional["Vehicle"]) -> Optional[outputs.CsvOutput]:
    """The --csv file, its first line naming the command and the profile's
    SHA-256 (None without --csv)."""
    if not args.csv:
        return None
    return outputs.CsvOutput(
        args.csv, TOOL, argv, CSV_COLUMNS,
        profile_sha256=hashlib.sha256(profile).hexdigest(),
        **csv_items(vehicle))


def tune_one(args: argparse.Namespace, asked: dict[str, Any],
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

    result = tuning.tune(args.turn_time, shown=show, **asked)
    if result.interrupted:
        raise KeyboardInterrupt
    print(final_line(result.tuning))
    return 0 if result.converged else 1


def tune_range(args: argparse.Namespace, asked: dict[str, Any],
               csv: Optional[outputs.CsvOutput], exe: Optional[str]) -> int:
    progress = ProgressLine("turn times")

    def show(tuning: Tuning) -> None:
        with whole():
            progress.clear()
            if csv is not None:
                for f in tuning.flights:
                    csv.row(csv_row(f, args.min_perigee))
            print(sweep_row(tuning), flush=True)

    print(SWEEP_HEADER, flush=True)
    # What is finished is kept, the picture included (a second Ctrl-C or
    # any other stop signal is ignored, see cli).
    result = tuning.sweep(args.sweep, jobs=args.jobs, shown=show,
                          progress=progress, **asked)
    tunings = result.tunings
    if not result.interrupted:
        print(heaviest_line(tunings))
    if exe is not None:
        if result.best is not None:
            draw_png(tunings, args.png, exe, png_terminal(exe), args.sweep[2])
            print(f"Plot written to {args.png}")
        else:
            print(f"Nothing to plot: {args.png} not written")
    write_page(args, tunings)
    if result.interrupted:
        sys.stdout.flush()
        raise KeyboardInterrupt
    return 0 if all(t.converged for t in tunings) else 1


def entry(argv: Optional[Sequence[str]] = None) -> NoReturn:
    cli.tool_main(TOOL, main, argv)


if __name__ == "__main__":
    entry()
