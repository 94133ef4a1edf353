"""The Monte Carlo picture's panels of what drives the misses, under its
histograms and scatter: perigee's rank correlation and standardised
regression coefficient of each dispersed input as bars, then perigee
against each dispersed input, valid orbits green and the others red.
"""

import math
from typing import Any, Callable, Sequence

from ..campaign.flying import Outcome
from . import gnuplot

# Pixels of a row of these panels, two to a row as the panels above.
ROW_PX = 330
# The gap kept above the panels for the picture's title.
TITLE_PX = 56

Getter = Callable[[Outcome], float]


def extra_rows(inputs: int) -> int:
    """Rows of panels under the four of the picture: the bars and one
    scatter per input."""
    return math.ceil((1 + inputs) / 2) if inputs else 0


def place(i: int, height: int, top_px: int) -> list[str]:
    """set origin and size of panel i, two to a row: the first four share
    the top_px pixels of the picture under its title, the others take
    ROW_PX each below them."""
    if i < 4:
        h = (top_px - TITLE_PX) / 2
        bottom = height - TITLE_PX - (i // 2 + 1) * h
    else:
        h = ROW_PX
        bottom = height - top_px - ((i - 4) // 2 + 1) * ROW_PX
    return [f"set origin {i % 2 * 0.5!r}, {bottom / height:.5f}",
            f"set size 0.5, {h / height:.5f}"]


def commands(table: Any, inputs: Sequence[tuple[Any, Getter]],
             done: Sequence[Outcome], min_perigee: float, height: int,
             top_px: int) -> list[str]:
    """The bars of perigee's table, then a scatter per input."""
    s = place(4, height, top_px) + _bars(table)
    for k, (inp, value) in enumerate(inputs):
        s += place(5 + k, height, top_px)
        s += _scatter(inp.axis, value, done, min_perigee)
    return s


def _bars(table: Any) -> list[str]:
    q = gnuplot.gnuplot_string
    rows = list(reversed(table.influences))   # the strongest at the top
    tics = ", ".join(f"{q(f.input.label)} {i}" for i, f in enumerate(rows))
    r2 = "n/a" if table.r2 is None else f"{table.r2:.3f}"
    s = ["set autoscale", "unset arrow", "set key off",
         "set title " + q(f"What drives perigee: rho (dark), SRC (light); "
                            f"R^2 {r2}"),
         "set xlabel 'rank correlation rho, standardised regression "
         "coefficient SRC'", "unset ylabel",
         "set xrange [-1:1]", f"set yrange [-0.6:{len(rows) - 0.4}]",
         "set xtics 0.5", f"set ytics ({tics}) scale 0",
         "set arrow 3 from 0, graph 0 to 0, graph 1 nohead lc rgb '#888888'",
         "set style fill solid 1.0 noborder",
         "plot '-' using 1:2:3:4 with boxxyerror lc rgb '#1f5fa8', "
         "'-' using 1:2:3:4 with boxxyerror lc rgb '#9dbbe0', "
         "'-' using 1:2:3 with labels font ',9'"]
    for attr, shift in (("rho", 0.18), ("src", -0.18)):
        for i, f in enumerate(rows):
            v = getattr(f, attr)
            if v is not None:
                s.append(f"{v / 2!r} {i + shift!r} {abs(v) / 2!r} 0.16")
        s.append("e")
    s += [f"0 {i!r} 'n/a'" for i, f in enumerate(rows) if f.rho is None]
    s += ["0 -10 ''", "e"]
    s += ["unset arrow 3", "set title", "set ytics autofreq",
          "set xtics autofreq", "set style fill solid 0.6", "set autoscale"]
    return s


def _scatter(label: str, value: Getter, done: Sequence[Outcome],
             min_perigee: float) -> list[str]:
    q = gnuplot.gnuplot_string
    groups = [("#2a8a3a", [o for o in done if o.valid]),
              ("#c0392b", [o for o in done if not o.valid])]
    # The valid floor in view, as on the page, however far above it the
    # flights are.
    perigees = [o.perigee for o in done if o.perigee is not None]
    lo, hi = min(perigees + [min_perigee]), max(perigees + [min_perigee])
    pad = (hi - lo) * 0.05 or 1.0
    s = ["set autoscale", "unset arrow", "set key off",
         f"set yrange [{lo - pad!r}:{hi + pad!r}]",
         f"set title {q(f'Perigee against {label}')}",
         f"set xlabel {q(label)}", "set ylabel 'perigee (km)'",
         f"set arrow 2 from graph 0, first {min_perigee!r} to graph 1, "
         f"first {min_perigee!r} nohead dt 2 lc rgb '#cc3311'"]
    curves = [f"'-' using 1:2 with points pt 7 ps 0.5 lc rgb '{c}'"
              for c, g in groups if g]
    s.append("plot " + ", ".join(curves))
    for _, g in groups:
        if g:
            s += [f"{value(o)!r} {o.perigee!r}" for o in g] + ["e"]
    s += ["unset arrow 2", "set title"]
    return s
