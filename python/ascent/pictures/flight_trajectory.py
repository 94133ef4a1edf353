"""The trajectory panel of a flight picture: altitude against downrange,
with the flights' events marked on the curves."""

import math

from .. import formats
from .. import pages as ascent_html
from .. import report as ascent_report
from . import gnuplot
from . import labels as placing
from .flight_layout import (LABEL_H, PANELS, TRAJECTORY_H, TRAJECTORY_TITLE,
                            WIDTH, Layout, Shown, nice_top, sx, text_width)
from .flight_marks import leader, screen_label

_q = gnuplot.gnuplot_string


def _track(flight: ascent_report.Flight) -> list[tuple[float, float]]:
    """(downrange, altitude) in km along the kept steps."""
    return [(formats.DOWNRANGE.value(r.r0), formats.ALTITUDE.value(r.h0))
            for r in ascent_html.kept_steps(flight.telemetry)]


def trajectory(at: Layout, shown: Shown, cairo: bool) -> list[str]:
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
         f"screen {sx(at.left):.5f}, screen "
         f"{at.sy(top - TRAJECTORY_TITLE / 2):.5f} left font ',10'"]
    for (x, y), texts in groups:
        text = ", ".join(texts)
        box = placing.free_box(placing.around(x, y, text_width(text),
                                              LABEL_H), within, taken, curves)
        if box is not None:
            taken.append(box)
            s += leader(at, (x, y), box)
            s.append(screen_label(at, text, box, "#333333"))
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
