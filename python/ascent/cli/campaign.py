"""`campaign`: the command line of flight campaigns (ascent.campaign).

`campaign grid` flies every combination of turn times and angles;
`campaign monte-carlo N` flies N flights around one turn time and angle
with the boosters, the timing, the steering and any vehicle field
dispersed, and says what drives the outcomes.  Flights fly
in-process on threads (--jobs), as processes of a program (--program
BIN), or on the workers of a Dask cluster (--scheduler ADDRESS): the same
rows, byte for byte.
"""

import argparse
import os
import sys
from typing import Any, Callable, NoReturn, Optional, Sequence

from .. import campaign
from .. import report as ascent_report
from ..campaign import run, sampling
from ..campaign.cluster import WORKER_RETURN
from ..campaign.keep import check_keep_folder
from ..campaign.sampling import MAX_MAXA, MIN_TURN_TIME
from ..program import places, pool
from ..stops import whole
from . import common as cli
from . import startup
from ..program.vehicle_file import read_vehicle

PROG = "campaign"
ToolError = cli.ToolError

MAX_FACTOR_SIGMA = sampling.MAX_FACTOR_SIGMA


# ---- arguments --------------------------------------------------------------

def _sigma(limit: Optional[float] = None) -> Callable[[str], float]:
    return cli.float_range(0.0, limit)


def _field_sigma(text: str) -> tuple[str, float]:
    """FIELD=SIGMA of --disperse; the field and the sigma's range are
    checked with the vehicle, before any flight."""
    name, eq, sigma = text.partition("=")
    if not eq or not name.strip():
        raise argparse.ArgumentTypeError(
            f"expected FIELD=SIGMA (SIGMA in % of the field), not {text!r}")
    try:
        value = cli.finite_float(sigma)
    except argparse.ArgumentTypeError:
        raise argparse.ArgumentTypeError(
            f"{name}: SIGMA is a number of %, not {sigma!r}") from None
    return name.strip(), value


def _common_options() -> cli.Parser:
    """The options of both commands."""
    common = cli.Parser(add_help=False, allow_abbrev=False)
    common.add_argument("--program", metavar="BIN",
                        help="fly this program, a process per flight, "
                        "instead of in-process, to compare builds (the "
                        f"build's is {places.default_program()})")
    common.add_argument("--profile", default=places.default_profile(),
                        help="the nominal booster thrust profile "
                        "(default: %(default)s)")
    common.add_argument("--vehicle", metavar="FILE",
                        help="fly this vehicle: a TOML (*.toml) or JSON "
                        "file of the fields of ascent.Vehicle to change "
                        "(default: the vehicle as it is)")
    common.add_argument("--jobs", type=cli.jobs,
                        help="flights at once (default: the number of "
                        f"cores, {pool.default_jobs()})")
    common.add_argument("--scheduler", metavar="ADDRESS",
                        help="fly on the Dask cluster of this scheduler "
                        "(tcp://HOST:PORT or HOST:PORT), whose workers "
                        "have the same "
                        "build of the ascent package; a campaign outlives "
                        "the loss of any worker, the last one too, if one "
                        f"joins within {WORKER_RETURN:g} s; needs Dask's "
                        "distributed")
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
    return common


def _parser() -> cli.Parser:
    common = _common_options()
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
    mc.add_argument("--disperse", type=_field_sigma, action="append",
                    default=[], metavar="FIELD=SIGMA",
                    help="disperse a field of ascent.Vehicle: its value "
                    "times a factor of 1-sigma SIGMA %% (above 0, below "
                    "25), drawn within 4 sigma; repeatable")
    return parser


def _disperse_arg(pairs: Sequence[tuple[str, float]]) -> dict[str, float]:
    """The --disperse options as the mapping ascent.campaign takes."""
    fields: dict[str, float] = {}
    for name, sigma in pairs:
        if name in fields:
            raise ToolError(f"--disperse {name}: given twice")
        fields[name] = sigma
    return fields


def parse_args(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    args = _parser().parse_args(argv)
    if args.command == "monte-carlo":
        args.disperse = _disperse_arg(args.disperse)
    if args.png is not None and \
            os.path.splitext(args.png)[1].lower() != ".png":
        raise ToolError(f"--png {args.png}: the picture is a PNG file; "
                        f"name it *.png")
    return args


def dispersion_args(args: argparse.Namespace) -> dict[str, float]:
    """The arguments of sampling.dispersions from a Monte Carlo command
    (for the benchmarks)."""
    return {name: getattr(args, name) for name in (
        "turn_time", "maxa", "thrust_sigma", "burn_rate_sigma",
        "turn_time_sigma", "maxa_sigma")}


# The library names its keyword arguments, this command its options.
OPTIONS = {"flights": "N", "turn_time": "--turn-time", "maxa": "--maxa",
           "turn_times": "--turn-times", "jobs": "--jobs",
           "executor": "--scheduler", "program": "--program",
           "vehicle": "--vehicle", "disperse": "--disperse",
           "keep": "--keep", "keep_worst": "--keep-worst",
           "min_perigee": "--min-perigee", "seed": "--seed"}


def _kwargs(args: argparse.Namespace, program: Optional[str]
            ) -> dict[str, Any]:
    """The arguments of ascent.campaign's function for the command."""
    kwargs: dict[str, Any] = dict(
        profile=args.profile, program=program, min_perigee=args.min_perigee,
        jobs=args.jobs, executor=args.scheduler, csv=args.csv,
        keep=args.keep, keep_worst=args.keep_worst,
        vehicle=read_vehicle(args.vehicle)
        if args.vehicle is not None else None)
    if args.command == "grid":
        return dict(kwargs, turn_times=args.turn_times, maxa=args.maxa)
    return dict(kwargs, flights=args.flights, turn_time=args.turn_time,
                maxa=args.maxa, seed=args.seed,
                thrust_sigma=args.thrust_sigma,
                burn_rate_sigma=args.burn_rate_sigma,
                turn_time_sigma=args.turn_time_sigma,
                maxa_sigma=args.maxa_sigma, disperse=args.disperse)


def fly(args: argparse.Namespace, kwargs: dict[str, Any],
        progress: pool.ProgressLine) -> run.Result:
    """The campaign, its outputs that could not be written named in
    result.unwritten."""
    try:
        if args.command == "grid":
            return campaign.grid(progress=progress, **kwargs)
        flights = kwargs.pop("flights")
        return campaign.monte_carlo(flights, progress=progress, **kwargs)
    except campaign.Unwritten as e:
        return e.result
    except ToolError as e:
        raise cli.in_words(e, OPTIONS) from None
    finally:
        with whole():
            progress.clear()


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    start = startup.check_before_flights(args)
    if args.keep is not None:
        check_keep_folder(args.keep)
    result = fly(args, _kwargs(args, start.program),
                 pool.ProgressLine("flights"))
    print("\n".join(result.summary))
    say_written(args, result)
    draw(result, args.html, args.png)
    sys.stdout.flush()
    # Every output that could be written is; each that could not is
    # named, and the run ends with exit code 2 (after a stop signal, with
    # the signal's).
    for line in result.unwritten.values():
        cli.say(f"{PROG}: {line}")
    if result.interrupted:
        raise KeyboardInterrupt
    return 2 if result.unwritten else 0


def say_written(args: argparse.Namespace, result: run.Result) -> None:
    """The outputs of the flights, each that was written."""
    unwritten = result.unwritten
    if args.csv is not None and args.csv not in unwritten:
        print(f"CSV written to {args.csv}")
    companion = run.sensitivity_path(result.settings)
    if companion is not None and result.sensitivity and \
            companion not in unwritten:
        print(f"Sensitivity table written to {companion}")
    if args.keep is not None and args.keep not in unwritten:
        kept = result.kept
        print(f"Kept {kept} flight{'s' * (kept != 1)} in {args.keep}")


def draw(result: run.Result, html: Optional[str], png: Optional[str]
         ) -> None:
    """The page and the picture; after Ctrl-C, of the finished flights;
    one that cannot be written goes to result.unwritten."""
    nominal = run.nominal_of(result) if (png or html) else None
    if html is not None:
        try:
            run.draw_page(result, html, nominal)
            print(f"Page written to {html}")
        except ToolError as e:
            result.unwritten[html] = str(e)
    if png is not None:
        try:
            if run.draw_png(result, png, nominal):
                print(f"Plot written to {png}")
            else:
                print(f"No flight completed: {png} not written")
        except ToolError as e:
            result.unwritten[png] = str(e)


def entry(argv: Optional[Sequence[str]] = None) -> NoReturn:
    cli.tool_main(PROG, main, argv)


if __name__ == "__main__":
    entry()
