"""`plot`: a flight's picture or page from its report, the command line
of ascent.pictures.flight (--help)."""

import argparse
import os
from typing import NoReturn, Optional, Sequence

from ..pictures import differences, gnuplot
from ..pictures.flight import (FLY_STDERR, PAGE, PANELS,
                               check_picture_name, choose_terminal,
                               find_plot_folder, read_plot_files,
                               read_report, render, session_stderr,
                               split_points, write_page)
from . import common as cli

PROG = "plot"


def parse_args(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = cli.Parser(
        prog=PROG,
        description="Draw inertial speed, altitude, thrust acceleration and "
        "dynamic pressure of a flight over time, and its trajectory, with "
        "its events, from the report and the plot files of a program run "
        "(found beside the report, else in the current folder).")
    parser.add_argument("report", metavar="REPORT",
                        help="the report file the program wrote")
    parser.add_argument("-o", dest="output", metavar="FILE",
                        default="ascent.png",
                        help="picture to write, PNG, SVG or PDF by its "
                        "extension, or an interactive HTML page (default "
                        "ascent.png); an existing file is replaced only if "
                        "an ascent tool wrote it")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--flight", type=int, metavar="N",
                       help="draw flight N of the report (1-based; default: "
                       "the last)")
    which.add_argument("--all", action="store_true",
                       help="draw all flights of the report over each other")
    which.add_argument("--reference", type=int, metavar="N",
                       help="draw all flights of the report as differences "
                       "against flight N over time (altitude, speed, "
                       "flight-path angle); a page starts with flight N as "
                       "its reference")
    parser.add_argument("--stderr", metavar="FILE",
                        help="the program's standard error, saved, for the "
                        f"code of a run-time error stop (default: "
                        f"{FLY_STDERR} beside the report, kept by tools/fly)")
    return parser.parse_args(argv)


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    check_picture_name(args.output)
    page = os.path.splitext(args.output)[1].lower() == PAGE
    if not page:
        exe = gnuplot.find_gnuplot()
        terminal = choose_terminal(args.output, exe)
    stderr = session_stderr(args.report, args.stderr)
    flights = read_report(args.report, stderr)
    for number in (args.flight, args.reference):
        # A bad argument, not a report that cannot be read.
        if number is not None and not 1 <= number <= len(flights):
            raise cli.ToolError(f"flight {number} out of range: the "
                            f"report holds {len(flights)} "
                            f"flight{'s' if len(flights) != 1 else ''}")
    if args.all or args.reference is not None:
        chosen = [f.number for f in flights]
    elif args.flight is not None:
        chosen = [args.flight]
    else:
        chosen = [len(flights)]
    if page:
        write_page(flights, chosen, args.report, args.output,
                   args.reference)
        print(f"Page written to {os.path.abspath(args.output)}")
        return 0
    if args.reference is not None:
        differences.render(flights, chosen, args.reference, args.output, exe,
                           terminal)
        print(f"Picture written to {os.path.abspath(args.output)}")
        return 0
    folder = find_plot_folder(args.report)
    chunks = [split_points(pts, flights, name)
              for pts, (name, _, _) in zip(read_plot_files(folder), PANELS)]
    render(flights, chosen, chunks, args.output, exe, terminal)
    print(f"Picture written to {os.path.abspath(args.output)}")
    return 0


def entry(argv: Optional[Sequence[str]] = None) -> NoReturn:
    cli.tool_main(PROG, main, argv)


if __name__ == "__main__":
    entry()
