"""The heaviest spacecraft under constraints: the command line of
ascent.optimize.

Maximises SC_M over the turn time (the angle tuned to the target orbit at
each), subject to the perigee floor and optional limits on max q and the
thrust acceleration, optionally moving vehicle fields (--free) and asking
for a probability of a valid orbit under dispersions (--confidence).  Prints a
row per design evaluated, then the heaviest feasible design with the turn
time and angle to type into the program; writes every evaluation to
--csv and a page to --html.  Needs SciPy: Debian's python3-scipy, under
/usr/bin/python3.
"""

import argparse
import hashlib
import sys
from typing import Any, NoReturn, Optional, Sequence

from .. import outputs
from ..optimize import (Dispersion, Free, Limits, Plan, Result,
                        check_problem, optimize)
from ..optimize import search
from ..optimize.answer import best_lines, closest_line
from ..optimize.robust import check_spread
from ..optimize.page import check_page, write_page
from ..optimize.record import csv_columns, csv_row, header, row, trade_lines
from ..program import places
from ..program.pool import ProgressLine
from ..program.profile import check_profile
from ..program.vehicle_file import csv_items, read_vehicle
from ..stops import whole
from ..tune.search import plural
from . import common as cli

TOOL = "optimize"
ToolError = cli.ToolError


def bounds(text: str) -> tuple[float, float]:
    """LO:HI, two finite numbers with LO below or at HI."""
    parts = text.split(":")
    if len(parts) != 2:
        raise argparse.ArgumentTypeError(f"expected LO:HI, not {text}")
    low, high = (cli.finite_float(p) for p in parts)
    if low > high:
        raise argparse.ArgumentTypeError(f"{text}: LO above HI")
    return low, high


def seed(text: str) -> int:
    """A whole number from 0 to 2**32 - 1, as the evolution takes."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text}") \
            from None
    if not 0 <= value < 2 ** 32:
        raise argparse.ArgumentTypeError(f"{text} is not 0 to {2 ** 32 - 1}")
    return value


def field_sigma(text: str) -> Dispersion:
    """FIELD=SIGMA of --disperse (the campaign checks the field and the
    sigma's range before any flight)."""
    name, sep, rest = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"expected FIELD=SIGMA, not {text}")
    return Dispersion(name, cli.finite_float(rest))


def free_field(text: str) -> Free:
    name, sep, rest = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"expected FIELD=LO:HI, not {text}")
    low, high = bounds(rest)
    return Free(name, low, high)


def parse_args(argv: Sequence[str]) -> argparse.Namespace:
    p = cli.Parser(prog=TOOL, description="The heaviest spacecraft SC_M "
                   "that reaches a valid orbit at the vehicle's target "
                   "(200 km as it is) within the limits, over the turn time "
                   "(the angle tuned at each) and any free vehicle fields.  "
                   "Needs SciPy (python3-scipy, under /usr/bin/python3).")
    p.add_argument("--turn-time", type=bounds, default=(2.0, 9.0),
                   metavar="LO:HI", help="turn-time bounds, s (default 2:9)")
    p.add_argument("--free", type=free_field, action="append", default=[],
                   metavar="FIELD=LO:HI", help="also move this vehicle field "
                   "(ascent.vehicle_fields()) within LO:HI; repeatable")
    p.add_argument("--min-perigee", type=cli.float_range(0.0, low_open=True),
                   default=120.0, metavar="KM",
                   help="lowest perigee of a valid orbit (default 120)")
    p.add_argument("--max-q-pa", type=cli.float_range(0.0, low_open=True),
                   metavar="PA", help="highest max q, Pa")
    p.add_argument("--max-accel", type=cli.float_range(0.0, low_open=True),
                   metavar="M_S2", help="highest thrust acceleration, m/s2")
    p.add_argument("--confidence", type=cli.float_range(
        0.0, 1.0, low_open=True, high_open=True), metavar="P",
        help="lowest probability of a valid orbit under the dispersions")
    # The factors' sigmas are the campaign's, at most 50 %.
    for name, unit, most in (("thrust", "%%", 50.0),
                             ("burn-rate", "%%", 50.0),
                             ("turn-time", "s", None), ("maxa", "deg", None)):
        p.add_argument(f"--{name}-sigma", type=cli.float_range(0.0, most),
                       default=0.0, metavar="SIGMA",
                       help=f"1-sigma dispersion of the {name}, {unit}")
    p.add_argument("--disperse", type=field_sigma, action="append",
                   default=[], metavar="FIELD=SIGMA",
                   help="1-sigma dispersion of a field of ascent.Vehicle, "
                   "%% of its value, as campaign monte-carlo's; repeatable")
    p.add_argument("--flights", type=cli.positive_int, default=500,
                   metavar="N", help="Monte Carlo flights per candidate, "
                   "at most (default 500)")
    p.add_argument("--ci-width", type=cli.float_range(
        0.0, 1.0, low_open=True), metavar="W", help="stop a candidate's "
        "Monte Carlo once its 95 %% interval is narrower than W")
    p.add_argument("--trade", action="store_true", help="print, per turn "
                   "time, SC_M against the probability of a valid orbit")
    p.add_argument("--seed", type=seed, default=1, help="seed of the "
                   "dispersions (the same for every candidate) and of the "
                   "evolution (default 1)")
    p.add_argument("--scan", type=cli.positive_int,
                   default=search.DEFAULT_SCAN, metavar="N",
                   help="turn times of the first scan (default %(default)s)")
    p.add_argument("--jobs", type=cli.jobs, metavar="N",
                   help="evaluations at once (default: the cores)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="evaluate on the Dask cluster of this scheduler")
    p.add_argument("--profile", default=places.default_profile(),
                   help="booster thrust profile (default %(default)s)")
    p.add_argument("--vehicle", metavar="FILE", help="fly this vehicle "
                   "(a TOML or JSON file of ascent.Vehicle fields)")
    p.add_argument("--csv", metavar="FILE", help="every evaluation, a row")
    p.add_argument("--html", metavar="FILE", help="a page of the search")
    args = p.parse_args(argv)
    args.spread = tuple(Dispersion(n, s) for n, s in (
        ("thrust", args.thrust_sigma), ("burn-rate", args.burn_rate_sigma),
        ("turn-time", args.turn_time_sigma), ("maxa", args.maxa_sigma))
        if s > 0) + tuple(args.disperse)
    if (args.confidence is not None or args.trade) and not args.spread:
        raise ToolError("--confidence and --trade need a dispersion "
                        "(--thrust-sigma, --burn-rate-sigma, "
                        "--turn-time-sigma, --maxa-sigma or --disperse)")
    if args.spread and args.confidence is None and not args.trade:
        raise ToolError("a dispersion needs --confidence P or --trade")
    if args.ci_width is not None and not args.spread:
        raise ToolError("--ci-width needs a dispersion and --confidence P "
                        "or --trade")
    if args.jobs is not None and args.scheduler is not None:
        raise ToolError("--jobs and --scheduler: the cluster's workers "
                        "decide")
    if args.turn_time[0] < 1:
        raise ToolError("--turn-time: turn times must be at least 1 s")
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    args = parse_args(argv)
    try:
        search.import_scipy()
    except ImportError as e:
        raise ToolError(str(e)) from None
    check_engine()
    profile = places.read_profile(args.profile)
    if args.html is not None:
        check_page(args.html)
    outputs.check_outputs([("--csv", args.csv), ("--html", args.html)])
    vehicle = read_vehicle(args.vehicle) \
        if args.vehicle is not None else None
    # The vehicle's separation is where the profile must reach.
    check_profile(profile, args.profile, vehicle)
    check_problem(args.turn_time, args.free, vehicle, args.scan)
    check_spread(args.spread, vehicle)
    executor: Any = None
    if args.scheduler is not None:
        from ..campaign.cluster import ClusterExecutor
        executor = ClusterExecutor(args.scheduler)
    csv = None
    try:
        if args.csv:
            with whole():
                csv = outputs.CsvOutput(
                    args.csv, TOOL, argv, csv_columns(args.free),
                    profile_sha256=hashlib.sha256(profile).hexdigest(),
                    **csv_items(vehicle))
        return run(args, vehicle, executor, csv)
    finally:
        if csv is not None:
            csv.close()
            print(f"Evaluations written to {args.csv}", flush=True)
        if executor is not None:
            executor.shutdown(wait=True, cancel_futures=True)


def check_engine() -> None:
    """The package's engine, which every evaluation flies on: the optimiser
    drives no program."""
    import ascent
    if ascent.engine_error() is not None:
        raise ToolError("the flight engine is not built: run tools/fly (it "
                        "builds it when pybind11 and Python's headers are "
                        "there: apt-get install pybind11-dev python3-dev)")


def run(args: argparse.Namespace, vehicle: Any, executor: Any,
        csv: Optional[outputs.CsvOutput]) -> int:
    robust = bool(args.spread)
    # On a terminal, the Monte Carlo of the design under way.
    progress = ProgressLine("Monte Carlo flights of the next design")

    def shown(e: Any) -> None:
        with whole():
            progress.clear()
            if e.number == 1:  # once the design variables are checked
                print(header(args.free, robust), flush=True)
            if csv is not None:
                csv.row(csv_row(e))
            print(row(e, args.free, robust), flush=True)

    plan = Plan(args.spread, args.seed, args.flights, args.ci_width) \
        if robust else None
    limits = Limits(args.min_perigee, args.max_q_pa, args.max_accel,
                    args.confidence)
    result = optimize(turn_time=args.turn_time, free=args.free,
                      limits=limits, plan=plan, scan=args.scan,
                      seed=args.seed, profile=args.profile, vehicle=vehicle,
                      jobs=args.jobs, executor=executor, shown=shown,
                      progress=progress if robust else None)
    progress.clear()
    report(args, result)
    if result.interrupted:
        sys.stdout.flush()
        raise KeyboardInterrupt
    return 0 if result.best is not None else 1


def report(args: argparse.Namespace, result: Result) -> None:
    if args.trade:
        print()
        print("\n".join(trade_lines(result.evaluations, result.best)))
    print()
    if result.interrupted:
        print(f"Interrupted after {plural(result.nfev, 'evaluation')}: "
              f"the best feasible design so far follows.")
    if result.best is not None:
        print("\n".join(best_lines(result.best, result.active, args.free,
                                   result.nfev, result.flights,
                                   result.seconds)))
    elif result.interrupted:
        print("No feasible design so far.")
    else:
        print(closest_line(result.closest, result.limits, args.free))
    if args.html is not None and result.evaluations:
        write_page(args.html, result, TOOL)
        print(f"Page written to {args.html}", flush=True)


def entry(argv: Optional[Sequence[str]] = None) -> NoReturn:
    cli.tool_main(TOOL, main, argv)


if __name__ == "__main__":
    entry()
