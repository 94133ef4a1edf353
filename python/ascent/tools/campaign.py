"""Flight campaigns: many flights of the ascent program, in parallel.

`campaign grid` flies every combination of turn times and angles;
`campaign monte-carlo N` flies N flights around one turn time and angle with
the boosters, the timing and the steering dispersed.

This module is the command line over the campaign's parts: its plans
(`sampling`), a dispersed motor's profile (`motor`), a plan flown and its
outcome (`flying`), the summary (`summary`) and the picture and page
(`pictures`).

Flights are flown in-process (`flying.fly_plan`) on threads, a flight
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
- burn-rate factor k: thrust times k on a time axis divided by k, sampled
  at whole seconds and scaled to the nominal impulse
  (`motor.scaled_records`);
- turn time and maximum angle of attack, added to the nominal values.

Each is drawn within the range the program can fly, never clipped; the
summary says how much of a distribution the restriction leaves out.
"""

import argparse
import contextlib
import hashlib
import os
import random
import shutil
import sys
import tempfile
import threading
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, NoReturn, Optional, Sequence

from . import report as ascent_report
from .flying import Keeper, Outcome
from .sampling import FlightPlan, MAX_FLIGHTS, MAX_MAXA, MIN_TURN_TIME
from . import (cli, dialogue, flying, motor, outputs, pictures, places,
               pool, sampling, startup, summary)

PROG = "campaign"
ToolError = cli.ToolError

MAX_FACTOR_SIGMA = 50.0   # [%] beyond this it is another motor, not a
#                           dispersion
# On a cluster the queue holds chunks; what is left is about a kilobyte
# per flight on the client (its plan and its outcome, for the summary).
MAX_CLUSTER_FLIGHTS = 1_000_000


# ---- arguments --------------------------------------------------------------

def _sigma(limit: Optional[float] = None) -> Callable[[str], float]:
    return cli.float_range(0.0, limit)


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
    return parser


def _check_args(args: argparse.Namespace,
                argv: Optional[Sequence[str]]) -> None:
    """What the parser cannot check alone: the number of flights, the
    grid's ranges and the options that go together."""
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


def parse_args(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    args = _parser().parse_args(argv)
    _check_args(args, argv)
    return args


def _range_arg(name: str, texts: Sequence[str],
               check: Callable[[str], float]) -> list[float]:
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
    return sampling.grid_values(*texts)


def campaign_command(args: argparse.Namespace) -> list[str]:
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


# ---- the campaign -----------------------------------------------------------

Dispersions = Optional[list[sampling.Dispersion]]


def campaign_plans(args: argparse.Namespace
                   ) -> tuple[list[FlightPlan], Dispersions]:
    """The campaign's flights and, for Monte Carlo, its dispersions; a
    seed not given is drawn here, for the summary and the CSV to name."""
    if args.command == "grid":
        return sampling.grid_flights(args.times, args.angles), None
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(2 ** 32)
    disps = sampling.dispersions(args)
    return sampling.sample_flights(args.flights, disps, args.seed), disps


@dataclass
class Run:
    """A campaign under way: what its flights need, where their rows and
    kept folders go, and the outcomes so far, in flight order."""
    args: argparse.Namespace
    program: Optional[str]
    nominal: bytes
    records: list[tuple[float, float]]
    keeper: Optional[Keeper] = None
    # Without kept flights every worker flies in one folder of its own
    # in here.
    scratch: Optional[str] = None
    nominal_path: str = ""   # in-process: the nominal profile's file
    csv_out: Optional[outputs.CsvOutput] = None
    outcomes: list[Outcome] = field(default_factory=list)
    interrupted: bool = False
    workers: threading.local = field(default_factory=threading.local)


def fly_program(run: Run, plan: FlightPlan) -> tuple[Outcome, Optional[str]]:
    """One flight as a process of --program."""
    program, keeper, args = run.program, run.keeper, run.args
    assert program is not None
    if plan.thrust_factor == 1.0 and plan.burn_rate == 1.0:
        data = run.nominal
    else:
        data = motor.profile_bytes(motor.scaled_records(
            run.records, plan.thrust_factor, plan.burn_rate))
    if keeper is not None:
        try:
            result = dialogue.run_session(program, [plan.answers()],
                                          profile_bytes=data, keep=True,
                                          tmp_root=keeper.staging)
        except OSError as e:
            raise ToolError(f"--keep {args.keep}: cannot fly flight "
                            f"{plan.number} there: {e.strerror}") from None
    else:
        if not hasattr(run.workers, "folder"):
            run.workers.folder = tempfile.mkdtemp(dir=run.scratch)
        result = dialogue.run_session(program, [plan.answers()],
                                      profile_bytes=data,
                                      folder=run.workers.folder)
    # The program writes its report header before anything can stop
    # it; without one, this is not a flight to count but the wrong
    # program, or one that could not run.
    if not result.report and result.error_code is None:
        raise cli.ToolError(f"{program} wrote no report (exit code "
                            f"{result.exit_code}): is it the ascent "
                            f"program?")
    return (flying.read_outcome(plan, result, args.min_perigee),
            result.folder)


def fly_here(run: Run, plan: FlightPlan) -> tuple[Outcome, Optional[str]]:
    """One flight in-process."""
    if pool.stopping():
        raise pool.Stopped()
    min_perigee = run.args.min_perigee
    if run.keeper is None:
        return flying.fly_plan(plan, run.nominal_path, run.records,
                                min_perigee)
    try:
        return flying.fly_plan(plan, run.nominal_path, run.records,
                                min_perigee, run.keeper.staging, run.nominal)
    except OSError as e:
        raise ToolError(f"--keep {run.args.keep}: cannot keep flight "
                        f"{plan.number} there: {e.strerror}") from None


def open_outputs(run: Run, total: int) -> None:
    """The kept flights' folder or the scratch folder, the nominal
    profile's file and the CSV file (`fly_all` removes or closes them)."""
    args = run.args
    items = {"profile_sha256": hashlib.sha256(run.nominal).hexdigest()}
    if args.command != "grid":
        items = {"seed": args.seed, **items}
    # Held, so that a stop signal cannot come between the making of a
    # temporary file or folder and its removal.
    with cli.whole():
        if args.keep is not None:
            run.keeper = Keeper(args.keep, args.keep_worst, total)
            work = run.keeper.staging
        else:
            run.scratch = work = tempfile.mkdtemp(prefix="ascent-campaign-")
        if run.program is None:
            # The nominal profile's very bytes, as the program would
            # read them.
            run.nominal_path = os.path.join(work, places.PROFILE_NAME)
            with open(run.nominal_path, "wb") as f:
                f.write(run.nominal)
        if args.csv is not None:
            run.csv_out = outputs.CsvOutput(args.csv, PROG,
                                            campaign_command(args),
                                            flying.CSV_COLUMNS, **items)


def take(run: Run, flown: tuple[Outcome, Optional[str]]) -> None:
    out, folder = flown
    run.outcomes.append(out)
    if run.csv_out is not None:
        run.csv_out.row(out.row())
    if run.keeper is not None:
        run.keeper.take(out, folder)


def fly_all(run: Run, plans: list[FlightPlan], cluster: Any,
            progress: pool.ProgressLine) -> None:
    """Fly the plans into run, in flight order; after Ctrl-C, the flights
    finished, with run.interrupted set."""
    fly = fly_here if run.program is None else fly_program
    runner = pool.Pool(run.args.jobs, progress=progress,
                       failed=lambda r: r[0].stop_code != 0,
                       inline=run.program is None)

    def flown_all() -> Iterator[tuple[int, tuple[Outcome,
                                                  Optional[str]]]]:
        if cluster is None:
            return runner.run(lambda plan: fly(run, plan), plans)
        from . import cluster as dask_cluster
        keeper = run.keeper
        return cluster.run(dask_cluster.FlightContext(
            run.nominal, run.args.min_perigee,
            keeper.worst if keeper else None), plans,
            keeper.staging if keeper else None)

    try:
        open_outputs(run, len(plans))
        try:
            for _, flown in flown_all():
                # A flight is recorded whole (its CSV row, its outcome, its
                # kept folder) before a stop signal is let through.
                with cli.whole():
                    take(run, flown)
        except KeyboardInterrupt:
            # Any further stop signal is ignored from here on (see cli), so
            # that nothing cuts the keeping and the picture short.
            run.interrupted = True
            for _, flown in (cluster or runner).stop():
                take(run, flown)
    finally:
        # A stop signal now waits until the rows and the kept flights are
        # in place and nothing temporary is left; each step is taken even
        # when one before it fails.
        with cli.whole(), contextlib.ExitStack() as steps:
            if cluster is not None:
                steps.callback(cluster.close)
            if run.scratch is not None:
                steps.callback(shutil.rmtree, run.scratch,
                               ignore_errors=True)
            if run.keeper is not None:
                steps.callback(run.keeper.finish)
            if run.csv_out is not None:
                steps.callback(run.csv_out.close)
            progress.clear()


def fly_nominal(program: Optional[str], nominal: bytes,
                args: argparse.Namespace) -> Optional[tuple[float, float]]:
    """(perigee, apogee) of the flight without dispersion, or None."""
    plan = FlightPlan(0, 1.0, 1.0, args.turn_time, args.maxa)
    if program is None:
        [out] = flying.fly_plans([plan], nominal, args.min_perigee)
    else:
        result = dialogue.run_session(program, [plan.answers()],
                                      profile_bytes=nominal)
        out = flying.read_outcome(plan, result, args.min_perigee)
    if out.perigee is None or out.apogee is None:
        return None
    return out.perigee, out.apogee


def print_summary(run: Run, total: int, disps: Dispersions) -> list[str]:
    """The summary, a grid's table and where the files went, printed;
    the summary's lines, for the page."""
    args = run.args
    lines = summary.summary_lines(run.outcomes, total, args.min_perigee,
                                  disps, run.interrupted,
                                  getattr(args, "seed", None))
    if args.command == "grid":
        lines += [""] + summary.grid_lines(run.outcomes, args.times,
                                           args.angles)
    print("\n".join(lines))
    if args.csv is not None:
        print(f"CSV written to {args.csv}")
    if run.keeper is not None:
        kept = run.keeper.kept
        print(f"Kept {kept} flight{'s' * (kept != 1)} in {args.keep}")
    return lines


def draw(run: Run, lines: list[str]) -> None:
    """The page and the picture; after Ctrl-C, of the finished flights."""
    args, outcomes, interrupted = run.args, run.outcomes, run.interrupted
    # The nominal flight marked in the pictures: flown once more, unless
    # Ctrl-C asked to stop flying.
    nominal = None
    if (args.png or args.html) and args.command != "grid" and not interrupted:
        nominal = fly_nominal(run.program, run.nominal, args)
    grid = (args.times, args.angles) if args.command == "grid" else None
    title = _title(args, len(outcomes) if interrupted else None)
    if args.html is not None:
        pictures.write_page(args.html, title, outcomes, lines,
                            args.min_perigee, nominal, grid)
        print(f"Page written to {args.html}")
    if args.png is not None:
        if interrupted and not any(o.perigee is not None for o in outcomes):
            print(f"No flight completed: {args.png} not written")
        else:
            pictures.draw_png(outcomes, args.png, title, args.min_perigee,
                              nominal, grid)
            print(f"Plot written to {args.png}")


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    start = startup.check_before_flights(args)
    if args.keep is not None:
        flying.check_keep_folder(args.keep)
    cluster = None
    progress = pool.ProgressLine("flights")
    if args.scheduler is not None:
        # Dask only for a campaign that asks for it: its import alone takes
        # a second or more.
        from . import cluster as dask_cluster
        cluster = dask_cluster.Cluster(args.scheduler, progress)
    plans, disps = campaign_plans(args)
    run = Run(args, start.program, start.profile, start.records)
    fly_all(run, plans, cluster, progress)
    lines = print_summary(run, len(plans), disps)
    draw(run, lines)
    if run.interrupted:
        sys.stdout.flush()
        raise KeyboardInterrupt
    return 0


def _title(args: argparse.Namespace, flown: Optional[int] = None) -> str:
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


def entry(argv: Optional[Sequence[str]] = None) -> NoReturn:
    cli.tool_main(PROG, main, argv)


if __name__ == "__main__":
    entry()
