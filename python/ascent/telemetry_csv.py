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

import csv
import io
import os
from typing import Sequence

from . import outputs
from . import report as ascent_report

TOOL = "export"   # the tool named in the files it writes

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
    out.write(outputs.csv_comment(TOOL, argv, **items) + "\n")
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([name for name, _ in COLUMNS] + [EVENTS_COLUMN])
    rows = flight_rows(flight)
    for row, events in rows:
        writer.writerow([outputs.csv_number(getattr(row, field))
                         for _, field in COLUMNS] + [events])
    return out.getvalue(), len(rows)
