"""A campaign's pictures: the gnuplot script of its PNG (perigee against
apogee beside histograms, or beside a grid's perigee map) and its page.
"""

import colorsys
import math
import os
import textwrap
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence, Union

from .. import pages as ascent_html
from ..errors import ToolError
from ..campaign.flying import CSV_COLUMNS, Outcome
from ..campaign import summary
from ..campaign import sensitivity as drivers
from . import sensitivity as panels
from ..campaign.summary import histogram
from . import gnuplot
from .. import outputs

# The tool whose files the pictures and the page are marked as.
TOOL = "campaign"

# A grid campaign's turn times and angles.
Grid = tuple[Sequence[float], Sequence[float]]
# The flight without dispersion: (perigee, apogee).
Nominal = tuple[float, float]


def dispersion_text(settings: Any) -> Optional[str]:
    """What a Monte Carlo campaign flew and dispersed: the vehicle's changed
    fields, then each input with its sigma, so that two campaigns that
    differ only there do not look the same; None for a grid or without
    settings."""
    if settings is None or getattr(settings, "command", None) != \
            "monte-carlo":
        return None
    named = summary.dispersed(settings)
    text = ("dispersed, 1 sigma: " + ", ".join(named) if named
            else "no dispersion")
    changes = summary.vehicle_changes(getattr(settings, "vehicle_record",
                                              None))
    return text if changes is None else f"vehicle changed: {changes}; {text}"


def valid_text(outcomes: Sequence[Outcome], min_perigee: float) -> str:
    n = len(outcomes)
    valid = sum(1 for o in outcomes if o.valid)
    share = f" ({100 * valid / n:.1f} %)" if n else ""
    return (f"valid orbit (perigee at least {min_perigee:g} km): "
            f"{valid} of {n}{share}")


def title_lines(title: str, outcomes: Sequence[Outcome], min_perigee: float,
                settings: Any = None) -> list[str]:
    """The heading of the picture and the page: the campaign, then what it
    dispersed and its share of valid orbits."""
    second = [t for t in (dispersion_text(settings),
                          valid_text(outcomes, min_perigee)) if t]
    return [title, "; ".join(second)]


def draw_png(outcomes: Sequence[Outcome], path: str, title: str,
             min_perigee: float, nominal: Optional[Nominal] = None,
             grid: Optional[Grid] = None, settings: Any = None,
             tables: Sequence[Any] = (), fields: Sequence[Any] = ()) -> None:
    """The campaign's picture: perigee against apogee beside histograms of
    perigee, apogee and SC_M, or beside a grid's perigee map; nominal:
    (perigee, apogee) of the flight without dispersion; grid: (turn times,
    angles) of a grid campaign; settings: the campaign's settings, whose
    dispersions the title names."""
    if not any(o.perigee is not None for o in outcomes):
        raise ToolError(f"no flight completed; nothing to draw in {path}")
    exe = gnuplot.find_gnuplot()
    terms = gnuplot.gnuplot_terminals(exe)
    term = "pngcairo" if "pngcairo" in terms else "png"
    with gnuplot.scratch("ascent-campaign-") as tmp:
        picture = os.path.join(tmp, "campaign.png")
        gnuplot.run_gnuplot(png_script(outcomes, picture, term, title,
                                       min_perigee, nominal, grid,
                                       settings, tables, fields), exe)
        with open(picture, "rb") as f:
            data = f.read()
    outputs.write_output(path, data, TOOL)


# Pixels of the pictures: two panels by two, or the map and the scatter.
PNG_SIZE = (1100, 820)
GRID_PNG_SIZE = (1300, 820)
CHAR_PX = 7.5        # width of a digit in the 10-point type of the pictures
CELL_CHAR_PX = 6.6   # and in the 9-point type of a map's values

STOPPED_GREY = "#d0d0d0"
# Pixels above a grid's map and scatter: the picture's title, two lines,
# and the panel's own.
GRID_TOP = 80


def perigee_colour(outcome: Union[Outcome, "_Cell"], floor: float) -> str:
    """A map cell's colour, as on the page: reds darkening below the floor,
    greens turning blue above it up to 200 km, grey for a flight that
    reached no orbit."""
    if outcome.stop_code or outcome.perigee is None:
        return STOPPED_GREY
    p = outcome.perigee
    if outcome.valid:
        s = min(1.0, max(0.0, (p - floor) / max(200.0 - floor, 1.0)))
        hls = ((120 + 80 * s) / 360, (80 - 30 * s) / 100, 0.55)
    else:
        s = min(1.0, max(0.0, (floor - p) / max(floor, 1.0)))
        hls = (8 / 360, (85 - 30 * s) / 100, 0.75)
    return "#" + "".join(f"{round(c * 255):02x}"
                         for c in colorsys.hls_to_rgb(*hls))


def cell_text(outcome: Outcome) -> str:
    if outcome.stop_code:
        return f"E{outcome.stop_code}"
    return "-" if outcome.perigee is None else f"{outcome.perigee:.1f}"


def _thinned_tics(values: Sequence[float], cell_px: float,
                  label_px: float) -> str:
    """Tick labels at every k-th cell, k as small as keeps the labels of
    narrow cells from running together."""
    every = max(1, math.ceil((label_px + 12) / cell_px))
    return ", ".join(f"{gnuplot.gnuplot_string(f'{v:g}')} {i}"
                     for i, v in enumerate(values) if i % every == 0)


def _xtics(values: Sequence[float], pixels: float) -> str:
    """`set xtics` with a step whose labels fit the panel's width, or
    gnuplot's own for a single value."""
    lo, hi = min(values), max(values)
    label_px = CHAR_PX * max(len(f"{v:.0f}") for v in (lo, hi)) + 4
    step = gnuplot.tick_step(lo, hi, pixels, label_px)
    return "set xtics autofreq" if step is None else f"set xtics {step!r}"


def _screen(px: float, total: float) -> str:
    return f"{px / total:.5f}"


def png_script(outcomes: Sequence[Outcome], picture: str, term: str,
               title: str, min_perigee: float,
               nominal: Optional[Nominal] = None,
               grid: Optional[Grid] = None, settings: Any = None,
               tables: Sequence[Any] = (),
               fields: Sequence[Any] = ()) -> str:
    """gnuplot commands of the campaign's picture; tables: the sensitivity
    tables of a Monte Carlo campaign that dispersed something, whose
    perigee's bars and scatters of perigee against each dispersed input
    (the command's and fields) go under the four panels."""
    done = [o for o in outcomes if o.perigee is not None]
    width, height = GRID_PNG_SIZE if grid else PNG_SIZE
    inputs = [] if grid or not tables else \
        drivers.inputs_of(settings, fields)
    rows = panels.extra_rows(len(inputs))
    height += rows * panels.ROW_PX
    q = gnuplot.gnuplot_string
    heading = title_lines(title + _stopped_note(outcomes, grid is not None),
                          outcomes, min_perigee, settings)
    if rows:
        heading = [w for line in heading for w in textwrap.wrap(line, 150)]
    s = [f"set terminal {term} size {width},{height} noenhanced "
         f"font 'Sans,10'",
         f"set output {q(picture)}",
         f"set multiplot{'' if grid or rows else ' layout 2,2'} title "
         + gnuplot.gnuplot_lines(heading),
         "set grid", "set key off", "set style fill solid 0.6"]

    def place(i: int) -> list[str]:
        return panels.place(i, height, PNG_SIZE[1]) if rows else []
    if grid:
        s += _map_commands(outcomes, grid, min_perigee, width, height)
        # The scatter beside the map, at the map's height.
        s += [f"set lmargin at screen {_screen(870, width)}",
              f"set rmargin at screen {_screen(width - 30, width)}",
              f"set tmargin at screen {_screen(height - GRID_TOP, height)}",
              f"set bmargin at screen {_screen(100, height)}"]
        scatter_px: float = width - 30 - 870
    else:
        s += _histogram_commands(done, min_perigee, place)
        s += place(3)
        scatter_px = width / 2 - 110
    s += _scatter_commands(done, min_perigee, nominal, scatter_px,
                           titled=bool(grid))
    if rows:
        s += panels.commands(tables[0], inputs, done, min_perigee, height,
                             PNG_SIZE[1])
    s += ["unset multiplot", "set output"]
    return "\n".join(s) + "\n"


def _histogram_commands(done: Sequence[Outcome], min_perigee: float,
                        place: Callable[[int], list[str]]) -> list[str]:
    """The three histograms, each placed by place(i) when it says where
    (in a layout's panels otherwise)."""
    s = []
    # A spacecraft mass means something only where the orbit is one;
    # in tonnes, so that the axis labels do not run into each other.
    valid = [o for o in done if o.valid]
    for i, (attr, name, flights, scale) in enumerate((
            ("perigee", "perigee (km)", done, 1),
            ("apogee", "apogee (km)", done, 1),
            ("sc_m", "SC_M, valid orbits only (t)", valid, 1000))):
        where = place(i)
        if not flights:
            if not where:
                s.append("set multiplot next")  # keeps the panels in place
            continue
        s += where
        values = [getattr(o, attr) / scale for o in flights]
        bars, width = histogram(values)
        if attr == "perigee":
            s.append(f"set arrow 1 from {min_perigee!r}, graph 0 to "
                     f"{min_perigee!r}, graph 1 front nohead dt 2 lc rgb "
                     f"'#cc3311'")
        else:
            s.append("unset arrow 1")
        s += [f"set xlabel {gnuplot.gnuplot_string(name)}",
              _xtics(values + [min_perigee] * (attr == "perigee"),
                     PNG_SIZE[0] / 2 - 110),
              "set ylabel 'flights'", "set yrange [0:*]",
              f"set boxwidth {width!r}",
              "plot '-' using 1:2 with boxes lc rgb '#4477aa'"]
        s += [f"{x!r} {c}" for x, c in bars] + ["e"]
    s += ["unset arrow 1", "set xtics autofreq"]
    return s


# Steps of the map's colour bar: fine enough to read as one colour running
# from red through green to blue.
BAR_STEPS = 100


def bar_top(floor: float) -> float:
    """The colour bar runs from the ground to here, in km; colours hold
    beyond both ends."""
    return max(200.0, floor + 20)


def colour_bar(floor: float) -> list[tuple[float, float, str]]:
    """(from km, to km, colour) of the map's colour bar, each step the
    colour a cell of the perigee at its middle gets."""
    top = bar_top(floor)
    steps = []
    for k in range(BAR_STEPS):
        lo, hi = top * k / BAR_STEPS, top * (k + 1) / BAR_STEPS
        mid = (lo + hi) / 2
        steps.append((lo, hi, perigee_colour(_Cell(mid, mid >= floor),
                                             floor)))
    return steps


def _bar_commands(floor: float, width: int, height: int, left: float,
                  right: float) -> list[str]:
    """The colour bar in km under the map, the valid floor marked on it,
    the grey of a stopped flight beside it."""
    q = gnuplot.gnuplot_string
    top = bar_top(floor)
    y0, y1 = height - 78, height - 64   # pixels from the top
    bar_right = right - 200
    s = [f"set lmargin at screen {_screen(left, width)}",
         f"set rmargin at screen {_screen(bar_right, width)}",
         f"set tmargin at screen {_screen(height - y0, height)}",
         f"set bmargin at screen {_screen(height - y1, height)}",
         f"set xrange [0:{top!r}]", "set yrange [0:1]",
         "unset ytics", "unset ylabel", "unset title", "unset key",
         "set xtics out scale 0.6 nomirror", "set format x '%g'",
         "set xlabel 'perigee (km): the colours of the map' offset 0,0.3",
         "set style fill solid 1.0 noborder",
         f"set arrow 3 from {floor!r}, graph -0.35 to {floor!r}, "
         f"graph 1.35 nohead lw 2 lc rgb '#a02010' front",
         f"set label 3 {q(f'{floor:g} km: lowest valid perigee')} at "
         f"{floor!r}, graph 1.9 center tc rgb '#a02010' front",
         f"set object 1 rect from screen {_screen(bar_right + 20, width)}, "
         f"screen {_screen(height - y1, height)} to screen "
         f"{_screen(bar_right + 34, width)}, screen "
         f"{_screen(height - y0, height)} fc rgb '{STOPPED_GREY}' "
         f"fs solid 1.0 noborder",
         f"set label 4 'stopped (E: run-time error code)' at screen "
         f"{_screen(bar_right + 40, width)}, screen "
         f"{_screen(height - (y0 + y1) / 2, height)} left",
         "plot '-' using 1:(0.5):2:(0.5):3 with boxxyerror lc rgb variable "
         "notitle"]
    s += [f"{(lo + hi) / 2!r} {(hi - lo) / 2!r} {int(c[1:], 16)}"
          for lo, hi, c in colour_bar(floor)] + ["e"]
    s += ["unset arrow 3", "unset label 3", "unset label 4",
          "unset object 1", "set ytics", "set autoscale",
          "set tics scale default", "set xtics autofreq",
          "set style fill solid 0.6"]
    return s


def _map_commands(outcomes: Sequence[Outcome], grid: Grid,
                  min_perigee: float, width: int, height: int) -> list[str]:
    """A grid's perigee by turn time (rows, the first at the top as in the
    printed table) and angle (columns), each cell coloured as on the page
    and, where it is wide enough, with its value."""
    times, angles = grid
    by = {(o.plan.turn_time, o.plan.maxa): o for o in outcomes}
    left, right, top, bottom = 90, 790, GRID_TOP, 150
    cell_w = (right - left) / len(angles)
    cell_h = (height - top - bottom) / len(times)
    cells = [(i, j, by[(t, a)]) for j, t in enumerate(times)
             for i, a in enumerate(angles) if (t, a) in by]
    text_px = CELL_CHAR_PX * max(len(cell_text(o)) for _, _, o in cells)
    with_values = cell_w >= text_px + 6 and cell_h >= 14
    angle_px = CHAR_PX * max(len(f"{a:g}") for a in angles)
    s = [f"set lmargin at screen {_screen(left, width)}",
         f"set rmargin at screen {_screen(right, width)}",
         f"set tmargin at screen {_screen(height - top, height)}",
         f"set bmargin at screen {_screen(bottom, height)}",
         "set title 'Perigee (km) by turn time and maxa'",
         "set xlabel 'maxa (deg)'", "set ylabel 'turn time (s)'",
         f"set xrange [-0.5:{len(angles) - 0.5}]",
         f"set yrange [{len(times) - 0.5}:-0.5]",
         f"set xtics ({_thinned_tics(angles, cell_w, angle_px)}) scale 0",
         f"set ytics ({_thinned_tics(times, cell_h, 4)}) scale 0",
         "unset grid", "set border lc rgb '#444444'",
         # White lines part the cells until they would hide small ones.
         "set style fill solid 1.0 " + ("border lc rgb '#ffffff'"
                                        if min(cell_w, cell_h) >= 10
                                        else "noborder")]
    plots = ["'-' using 1:2:(0.5):(0.5):3 with boxxyerror lc rgb variable "
             "notitle"]
    if with_values:
        plots.append("'-' using 1:2:3 with labels font ',9' notitle")
    s.append("plot " + ", ".join(plots))
    s += [f"{i} {j} {int(perigee_colour(o, min_perigee)[1:], 16)}"
          for i, j, o in cells] + ["e"]
    if with_values:
        s += [f"{i} {j} {cell_text(o)}" for i, j, o in cells] + ["e"]
    s += ["set title", "set xtics autofreq", "set ytics autofreq",
          "set autoscale", "set tics scale default"]
    s += _bar_commands(min_perigee, width, height, left, right)
    s += ["set grid", "set key off"]
    return s


@dataclass
class _Cell:
    """Enough of an outcome to colour a legend's sample."""
    perigee: float
    valid: bool
    stop_code: int = 0


def _scatter_commands(done: Sequence[Outcome], min_perigee: float,
                      nominal: Optional[Nominal], pixels: float,
                      titled: bool = False) -> list[str]:
    """Perigee against apogee; the valid orbits lie above the dashed
    line."""
    q = gnuplot.gnuplot_string
    apogees = [o.apogee for o in done if o.apogee is not None] + \
        ([nominal[1]] if nominal else [])
    s = ["unset arrow 1", "set autoscale",
         f"set arrow 2 from graph 0, first {min_perigee!r} to graph 1, "
         f"first {min_perigee!r} nohead dt 2 lc rgb '#cc3311'",
         "set key inside bottom right opaque box",
         _xtics(apogees, pixels),
         "set title 'Perigee against apogee'" if titled else "",
         "set xlabel 'apogee (km)'", "set ylabel 'perigee (km)'"]
    groups = [("valid orbit", "#2a8a3a", [o for o in done if o.valid]),
              ("no valid orbit", "#c0392b",
               [o for o in done if not o.valid])]
    # The floor is named in the key: a label on the line would hide the
    # points near it, the nominal flight's among them.
    curves = [f"keyentry with lines dt 2 lc rgb '#cc3311' "
              f"title {q(f'{min_perigee:g} km floor')}"]
    curves += [f"'-' using 1:2 with points pt 7 ps 0.6 lc rgb '{c}' "
               f"title {q(f'{name} ({len(g)})')}"
               for name, c, g in groups if g]
    if nominal is not None:
        curves.append("'-' using 1:2 with points pt 12 ps 2.2 lw 2 "
                      "lc rgb '#000000' title 'nominal flight'")
    s.append("plot " + ", ".join(curves))
    for _, _, g in groups:
        if g:
            s += [f"{o.apogee!r} {o.perigee!r}" for o in g] + ["e"]
    if nominal is not None:
        s += [f"{nominal[1]!r} {nominal[0]!r}", "e"]
    return [c for c in s if c]


def sensitivity_data(tables: Sequence[Any]) -> list[dict[str, Any]]:
    """The page's sensitivity bars: per output, each input's rho and SRC
    (None: n/a), and the inputs' CSV columns, for perigee against each."""
    return [{"output": t.label, "name": t.name, "flights": t.flights,
             "r2": t.r2,
             "bars": [{"input": f.input.label, "column": f.input.column,
                       "axis": f.input.axis, "rho": f.rho, "src": f.src}
                      for f in t.influences]}
            for t in tables]


def _stopped_note(outcomes: Sequence[Outcome], grid: bool = False) -> str:
    stopped = sum(1 for o in outcomes if o.perigee is None)
    if not stopped:
        return ""
    where = "grey in the map, not in the scatter" if grid else "not drawn"
    return (f" ({stopped} flight{'s' * (stopped != 1)} without an orbit, "
            f"stopped, {where})")


def write_page(path: str, title: str, outcomes: Sequence[Outcome],
               lines: Sequence[str], min_perigee: float,
               nominal: Optional[Nominal] = None,
               grid: Optional[Grid] = None, settings: Any = None,
               columns: Sequence[str] = CSV_COLUMNS,
               tables: Sequence[Any] = ()) -> str:
    """The campaign's page: every outcome's CSV row (under columns) and
    the summary's lines; nominal: (perigee, apogee) of the flight without
    dispersion; grid: (turn times, angles) of a grid campaign; settings:
    the campaign's settings, whose dispersions the title names; tables:
    the sensitivity tables, drawn as bars beside perigee against each
    dispersed input."""
    head, second = title_lines(title, outcomes, min_perigee, settings)
    data = ascent_html.campaign_page(
        head, columns, [o.row() for o in outcomes], outcomes,
        min_perigee, histogram, lines, nominal, grid)
    data["subtitle"] = second
    if tables:
        data["sensitivity"] = sensitivity_data(tables)
    ascent_html.write_page(path, "campaign", f"{head} — {second}", data,
                           TOOL)
    return path
