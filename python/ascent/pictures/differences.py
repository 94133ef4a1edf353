"""A picture of flights as differences against a reference flight over
time (altitude, speed, flight-path angle), as the overlay page shows them:
overlaid curves hide differences of a tenth of a degree.

Drawn from the report's telemetry alone, along the steps each flight kept;
the reference is interpolated linearly at each flight's times, and a time
outside the reference's flight has no difference.
"""

import bisect
import os
from typing import Optional, Sequence

from .. import formats
from .. import outputs
from .. import pages as ascent_html
from .. import report as ascent_report
from ..report import Telemetry
from . import gnuplot
from .flight import (TOOL, WIDTH, PlotError, drawn_picture, flight_caption,
                     flight_colours, terminal_line)

PANEL_H, GAP, TOP, BOTTOM, LEFT, RIGHT = 240, 14, 40, 52, 80, 28
ROW_H = 15

_q = gnuplot.gnuplot_string


def _quantities() -> list[tuple[str, str, formats.Quantity]]:
    units = {f: q for _, _, q, members in ascent_html.FLIGHT_PANELS
             for f, _ in members}
    return [(f, label, units[f]) for f, label in ascent_html.DIFFERENCES]


def interpolate(times: Sequence[float], values: Sequence[float],
                t: float) -> Optional[float]:
    """values over increasing times at t, linearly; None outside."""
    if not times or t < times[0] or t > times[-1]:
        return None
    k = bisect.bisect_right(times, t) - 1
    if k >= len(times) - 1 or times[k] == t:
        return values[k]
    return values[k] + (values[k + 1] - values[k]) * (t - times[k]) \
        / (times[k + 1] - times[k])


def difference(rows: Sequence[Telemetry], reference: Sequence[Telemetry],
               field: str, quantity: formats.Quantity
               ) -> list[tuple[float, float]]:
    """(time, flight less reference) in the quantity's unit."""
    times = [r.t for r in reference]
    values = [quantity.value(getattr(r, field)) for r in reference]
    out = []
    for row in rows:
        v = interpolate(times, values, row.t)
        if v is not None:
            out.append((row.t, quantity.value(getattr(row, field)) - v))
    return out


def difference_script(flights: Sequence[ascent_report.Flight],
                      reference: int, colours: Sequence[str], title: str,
                      terminal: str, out_path: str) -> str:
    """gnuplot commands: a panel per quantity, a curve per flight (the
    reference's at zero), the key below."""
    ref = ascent_html.kept_steps(flights[reference].telemetry)
    kept = [ascent_html.kept_steps(f.telemetry) for f in flights]
    quantities = _quantities()
    key_h = len(flights) * ROW_H + 8
    height = TOP + len(quantities) * (PANEL_H + GAP) + BOTTOM + key_h
    t_max = max(r.t for rows in kept for r in rows)
    sy = (lambda py: f"{1 - py / height:.5f}")
    s = ["set encoding utf8", terminal_line(terminal, height),
         f"set output {_q(out_path)}", "set multiplot",
         f"set lmargin at screen {LEFT / WIDTH:.5f}",
         f"set rmargin at screen {(WIDTH - RIGHT) / WIDTH:.5f}",
         f"set xrange [0:{t_max!r}]", "set mxtics 5",
         "set grid xtics ytics lc rgb '#dddddd' lw 1 dt 1",
         "set border lc rgb '#444444'", "set tics out scale 0.6",
         f"set label {_q(title)} at screen 0.5, screen {sy(18)} center "
         f"font ',11'"]
    for p, (field, label, quantity) in enumerate(quantities):
        top = TOP + p * (PANEL_H + GAP)
        last = p == len(quantities) - 1
        s += [f"set tmargin at screen {sy(top)}",
              f"set bmargin at screen {sy(top + PANEL_H)}",
              f"set ylabel {_q(f'Difference in {label} ({quantity.unit})')}"
              f" offset 1,0",
              "set format x '%g'" if last else "set format x ''",
              "set xlabel 'Time (s)'" if last else "unset xlabel"]
        if p == 0:
            s.append(f"set key at screen {LEFT / WIDTH:.5f}, screen "
                     f"{sy(height - key_h - 2)} left top reverse Left "
                     f"samplen 2 spacing 1 nobox")
        else:
            s.append("unset key")
        s.append("plot " + ", ".join(
            f"'-' using 1:2 with lines lw 1.5 lc rgb '{c}' "
            f"title {_q(_caption(f, k == reference))}"
            for k, (f, c) in enumerate(zip(flights, colours))))
        for rows in kept:
            s += [f"{t!r} {d!r}" for t, d in
                  difference(rows, ref, field, quantity)] + ["e"]
        s.append("unset label")
    s += ["unset multiplot", "set output"]
    return "\n".join(s) + "\n"


def _caption(flight: ascent_report.Flight, reference: bool) -> str:
    text = f"Flight {flight.number}: {flight_caption(flight)}"
    stopped = ascent_report.stop_text(flight)
    if stopped:
        text += f"; {stopped}"
    return text + (" (reference)" if reference else "")


def render(flights: Sequence[ascent_report.Flight], chosen: Sequence[int],
           reference: int, out_path: str, exe: str, terminal: str) -> None:
    """Draw the flights numbered in chosen (1-based) less flight number
    reference into out_path."""
    shown = [flights[n - 1] for n in chosen]
    for f in shown:
        if not ascent_html.kept_steps(f.telemetry):
            raise PlotError(f"flight {f.number} has no telemetry to draw")
    index = chosen.index(reference)
    title = (f"Ascent: all {len(shown)} flights less flight {reference}, "
             f"{flight_caption(shown[index])}")
    kind = os.path.splitext(out_path)[1].lower()
    with gnuplot.scratch("ascent-plot-") as tmp:
        picture = os.path.join(tmp, "ascent" + kind)
        data = drawn_picture(difference_script(
            shown, index, flight_colours(len(shown)), title, terminal,
            picture), picture, exe)
    outputs.write_output(out_path, data, TOOL)
