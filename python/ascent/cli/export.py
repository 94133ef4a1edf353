"""`export`: a flight's telemetry as CSV, for a spreadsheet or pandas, the
command line of ascent.telemetry_csv (--help)."""

import argparse
import os
import sys
from typing import NoReturn, Optional, Sequence

from .. import outputs
from .. import report as ascent_report
from ..telemetry_csv import csv_text
from . import common as cli

PROG = "export"


def parse_args(argv: Sequence[str]) -> argparse.Namespace:
    parser = cli.Parser(
        prog=PROG,
        description="Write a flight's telemetry from a report as CSV: one "
        "row per telemetry line, units in the column names, the events in "
        "a column of their own.")
    parser.add_argument("report", metavar="REPORT",
                        help="the report file the program wrote")
    parser.add_argument("--flight", type=int, metavar="N",
                        help="flight N of the report (1-based; default: the "
                        "last)")
    parser.add_argument("-o", dest="output", metavar="FILE",
                        help="CSV file to write (default: standard output); "
                        "an existing file is replaced only if an ascent "
                        "tool wrote it")
    return parser.parse_args(argv)


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    args = parse_args(argv)
    if args.output is not None:
        outputs.check_output(args.output)
    flights = ascent_report.read_report(args.report)
    if not flights:
        raise ascent_report.ReportError(f"no flight in report {args.report}")
    number = len(flights) if args.flight is None else args.flight
    if not 1 <= number <= len(flights):
        # A bad argument, not a report that cannot be read.
        raise cli.ToolError(
            f"flight {number} out of range: the report holds {len(flights)} "
            f"flight{'s' if len(flights) != 1 else ''}")
    text, count = csv_text(flights[number - 1], flights, args.report, argv)
    if args.output is None:
        sys.stdout.write(text)
        sys.stdout.flush()
    else:
        outputs.write_output(args.output, text.encode("utf-8"), PROG)
        print(f"{count} rows of flight {number} written to "
              f"{os.path.abspath(args.output)}")
    return 0


def entry(argv: Optional[Sequence[str]] = None) -> NoReturn:
    cli.tool_main(PROG, main, argv)


if __name__ == "__main__":
    entry()
