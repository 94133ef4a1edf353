"""A sweep's picture (SC_M against turn time, by gnuplot) and page."""

import argparse
import os
from typing import Optional, Sequence

from .. import pages as ascent_html
from ..errors import ToolError
from . import gnuplot
from .. import outputs
from ..tune.search import TARGET_KM, Tuning, answer
from ..tune.lines import CSV_COLUMNS, csv_row

TOOL = "tune"


def png_terminal(exe: str) -> str:
    terminals = gnuplot.gnuplot_terminals(exe)
    for name in ("pngcairo", "png"):
        if name in terminals:
            return name
    raise ToolError("gnuplot has no PNG terminal (pngcairo or png)")


def draw_png(tunings: Sequence[Tuning], png: str, exe: str, terminal: str,
             step: Optional[float] = None) -> None:
    with gnuplot.scratch("ascent-tune-") as tmp:
        out = os.path.join(tmp, "mass.png")
        gnuplot.run_gnuplot(sweep_script(tunings, out, terminal, step),
                               exe)
        with open(out, "rb") as f:
            data = f.read()
    outputs.write_output(png, data, TOOL)


SWEEP_PNG_SIZE = (800, 560)
NO_ORBIT_SHADE = "#c0392b"


def shaded_spans(tunings: Sequence[Tuning],
                 step: float) -> list[tuple[float, float]]:
    """(from, to) turn time spans to shade, half a step each side of every
    turn time without a valid orbit, neighbours merged into one span so
    that no seam shows between them."""
    half = step / 2
    spans = []
    previous = None
    for t in sorted(tunings, key=lambda t: t.turn_time):
        if not t.converged:
            lo, hi = t.turn_time - half, t.turn_time + half
            if previous is not None and not previous.converged and \
                    lo - spans[-1][1] < 0.25 * step:
                spans[-1] = (spans[-1][0], hi)
            else:
                spans.append((lo, hi))
        previous = t
    return spans


def target_of(tunings: Sequence[Tuning]) -> float:
    """[km] The average altitude the sweep's turn times were tuned to: the
    flown vehicle's target orbit."""
    return tunings[0].target if tunings else TARGET_KM


def heaviest(tunings: Sequence[Tuning]) -> Optional[Tuning]:
    """The turn time of the heaviest spacecraft of a tuned orbit, the first
    of equal ones; None when none converged."""
    best = None
    for t in tunings:
        if t.converged and (best is None or
                            answer(t).sc_m > answer(best).sc_m):
            best = t
    return best


def sweep_script(tunings: Sequence[Tuning], out: str, terminal: str,
                 step: Optional[float] = None) -> str:
    """gnuplot commands of a sweep's picture: SC_M against turn time over
    every turn time swept, the ones that reach no valid orbit shaded as on
    the page."""
    ordered = sorted(tunings, key=lambda t: t.turn_time)
    target = target_of(tunings)
    times = [t.turn_time for t in ordered]
    if step is None:
        gaps = [b - a for a, b in zip(times, times[1:])]
        step = min(gaps) if gaps else 1.0
    half = step / 2
    lo, hi = times[0] - half, times[-1] + half
    width, height = SWEEP_PNG_SIZE
    # Room for a decimal and one more digit than the ends' whole numbers.
    label_px = 7.5 * (max(len(f"{v:.0f}") for v in (lo, hi)) + 2) + 4
    tick = gnuplot.tick_step(lo, hi, width - 120, label_px)
    # A blank line where a turn time did not converge breaks the curve, so
    # that it does not suggest a mass where there is no valid orbit; in
    # tonnes, as the page has it.
    points = "".join(f"{t.turn_time!r} {answer(t).sc_m / 1000!r}\n"
                     if t.converged else "\n" for t in ordered)
    s = [f"set terminal {terminal} size {width},{height} noenhanced",
         f"set output {gnuplot.gnuplot_string(out)}",
         "set xlabel 'turn time (s)'",
         "set ylabel 'spacecraft mass SC_M (t)'",
         "set grid", f"set xrange [{lo!r}:{hi!r}]",
         f"set xtics {tick!r}" if tick else "set xtics autofreq",
         # Below the graph, where it hides no point.
         "set key below left reverse Left samplen 2",
         f"set title 'Spacecraft mass at {target:g} km average altitude, "
         f"valid orbits only'"]
    best = heaviest(ordered)
    if best is not None:
        m = answer(best).sc_m / 1000
        # Above the ring, where the curve cannot be: no mass drawn is
        # larger, nor any line between two of them; the range leaves room.
        masses = [answer(t).sc_m / 1000 for t in ordered if t.converged]
        span = m - min(masses)
        s.append(f"set yrange [*:{m + (0.15 * span if span > 0 else 1.0)!r}]")
        side = ("left offset 1.5,1.2" if best.turn_time <= (lo + hi) / 2
                else "right offset -1.5,1.2")
        text = f"heaviest: SC_M {m:.3f} t at {best.turn_time:g} s"
        s.append(f"set label 1 {gnuplot.gnuplot_string(text)} "
                 f"at first {best.turn_time!r}, first {m!r} {side} "
                 f"point pt 6 ps 2.2 lw 2 lc rgb '#000000' front")
    spans = shaded_spans(ordered, step)
    for k, (a, b) in enumerate(spans, 1):
        s.append(f"set object {k} rect from first {a!r}, graph 0 to first "
                 f"{b!r}, graph 1 behind fc rgb '{NO_ORBIT_SHADE}' "
                 f"fs transparent solid 0.13 noborder")
    plots = ["'-' with linespoints pt 7 lc rgb '#1f5fa8' notitle"]
    if spans:
        plots.append(f"keyentry with boxes fc rgb '{NO_ORBIT_SHADE}' "
                     f"fs transparent solid 0.13 noborder "
                     f"title 'no valid orbit at {target:g} km'")
    s.append("plot " + ", ".join(plots))
    return "\n".join(s) + f"\n{points}e\n"


def write_page(args: argparse.Namespace, tunings: list[Tuning]) -> None:
    """The sweep's page, of the turn times finished so far."""
    if not args.html or not tunings:
        return
    start, stop, step = args.sweep
    target = target_of(tunings)
    title = (f"Sweep: turn times {start:g} to {stop:g} s by {step:g}, "
             f"SC_M and maxa at {target:g} km average altitude")
    data = ascent_html.sweep_page(
        title, CSV_COLUMNS, sorted(tunings, key=lambda t: t.turn_time),
        csv_row, args.min_perigee, step, target)
    ascent_html.write_page(args.html, "sweep", title, data, TOOL)
    print(f"Page written to {args.html}", flush=True)
