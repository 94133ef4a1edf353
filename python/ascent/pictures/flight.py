"""Pictures of a flight: inertial speed, altitude, thrust acceleration and
dynamic pressure over time, one panel each, and the trajectory, altitude
against downrange, with the flight's events marked.

The histories come from the four plot files that the program writes into its
working folder when a report file is named, looked for beside the report
first (so the tool can be run from anywhere), then in the current folder
(where the program puts them when the typed report name had a path); the
event times and the split of the plot files into flights come from the
report.  Every telemetry line of a flight, apart from its ignition and
lift-off lines, has exactly one line in each plot file, so the report's
telemetry lines tell which plot lines belong to which flight, and their time
column lets us check that report and plot files come from the same run.
Splitting on the time column alone would not do: inside a flight the time
steps back during the altitude homing and before the upper stage cutoff.

A flight that the program stopped (a run-time error, most often 207 when
the vehicle falls back) has no summary; its title says where it stopped.
The error code is only on the program's standard error: `--stderr FILE`
names a saved copy, and tools/fly (in the working folder) and campaign
--keep (in every kept flight's folder) keep one as ascent-stderr.txt, used
when it was written together with the report (an older one belongs to
another session).

gnuplot (Debian package gnuplot-nox) draws the picture; the name of the
output file chooses PNG, SVG or PDF.  A name ending in .html gets an
interactive page instead (ascent_html), drawn from the report's telemetry
alone, so it needs neither gnuplot nor the plot files.

The parts live beside this module, each named here as well: the report and
plot files (flight_files), where everything goes (flight_layout), the
gnuplot script (flight_script) with its dynamic pressure marks
(flight_marks) and its trajectory panel (flight_trajectory).
"""

import os
from typing import Optional, Sequence

from .. import outputs
from .. import pages as ascent_html
from .. import report as ascent_report
from ..errors import ToolError
from . import gnuplot
from .flight_files import (EVENT_LABELS, FLY_STDERR, STDERR_SAME_SESSION,
                           TIME_TOLERANCE, PlotError, find_plot_folder,
                           parse_plot_lines, parse_report, read_plot_files,
                           read_report, session_stderr, split_points)
from .flight_layout import (FLIGHT_COLOURS, HEIGHT, LABEL_H, PANELS, WIDTH,
                            Shown, flight_caption, flight_colours,
                            layout_labels, nice_top, shown_events,
                            terminal_line, text_width)
from .flight_script import build_script

__all__ = [
    "EVENT_LABELS", "FLIGHT_COLOURS", "FLY_STDERR", "FORMATS", "HEIGHT",
    "LABEL_H", "PAGE", "PANELS", "STDERR_SAME_SESSION", "TIME_TOLERANCE",
    "TOOL", "WIDTH", "PlotError", "Shown", "build_script",
    "check_picture_name", "choose_terminal", "drawn_picture",
    "find_plot_folder",
    "flight_caption", "flight_colours", "layout_labels", "nice_top",
    "parse_plot_lines", "parse_report", "read_plot_files", "read_report",
    "render", "session_stderr", "shown_events", "split_points",
    "terminal_line", "text_width", "write_page",
]

TOOL = "plot"   # the tool named in the files it writes


# Picture formats by file name extension, with the gnuplot terminals that
# draw them, the first one available being used.
FORMATS = {
    ".png": ("pngcairo", "png"),
    ".svg": ("svg",),
    ".pdf": ("pdfcairo",),
}

# The interactive page, by its extension.
PAGE = ".html"


def choose_terminal(path: str, exe: str) -> str:
    """The gnuplot terminal for the output file's extension."""
    kind = os.path.splitext(path)[1].lower()
    wanted = FORMATS[kind]
    terminals = gnuplot.gnuplot_terminals(exe)
    for terminal in wanted:
        if terminal in terminals:
            return terminal
    raise PlotError(f"gnuplot cannot write {kind[1:].upper()} (no terminal "
                    f"{' or '.join(wanted)})")


def check_picture_name(path: str) -> str:
    kind = os.path.splitext(path)[1].lower()
    if kind == PAGE:
        return ascent_html.check_page_name(path, "-o")
    if kind not in FORMATS:
        raise ToolError(
            f"{path}: the picture's name must end in .png, .svg, .pdf or "
            f".html, which chooses its format")
    return outputs.check_output(path)


def render(flights: Sequence[ascent_report.Flight], chosen: Sequence[int],
           panel_chunks: Sequence[Sequence[list[tuple[float, float]]]],
           out_path: str, exe: str, terminal: str) -> None:
    """Draw the flights numbered in chosen (1-based) into out_path."""
    overlay = len(chosen) > 1
    colours: Sequence[Optional[str]] = [None] * len(chosen)
    if overlay:
        colours = flight_colours(len(chosen))
    shown = [(flights[n - 1], colour) for n, colour in zip(chosen, colours)]
    for flight, _ in shown:
        if not any(chunks[flight.number - 1] for chunks in panel_chunks):
            raise PlotError(f"the plot files hold no data of flight "
                            f"{flight.number}")
    if overlay:
        title = f"Ascent: all {len(chosen)} flights"
    else:
        flight = shown[0][0]
        which = (f"flight {flight.number} of {len(flights)}, "
                 if len(flights) > 1 else "")
        title = f"Ascent: {which}{flight_caption(flight)}"
    kind = os.path.splitext(out_path)[1].lower()
    with gnuplot.scratch("ascent-plot-") as tmp:
        data_files = []
        t_max = 1.0
        for p, (name, _, _) in enumerate(PANELS):
            files = []
            for flight, _ in shown:
                chunk = panel_chunks[p][flight.number - 1]
                path = os.path.join(tmp, f"f{flight.number}_{name}")
                with open(path, "w") as f:
                    for t, v in chunk:
                        f.write(f"{t:.2f} {v!r}\n")
                files.append(path)
                t_max = max([t_max] + [t for t, _ in chunk]
                            + [t for _, t in flight.events])
            data_files.append(files)
        picture = os.path.join(tmp, "ascent" + kind)
        q = [PANELS[i][0] for i in range(len(PANELS))].index("dynpres.dat")
        max_q = []
        fall_q: list[Optional[tuple[float, float]]] = []
        for one, _ in shown:
            chunk = panel_chunks[q][one.number - 1]
            rows = ascent_html.kept_steps(one.telemetry)
            apex = (rows[ascent_html.fall_back(rows)[1]].t if rows
                    else float("inf"))
            climb = max((p for p in chunk if p[0] <= apex),
                        key=lambda p: p[1], default=(0.0, 0.0))
            worst = max(chunk, key=lambda p: p[1], default=(0.0, 0.0))
            max_q.append(climb)
            fall_q.append(worst if worst[1] > climb[1] else None)
        q_points = [panel_chunks[q][one.number - 1] for one, _ in shown]
        data = drawn_picture(
            build_script(shown, data_files, t_max, title, terminal, picture,
                         max_q, fall_q, q_points), picture, exe)
    outputs.write_output(out_path, data, TOOL)


def drawn_picture(script: str, picture: str, exe: str) -> bytes:
    """The bytes of the picture that gnuplot draws by script at picture."""
    gnuplot.run_gnuplot(script, exe)
    try:
        with open(picture, "rb") as drawn:
            return drawn.read()
    except OSError:
        raise PlotError("gnuplot wrote no picture") from None


def write_page(flights: Sequence[ascent_report.Flight], chosen: Sequence[int],
               report_path: str, out_path: str,
               reference: Optional[int] = None) -> None:
    """The flight page; reference: the number of the flight an overlay's
    differences start against (the first flight shown by default)."""
    colours = (flight_colours(len(chosen)) if len(chosen) > 1
               else [PANELS[0][2]])
    title, data = ascent_html.flight_page(flights, chosen, report_path,
                                          colours)
    data["reference"] = (list(chosen).index(reference)
                         if reference is not None and reference in chosen
                         else 0)
    ascent_html.write_page(out_path, "flight", title, data, TOOL)
