"""The report and plot files a flight picture is drawn from, and the split
of the plot files into the report's flights."""

import os
from typing import Optional, Sequence

from .. import report as ascent_report
from ..program import dialogue
from .flight_layout import PANELS


EVENT_LABELS = ascent_report.EVENT_LABELS
PlotError = ascent_report.ReportError
parse_report = ascent_report.parse_report
parse_plot_lines = ascent_report.parse_plot_file

# Plot and report times are both written as F7.2 from the same value.
TIME_TOLERANCE = 0.006

# The standard error that tools/fly and a campaign's kept flights keep
# beside the report, and how close in time to the report it must have been
# written to belong to it: the program writes its error line just before
# it writes out the report.
FLY_STDERR = dialogue.STDERR_NAME
STDERR_SAME_SESSION = 10.0  # s


def read_report(path: str, stderr: Optional[bytes] = None) -> list[ascent_report.Flight]:
    """The flights of a report that have telemetry: a run-time error at the
    turn-time prompt makes a flight of its own, with nothing to draw."""
    flights = ascent_report.read_report(path, stderr)
    while flights and not flights[-1].lines:
        flights.pop()
    if not flights:
        raise PlotError(f"no flight in report {path}")
    return flights


def session_stderr(report_path: str, stderr_path: Optional[str] = None
                   ) -> Optional[bytes]:
    """The program's standard error for this report, as bytes, or None."""
    if stderr_path is not None:
        return _read(stderr_path, "standard error file")
    kept = os.path.join(os.path.dirname(os.path.abspath(report_path)),
                        FLY_STDERR)
    try:
        apart = abs(os.path.getmtime(kept) - os.path.getmtime(report_path))
    except OSError:
        return None
    return _read(kept, "standard error file") \
        if apart <= STDERR_SAME_SESSION else None


def _read(path: str, what: str) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise PlotError(f"cannot read {what} {path}: {e.strerror}") from None


def find_plot_folder(report_path: str) -> str:
    """The folder with the plot files: the report's, else the current one."""
    names = [p[0] for p in PANELS]
    candidates = [os.path.dirname(os.path.abspath(report_path))]
    here = os.getcwd()
    if os.path.realpath(here) != os.path.realpath(candidates[0]):
        candidates.append(here)
    partial = None
    for folder in candidates:
        present = [n for n in names if os.path.isfile(os.path.join(folder, n))]
        if len(present) == len(names):
            return folder
        if present and partial is None:
            partial = folder, present
    if partial is not None:
        folder, present = partial
        missing = ", ".join(n for n in names if n not in present)
        raise PlotError(f"plot file {missing} missing in {folder}")
    raise PlotError("no plot files (speed.dat, height.dat, accel.dat, "
                    "dynpres.dat) beside the report or here; the program "
                    "writes them when it is given a report file name")


def read_plot_files(folder: str) -> list[list[tuple[float, float]]]:
    return [ascent_report.read_plot_file(os.path.join(folder, name))
            for name, _, _ in PANELS]


def split_points(points: list[tuple[float, float]],
                 flights: Sequence[ascent_report.Flight], name: str
                 ) -> list[list[tuple[float, float]]]:
    """Split one plot file's points into the report's flights.

    Each flight takes as many lines as it has telemetry steps; the last one
    takes the rest, as a run stopped by a run-time error may have lost its
    last report lines but not its last plot lines, or the other way round.
    """
    chunks = []
    pos = 0
    for i, flight in enumerate(flights):
        expected = flight.step_times
        last = i == len(flights) - 1
        end = len(points) if last else min(len(points), pos + len(expected))
        chunk = points[pos:end]
        for k, ((t, _), t_report) in enumerate(zip(chunk, expected)):
            if abs(t - t_report) > TIME_TOLERANCE:
                raise PlotError(
                    f"{name} does not belong to this report: its line "
                    f"{pos + k + 1} has t = {t:.2f}, flight {flight.number} "
                    f"of the report has t = {t_report:.2f}")
        if last and flight.complete and len(chunk) > len(expected):
            extra = len(chunk) - len(expected)
            lines = "lines" if extra > 1 else "line"
            raise PlotError(f"{name} holds {extra} {lines} more than the "
                            f"report")
        chunks.append(chunk)
        pos = end
    return chunks
