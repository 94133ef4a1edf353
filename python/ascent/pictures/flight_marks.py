"""Marks of the dynamic pressure panel (max q, a fall-back's peak) and the
labels and leaders that name points of the picture where they hide no
curve."""

import math
from typing import Optional, Sequence

from .. import formats
from . import gnuplot
from . import labels as placing
from .flight_layout import (LABEL_H, WIDTH, Layout, Shown, nice_top, sx,
                            text_width)

_q = gnuplot.gnuplot_string


def q_panel(at: Layout, shown: Shown,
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
        s.append(screen_label(at, text, box, "#a02010"))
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
        s += leader(at, (x, y), spot)
        s.append(screen_label(at, text, spot, "#000000"))
    return s


def screen_label(at: Layout, text: str, box: placing.Box,
                  colour: str) -> str:
    return (f"set label {_q(text)} at screen {sx(box.x0 + 2):.5f}, screen "
            f"{at.sy((box.y0 + box.y1) / 2):.5f} left tc rgb '{colour}' "
            f"front")


def leader(at: Layout, point: tuple[float, float],
            box: placing.Box) -> list[str]:
    """A thin line from the point to its label, when the label is away."""
    x, y = point
    tx, ty = min(max(x, box.x0), box.x1), min(max(y, box.y0), box.y1)
    if math.hypot(tx - x, ty - y) <= 8:
        return []
    return [f"set arrow from screen {sx(x):.5f}, screen {at.sy(y):.5f} to "
            f"screen {sx(tx):.5f}, screen {at.sy(ty):.5f} nohead "
            f"lc rgb '#555555' lw 1 front"]
