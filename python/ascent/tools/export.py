"""A flight's telemetry as CSV, for a spreadsheet or pandas.

One row per telemetry line of the report, in the order the program wrote
them (the time steps back where the flight homes in on an altitude and
before the upper stage cutoff, so sort by time only knowingly), with the
values as printed.  Each column name carries its unit.  The events of the
flight are in a column of their own, on the row of the step after which the
program wrote them; the lift-off is on the lift-off line.

The first line is a comment, "# ascent-export: ARGUMENTS; key=value...",
naming the report and the flight; read the file with
pandas.read_csv(path, comment="#") or skip one line in a spreadsheet.
"""

import argparse
import csv
import io
import os
import sys

from typing import NoReturn, Optional, Sequence

from . import report as ascent_report
from . import cli, outputs

PROG = "export"

# (column, Telemetry field): the report's columns t, a, vi, h0, r0, alpha,
# beta, theta, Pq and m0+Me.
COLUMNS = (
    ("time_s", "t"),
    ("thrust_accel_m_s2", "a"),
    ("inertial_speed_m_s", "vi"),
    ("altitude_m", "h0"),
    ("range_m", "r0"),
    ("alpha_deg", "alpha"),        # thrust direction off the flight path
    ("beta_deg", "beta"),          # inertial flight path angle
    ("theta_deg", "theta"),        # air-relative flight path angle
    ("dynamic_pressure_Pa", "Pq"),
    ("mass_kg", "m"),
)
EVENTS_COLUMN = "events"
# Two events after the same step share its cell.
EVENT_SEPARATOR = "; "


def flight_rows(flight: ascent_report.Flight
                ) -> list[tuple[ascent_report.Telemetry, str]]:
    """(Telemetry, events text) for every telemetry line of the flight."""
    events: dict[int, list[str]] = {}
    for key, index in flight.event_lines:
        events.setdefault(index, []).append(ascent_report.EVENT_LABELS[key])
    rows = []
    for index, line in enumerate(flight.lines):
        row = ascent_report.parse_telemetry(line)
        if row is not None:
            rows.append((row, EVENT_SEPARATOR.join(events.get(index, []))))
    return rows


def csv_text(flight: ascent_report.Flight,
             flights: list[ascent_report.Flight], report: str,
             argv: Sequence[str]) -> tuple[str, int]:
    out = io.StringIO()
    items = {"report": os.path.abspath(report),
             "flight": f"{flight.number} of {len(flights)}",
             "turn_time_s": outputs.csv_number(flight.turn_time),
             "maxa_deg": outputs.csv_number(flight.maxa),
             "complete": outputs.csv_number(flight.complete)}
    out.write(outputs.csv_comment(PROG, argv, **items) + "\n")
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([name for name, _ in COLUMNS] + [EVENTS_COLUMN])
    rows = flight_rows(flight)
    for row, events in rows:
        writer.writerow([outputs.csv_number(getattr(row, field))
                         for _, field in COLUMNS] + [events])
    return out.getvalue(), len(rows)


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
        raise ascent_report.ReportError(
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
