"""The gnuplot script of a flight picture: the panels over time with their
events, the title and an overlay's key, then the trajectory."""

from typing import Optional, Sequence

from .. import pages as ascent_html
from .. import report as ascent_report
from . import gnuplot
from .flight_layout import (PANELS, WIDTH, Layout, Shown, flight_caption,
                            layout, sx, terminal_line)
from .flight_marks import q_panel
from .flight_trajectory import trajectory

_q = gnuplot.gnuplot_string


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
    at = layout(shown, t_max)
    cairo = terminal in ("pngcairo", "pdfcairo", "svg")
    s = [
        "set encoding utf8",
        terminal_line(terminal, at.height),
        f"set output {_q(out_path)}",
        "set multiplot",
        f"set lmargin at screen {sx(at.left):.5f}",
        f"set rmargin at screen {sx(WIDTH - at.right):.5f}",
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
    s += trajectory(at, shown, cairo)
    s.append("unset multiplot")
    s.append("set output")
    return "\n".join(s) + "\n"


def _panel(p: int, at: Layout, shown: Shown, data_files: Sequence[str],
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
        s += q_panel(at, shown, max_q, fall_q, q_points)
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


def _top_labels(at: Layout, shown: Shown, title: str,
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
        xs = sx(at.x_px(t))
        s.append(f"set arrow from screen {xs:.5f}, screen "
                 f"{at.sy(at.top_of_panels):.5f} to screen {xs:.5f}, "
                 f"screen {at.sy(y):.5f} nohead {event_style}")
        s.append(f"set label {_q(text)} at screen "
                 f"{sx(at.x_px(t) + 4):.5f}, screen {at.sy(y):.5f} "
                 f"left tc rgb '#333333'")
    if len(shown) > 1:
        s.append(f"set key at screen {sx(at.left):.5f}, screen "
                 f"{at.sy(at.height - at.key_h - 2):.5f} left top reverse "
                 f"Left samplen 2 spacing 1 nobox")
    return s
