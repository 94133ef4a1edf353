"""Where the flight picture's parts go: its size, panels and colours, the
place of the events' labels, gnuplot's terminal line."""

import colorsys
import math
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

from .. import formats
from .. import pages as ascent_html
from .. import report as ascent_report
from . import gnuplot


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


def _fmt(value: Optional[float]) -> str:
    return "?" if value is None else f"{value:g}"


def flight_caption(flight: ascent_report.Flight) -> str:
    caption = f"turn time {_fmt(flight.turn_time)} s"
    # A flight that stopped reading its angle stored none to show.
    if flight.maxa is None:
        return caption
    return f"{caption}, maxa {_fmt(flight.maxa)}°"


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


Shown = Sequence[tuple[ascent_report.Flight, Optional[str]]]


@dataclass
class Layout:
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


def sx(px: float) -> float:
    return px / WIDTH


def shown_events(shown: Shown) -> list[list[tuple[str, float]]]:
    """The events each flight shown marks: none after a ground impact."""
    return [ascent_html.drawn_events(
        flight, ascent_html.kept_steps(flight.telemetry))
        for flight, _ in shown]


def layout(shown: Shown, t_max: float) -> Layout:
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
    at = Layout(height, left, right, max(step, -(-t_max // step) * step),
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


def nice_top(hi: float, pixels: float) -> float:
    """hi rounded up to the tick step gnuplot's labels would take on an
    axis of pixels, so that the picture's labels can be placed in pixels."""
    step = gnuplot.tick_step(0.0, hi, pixels, LABEL_H)
    if step is None:
        return hi if hi > 0 else 1.0
    return math.ceil(hi / step - 1e-9) * step
