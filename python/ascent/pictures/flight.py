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
"""

import colorsys
import math
import os
import tempfile
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

from .. import formats
from .. import outputs
from .. import pages as ascent_html
from .. import report as ascent_report
from ..errors import ToolError
from ..program import dialogue
from . import gnuplot
from . import labels as placing

TOOL = "plot"   # the tool named in the files it writes

# Pixels of a PNG or SVG, points of a PDF: the panels over time, then the
# trajectory; an overlay's key adds a row per flight below.
WIDTH, TIME_HEIGHT = 900, 1000
TRAJECTORY_H, TRAJECTORY_TITLE, AXIS_H = 240, 30, 52
HEIGHT = TIME_HEIGHT + TRAJECTORY_TITLE + TRAJECTORY_H + AXIS_H
LABEL_H = 14  # pixels of a line of the 9-point type

# (file, axis label, curve colour of a single-flight picture)
PANELS = (
    ("speed.dat", formats.SPEED.label, "#1f5fa8"),
    ("height.dat", formats.ALTITUDE.label, "#2a8a3a"),
    ("accel.dat", formats.ACCELERATION.label, "#c0392b"),
    ("dynpres.dat", formats.DYNAMIC_PRESSURE.label, "#7d3c98"),
)

FLIGHT_COLOURS = ("#1f5fa8", "#d35400", "#2a8a3a", "#c0392b", "#7d3c98",
                  "#8c564b", "#d4a017", "#17a2b8")

# Picture formats by file name extension, with the gnuplot terminals that
# draw them, the first one available being used.
FORMATS = {
    ".png": ("pngcairo", "png"),
    ".svg": ("svg",),
    ".pdf": ("pdfcairo",),
}

# The interactive page, by its extension.
PAGE = ".html"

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


# Advance widths in pixels of a 9-point sans-serif font as pngcairo draws it.
_NARROW, _SEMI, _WIDE = "il.,:;!'|", "fjtr-()I", "mwMW"


def text_width(text: str) -> float:
    return 2 + sum(3.1 if c in _NARROW else 4.9 if c in _SEMI
                   else 4.0 if c == " " else 11.0 if c in _WIDE
                   else 7.3 if c.isupper() else 7.0 for c in text)


def layout_labels(items: Sequence[tuple[float, str]],
                  x_of: Callable[[float], float],
                  width: Callable[[str], float] = text_width,
                  offset: float = 4, pad: float = 6
                  ) -> list[tuple[float, str, int]]:
    """Place event labels in rows above the top panel.

    items: (time, text); x_of maps a time to a pixel column and width a
    text to its length in pixels.  Every label hangs to the right of a
    leader line rising from its event.  Going from the last event to the
    first, each label takes the lowest row where it overlaps no label and
    no higher leader runs through it, so labels of events close together
    climb a staircase, the earliest highest, and no leader crosses a label.
    Returns (time, text, row) in time order.
    """
    placed: list[tuple[float, int, float, float]] = []  # (x, row, x0, x1)
    result = []
    for t, text in sorted(items, reverse=True):
        x = x_of(t)
        x0, x1 = x + offset, x + offset + width(text)
        row = 0
        while any((r == row and x1 + pad > p0 and x0 < p1 + pad)
                  or (r > row and x0 - 1 <= px <= x1 + 1)
                  for px, r, p0, p1 in placed):
            row += 1
        placed.append((x, row, x0, x1))
        result.append((t, text, row))
    return result[::-1]


_q = gnuplot.gnuplot_string


def _fmt(value: Optional[float]) -> str:
    return "?" if value is None else f"{value:g}"


def flight_caption(flight: ascent_report.Flight) -> str:
    return (f"turn time {_fmt(flight.turn_time)} s, "
            f"maxa {_fmt(flight.maxa)}°")


def flight_colours(n: int) -> list[str]:
    """n distinct curve colours: the hand-picked ones while they last, else
    hues evenly from red to purple (not round to red again, so the first and
    last differ), alternately darker and lighter so that neighbours differ
    in more than hue."""
    if n <= len(FLIGHT_COLOURS):
        return list(FLIGHT_COLOURS[:n])
    colours = []
    for i in range(n):
        light = 0.36 if i % 2 == 0 else 0.56
        rgb = colorsys.hls_to_rgb(0.85 * i / (n - 1), light, 0.8)
        colours.append("#" + "".join(f"{round(c * 255):02x}" for c in rgb))
    return colours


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


Shown = Sequence[tuple[ascent_report.Flight, Optional[str]]]


@dataclass
class _Layout:
    """Where everything goes, in the PNG's pixels."""
    height: int
    left: int
    right: int
    x_max: float
    title_h: int
    row_h: int
    key_h: int
    top_of_panels: float
    panel_h: float
    gap: int
    labels: list[tuple[float, str, int]]
    events: list[list[tuple[str, float]]]  # (label, time) of each flight

    def x_px(self, t: float) -> float:
        return self.left + t / self.x_max * (WIDTH - self.left - self.right)

    def sy(self, py: float) -> float:
        """Pixels from the top to screen coordinates."""
        return 1 - py / self.height

    def panel_top(self, p: int) -> float:
        return self.top_of_panels + p * (self.panel_h + self.gap)

    @property
    def trajectory_top(self) -> float:
        return self.height - self.key_h - AXIS_H - TRAJECTORY_H


def _sx(px: float) -> float:
    return px / WIDTH


def shown_events(shown: Shown) -> list[list[tuple[str, float]]]:
    """The events each flight shown marks: none after a ground impact."""
    return [ascent_html.drawn_events(
        flight, ascent_html.kept_steps(flight.telemetry))
        for flight, _ in shown]


def _layout(shown: Shown, t_max: float) -> _Layout:
    left, right, bottom = 80, 28, AXIS_H  # pixels
    title_h, row_h, gap = 30, 15, 10
    if len(shown) == 1:
        title_h += 18  # the verdict's line under the title
    # An overlay's key gets a strip of its own under the trajectory, the
    # picture growing by it: inside a panel its long lines hid the curves,
    # a falling one above all.
    key_h = len(shown) * row_h + 8 if len(shown) > 1 else 0
    height = HEIGHT + key_h
    bottom += key_h + TRAJECTORY_TITLE + TRAJECTORY_H + AXIS_H
    step = 50 if t_max > 200 else 10
    events = shown_events(shown)
    at = _Layout(height, left, right, max(step, -(-t_max // step) * step),
                 title_h, row_h, key_h, 0.0, 0.0, gap, [], events)
    # Labels once per event, at the time of the last flight shown that has
    # it; every flight shown gets its own lines.
    label_time: dict[str, float] = {}
    for marks in events:
        label_time.update(marks)
    items = [(t, text) for text, t in label_time.items()]
    # Leave room on the right for the labels of the last events.
    while any(at.x_px(t) + 4 + text_width(text) > WIDTH - 8
              for t, text in items):
        at.x_max += step
    at.labels = layout_labels(items, at.x_px)
    rows = 1 + max((row for _, _, row in at.labels), default=-1)
    at.top_of_panels = title_h + rows * row_h + 6
    at.panel_h = (height - at.top_of_panels - bottom - 3 * gap) / 4
    return at


def terminal_line(terminal: str, height: int) -> str:
    """The layout is reckoned in the PNG's pixels.  SVG and PDF get a page
    of as many units (points in the PDF), on which the same type comes out
    no larger than in the PNG, so labels placed apart stay apart."""
    if terminal == "pngcairo":
        return (f"set terminal pngcairo size {WIDTH},{height} noenhanced "
                f"font 'Sans,9' linewidth 1")
    if terminal == "pdfcairo":
        return (f"set terminal pdfcairo size {WIDTH / 72:.4f}in,"
                f"{height / 72:.4f}in noenhanced font 'Sans,9' linewidth 1")
    if terminal == "svg":
        return (f"set terminal svg size {WIDTH},{height} noenhanced "
                f"font 'Sans,9' linewidth 1 background '#ffffff'")
    # libgd draws no dashes and wider text: finer type, paler lines.
    return (f"set terminal png size {WIDTH},{height} noenhanced "
            f"font 'Sans,8'")


def build_script(shown: Shown,
                 data_files: Sequence[Sequence[str]], t_max: float,
                 title: str, terminal: str, out_path: str,
                 max_q: Sequence[tuple[float, float]] = (),
                 fall_q: Sequence[Optional[tuple[float, float]]] = (),
                 q_points: Sequence[Sequence[tuple[float, float]]] = ()
                 ) -> str:
    """gnuplot commands for the picture.

    shown: list of (flight, colour or None); data_files[panel][i] is the
    data file of shown[i] for that panel; t_max the latest time drawn;
    max_q[i] the (time, value) of shown[i]'s largest dynamic pressure of
    the climb, fall_q[i] that of its fall when larger, or None; q_points[i]
    shown[i]'s dynamic pressure curve, which no label may hide.
    """
    at = _layout(shown, t_max)
    cairo = terminal in ("pngcairo", "pdfcairo", "svg")
    s = [
        "set encoding utf8",
        terminal_line(terminal, at.height),
        f"set output {_q(out_path)}",
        "set multiplot",
        f"set lmargin at screen {_sx(at.left):.5f}",
        f"set rmargin at screen {_sx(WIDTH - at.right):.5f}",
        f"set xrange [0:{at.x_max:g}]",
        "set mxtics 5",
        "set grid xtics ytics lc rgb '#dddddd' lw 1 dt 1",
        "set border lc rgb '#444444'",
        "set tics nomirror out scale 0.6",
        "set ytics mirror",
        "set xtics mirror",
        "unset key",
    ]
    for p in range(len(PANELS)):
        s += _panel(p, at, shown, data_files[p], title, cairo, max_q,
                    fall_q, q_points)
    s += _trajectory(at, shown, cairo)
    s.append("unset multiplot")
    s.append("set output")
    return "\n".join(s) + "\n"


def _panel(p: int, at: _Layout, shown: Shown, data_files: Sequence[str],
           title: str, cairo: bool,
           max_q: Sequence[tuple[float, float]],
           fall_q: Sequence[Optional[tuple[float, float]]] = (),
           q_points: Sequence[Sequence[tuple[float, float]]] = ()
           ) -> list[str]:
    """The commands of panel p: its margins, events, labels and curves."""
    name, ylabel, colour = PANELS[p]
    dashes = "dt (4,3)" if cairo else ""
    grey = "#777777" if cairo else "#aaaaaa"
    event_style = f"lc rgb '{grey}' lw 1 {dashes}"
    y_top = at.panel_top(p)
    s = [
        "unset label", "unset arrow",
        f"set tmargin at screen {at.sy(y_top):.5f}",
        f"set bmargin at screen {at.sy(y_top + at.panel_h):.5f}",
        f"set ylabel {_q(ylabel)} offset 1,0",
    ]
    if p == len(PANELS) - 1:
        s += ["set format x '%g'", "set xlabel 'Time (s)'"]
    else:
        s += ["set format x ''", "unset xlabel"]
    for (flight, fcolour), marks in zip(shown, at.events):
        style = event_style if fcolour is None else \
            f"lc rgb '{fcolour}' lw 1 {dashes}"
        for _, t in marks:
            s.append(f"set arrow from first {t:.2f}, graph 0 to "
                     f"first {t:.2f}, graph 1 nohead {style} back")
    if name == "dynpres.dat":
        s += _q_panel(at, shown, max_q, fall_q, q_points)
    else:
        s.append("set autoscale y")
    if p == 0:
        s += _top_labels(at, shown, title, event_style)
    else:
        s.append("unset key")
    curves = []
    for (flight, fcolour), path in zip(shown, data_files):
        caption = f"Flight {flight.number}: {flight_caption(flight)}"
        stopped = ascent_report.stop_text(flight)
        if stopped:
            caption += f"; {stopped}"
        curve_title = (f"title {_q(caption)}" if len(shown) > 1
                       else "notitle")
        curves.append(f"{_q(path)} using 1:2 with lines "
                      f"lw {1.5 if cairo else 1} "
                      f"lc rgb '{fcolour or colour}' {curve_title}")
    s.append("plot " + ", \\\n     ".join(curves))
    return s


def nice_top(hi: float, pixels: float) -> float:
    """hi rounded up to the tick step gnuplot's labels would take on an
    axis of pixels, so that the picture's labels can be placed in pixels."""
    step = gnuplot.tick_step(0.0, hi, pixels, LABEL_H)
    if step is None:
        return hi if hi > 0 else 1.0
    return math.ceil(hi / step - 1e-9) * step


def _q_panel(at: _Layout, shown: Shown,
             max_q: Sequence[tuple[float, float]],
             fall_q: Sequence[Optional[tuple[float, float]]],
             q_points: Sequence[Sequence[tuple[float, float]]]
             ) -> list[str]:
    """The dynamic pressure's scale, its max q marks and the note of a
    fall-back, each label where it hides no curve.  A fall-back reaches
    megapascals: the panel keeps to the climb's, whose peak max_q holds."""
    falls = [q for q in fall_q if q is not None]
    climb = max((q for _, q in max_q), default=0.0)
    if falls:
        y_hi = 1.6 * climb
    else:
        y_hi = nice_top(max([climb] + [q for pts in q_points
                                       for _, q in pts]) * 1.1, at.panel_h)
    y_hi = y_hi if y_hi > 0 else 1.0
    top = at.panel_top(3)

    def y_px(q: float) -> float:
        return top + (1 - q / y_hi) * at.panel_h

    curves = [[(at.x_px(t), y_px(q)) for t, q in pts] for pts in q_points]
    within = placing.Box(at.left, top, WIDTH - at.right, top + at.panel_h)
    taken: list[placing.Box] = []
    s = [f"set yrange [0:{y_hi!r}]"]
    if len(fall_q) == 1 and falls:
        t, q = falls[0]
        text = formats.falling_back_q(q * 1000, t)
        w = text_width(text)
        rows = [top + 4 + k * 16 for k in range(6)]
        spots = [placing.Box(x0, y, x0 + w, y + LABEL_H) for y in rows
                 for x0 in (WIDTH - at.right - 6 - w, at.left + 6)]
        box = placing.free_box(spots, within, taken, curves) or spots[0]
        taken.append(box)
        s.append(_screen_label(at, text, box, "#a02010"))
    for (flight, fcolour), (t, q) in zip(shown, max_q):
        s.append(f"set label '' at first {t!r}, first {q!r} "
                 f"point pt 6 ps 1.4 lc rgb '{fcolour or '#000000'}' front")
        if len(shown) != 1:
            continue
        text = formats.max_q(q * 1000, t)
        x, y = at.x_px(t), y_px(q)
        spots = placing.around(x, y, text_width(text), LABEL_H)
        # Max q is always named: over the curve only when nothing is free.
        spot = (placing.free_box(spots, within, taken, curves)
                or placing.free_box(spots, within, taken, []) or spots[0])
        taken.append(spot)
        s += _leader(at, (x, y), spot)
        s.append(_screen_label(at, text, spot, "#000000"))
    return s


def _screen_label(at: _Layout, text: str, box: placing.Box,
                  colour: str) -> str:
    return (f"set label {_q(text)} at screen {_sx(box.x0 + 2):.5f}, screen "
            f"{at.sy((box.y0 + box.y1) / 2):.5f} left tc rgb '{colour}' "
            f"front")


def _leader(at: _Layout, point: tuple[float, float],
            box: placing.Box) -> list[str]:
    """A thin line from the point to its label, when the label is away."""
    x, y = point
    tx, ty = min(max(x, box.x0), box.x1), min(max(y, box.y0), box.y1)
    if math.hypot(tx - x, ty - y) <= 8:
        return []
    return [f"set arrow from screen {_sx(x):.5f}, screen {at.sy(y):.5f} to "
            f"screen {_sx(tx):.5f}, screen {at.sy(ty):.5f} nohead "
            f"lc rgb '#555555' lw 1 front"]


def _track(flight: ascent_report.Flight) -> list[tuple[float, float]]:
    """(downrange, altitude) in km along the kept steps."""
    return [(formats.DOWNRANGE.value(r.r0), formats.ALTITUDE.value(r.h0))
            for r in ascent_html.kept_steps(flight.telemetry)]


def _trajectory(at: _Layout, shown: Shown, cairo: bool) -> list[str]:
    """Altitude against downrange, below the panels over time, with the
    events marked on the curve; events close together share a label, and
    a label with no room off the curve is left out (the panels over time
    name them all)."""
    top = at.trajectory_top
    tracks = [_track(flight) for flight, _ in shown]
    points = [p for track in tracks for p in track] or [(0.0, 0.0)]
    width_px = WIDTH - at.left - at.right
    r_hi = nice_top(max(r for r, _ in points), width_px / 4)
    h_hi = nice_top(max(h for _, h in points) * 1.05, TRAJECTORY_H)
    h_lo = -nice_top(-min(h for _, h in points), TRAJECTORY_H) \
        if min(h for _, h in points) < 0 else 0.0

    def px(r: float, h: float) -> tuple[float, float]:
        return (at.left + r / r_hi * width_px,
                top + (h_hi - h) / (h_hi - h_lo) * TRAJECTORY_H)

    curves = [[px(r, h) for r, h in track] for track in tracks]
    marks: dict[str, tuple[float, float]] = {}
    dots = []
    for track, flight_marks, (flight, _) in zip(tracks, at.events, shown):
        times = [r.t for r in ascent_html.kept_steps(flight.telemetry)]
        for text, t in flight_marks:
            k = min(range(len(times)), key=lambda i: abs(times[i] - t))
            dots.append(track[k])
            marks.pop(text, None)
            marks[text] = px(*track[k])
    groups: list[tuple[tuple[float, float], list[str]]] = []
    for text, (x, y) in marks.items():
        near = [g for g in groups if math.hypot(g[0][0] - x, g[0][1] - y) < 10]
        if near:
            near[0][1].append(text)
        else:
            groups.append(((x, y), [text]))
    within = placing.Box(at.left, top, WIDTH - at.right, top + TRAJECTORY_H)
    taken: list[placing.Box] = []
    s = ["unset label", "unset arrow", "unset key",
         f"set tmargin at screen {at.sy(top):.5f}",
         f"set bmargin at screen {at.sy(top + TRAJECTORY_H):.5f}",
         f"set xrange [0:{r_hi!r}]", f"set yrange [{h_lo!r}:{h_hi!r}]",
         "set mxtics default", "set format x '%g'",
         f"set xlabel {_q(formats.DOWNRANGE.label)}",
         f"set ylabel {_q(formats.ALTITUDE.label)} offset 1,0",
         f"set label {_q('Trajectory: altitude against downrange')} at "
         f"screen {_sx(at.left):.5f}, screen "
         f"{at.sy(top - TRAJECTORY_TITLE / 2):.5f} left font ',10'"]
    for (x, y), texts in groups:
        text = ", ".join(texts)
        box = placing.free_box(placing.around(x, y, text_width(text),
                                              LABEL_H), within, taken, curves)
        if box is not None:
            taken.append(box)
            s += _leader(at, (x, y), box)
            s.append(_screen_label(at, text, box, "#333333"))
    colours = [c or PANELS[1][2] for _, c in shown]
    plots = [f"'-' using 1:2 with lines lw {1.5 if cairo else 1} "
             f"lc rgb '{c}' notitle" for c in colours]
    plots.append("'-' using 1:2 with points pt 7 ps 0.5 lc rgb '#333333' "
                 "notitle")
    s.append("plot " + ", ".join(plots))
    for track in tracks:
        s += [f"{r!r} {h!r}" for r, h in track] + ["e"]
    s += [f"{r!r} {h!r}" for r, h in dots] + ["e"]
    return s


def _top_labels(at: _Layout, shown: Shown, title: str,
                event_style: str) -> list[str]:
    """The title, the events' labels above the panels and an overlay's
    key."""
    if len(shown) == 1:
        # The verdict under the title, in the colour of its kind.
        flight = shown[0][0]
        good = ascent_report.valid_orbit(flight)
        s = [f"set label {_q(title)} at screen 0.5, screen "
             f"{at.sy(14):.5f} center font ',11'",
             f"set label {_q(ascent_html.outcome_text(flight))} at screen "
             f"0.5, screen {at.sy(33):.5f} center font ',11' tc rgb "
             f"'{'#1e6b2c' if good else '#a02010'}'"]
    else:
        s = [f"set label {_q(title)} at screen 0.5, screen "
             f"{at.sy(at.title_h / 2 + 2):.5f} center font ',11'"]
    for t, text, row in at.labels:
        y = at.top_of_panels - 6 - row * at.row_h - at.row_h / 2
        xs = _sx(at.x_px(t))
        s.append(f"set arrow from screen {xs:.5f}, screen "
                 f"{at.sy(at.top_of_panels):.5f} to screen {xs:.5f}, "
                 f"screen {at.sy(y):.5f} nohead {event_style}")
        s.append(f"set label {_q(text)} at screen "
                 f"{_sx(at.x_px(t) + 4):.5f}, screen {at.sy(y):.5f} "
                 f"left tc rgb '#333333'")
    if len(shown) > 1:
        s.append(f"set key at screen {_sx(at.left):.5f}, screen "
                 f"{at.sy(at.height - at.key_h - 2):.5f} left top reverse "
                 f"Left samplen 2 spacing 1 nobox")
    return s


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
    with tempfile.TemporaryDirectory(prefix="ascent-plot-") as tmp:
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
        gnuplot.run_gnuplot(
            build_script(shown, data_files, t_max, title, terminal, picture,
                         max_q, fall_q, q_points),
            exe)
        try:
            with open(picture, "rb") as drawn:
                data = drawn.read()
        except OSError:
            raise PlotError("gnuplot wrote no picture") from None
    outputs.write_output(out_path, data, TOOL)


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
