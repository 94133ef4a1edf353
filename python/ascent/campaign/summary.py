"""A campaign's statistics and the lines the console prints of them: the
summary of every outcome and a grid's perigee table.
"""

import math
import statistics
import textwrap
from typing import Any, Optional, Sequence

from .flying import Outcome
from .sampling import FIELD_SIGMAS, Dispersion

OUTCOMES = (
    # (attribute, label, decimals)
    ("perigee", "perigee (km)", 1),
    ("apogee", "apogee (km)", 1),
    ("average", "average (km)", 1),
    ("sc_m", "SC_M (kg)", 0),
    ("remaining", "propellant left (kg)", 0),
    ("max_q", "max q (Pa)", 1),
    ("max_accel", "max accel (m/s2)", 1),
)
# The summary fits a terminal of this many columns.
COLUMNS = 100


def percentile(ordered: Sequence[float], p: float) -> float:
    """Linear interpolation between closest ranks: the k-th of n sorted
    values (k from 0) is the 100 k / (n - 1)th percentile."""
    h = (len(ordered) - 1) * p
    i = math.floor(h)
    if i + 1 >= len(ordered):
        return ordered[-1]
    return ordered[i] + (h - i) * (ordered[i + 1] - ordered[i])


STAT_HEADS = ("flights", "mean", "std dev", "min", "1%", "50%", "99%",
              "max")


def summary_lines(outcomes: Sequence[Outcome], total: int, min_perigee: float,
                  disps: Optional[Sequence[Dispersion]] = None,
                  interrupted: bool = False,
                  seed: Optional[int] = None) -> list[str]:
    n = len(outcomes)
    lines = []
    head = f"Flights: {n}"
    if interrupted:
        head += f" of {total} (interrupted)"
    if seed is not None:
        head += f", seed {seed}"
    lines.append(head)
    valid = sum(o.valid for o in outcomes)
    share = f" ({100 * valid / n:.1f} %)" if n else ""
    lines.append(f"Valid orbit (perigee at least {min_perigee:g} km): "
                 f"{valid} of {n}{share}")
    stops: dict[int, int] = {}
    for o in outcomes:
        if o.stop_code != 0:
            stops[o.stop_code] = stops.get(o.stop_code, 0) + 1
    if stops:
        codes = ", ".join(f"{c}: {k}" for c, k in sorted(stops.items()))
        lines.append(f"Stopped by a run-time error: {sum(stops.values())} "
                     f"(code: flights {codes})")
    bounded = sum(o.no_orbit for o in outcomes)
    if bounded:
        lines.append(f"No orbit, ended by the step bound before orbit "
                     f"speed: {bounded}")
    for d in disps or ():
        if d.left_out >= 1e-6:
            lines.append(f"The {d.name} is drawn within its valid range "
                         f"({100 * d.left_out:.3g} % of its normal "
                         f"distribution left out)")
    label_w = max(len(label) for _, label, _ in OUTCOMES)
    count_w = 8
    value_w = (COLUMNS - label_w - count_w) // (len(STAT_HEADS) - 1)
    lines.append(f"{'':{label_w}}{STAT_HEADS[0]:>{count_w}}" +
                 "".join(f"{h:>{value_w}}" for h in STAT_HEADS[1:]))
    for attr, label, decimals in OUTCOMES:
        values = sorted(getattr(o, attr) for o in outcomes
                        if getattr(o, attr) is not None)
        row = f"{label:{label_w}}{len(values):{count_w}d}"
        if values:
            sd = statistics.stdev(values) if len(values) > 1 else 0.0
            stats = (statistics.fmean(values), sd, values[0],
                     percentile(values, 0.01), percentile(values, 0.5),
                     percentile(values, 0.99), values[-1])
            # At least one blank between values, however wide they are.
            row += "".join(" " + f"{v:.{decimals + 1}f}".rjust(value_w - 1)
                           for v in stats)
        lines.append(row)
    lines += textwrap.wrap(
        "Orbit values over the flights that completed; std dev with n - 1; "
        "percentiles interpolate linearly between the sorted values (the "
        "k-th of n is the 100 k/(n - 1) % point).", COLUMNS)
    return lines


# A Monte Carlo campaign's own dispersions as its settings name them:
# (attribute, name, unit of the sigma).
COMMAND_DISPERSIONS = (("thrust_sigma", "thrust", "%"),
                       ("burn_rate_sigma", "burn rate", "%"),
                       ("turn_time_sigma", "turn time", "s"),
                       ("maxa_sigma", "maxa", "deg"))


def dispersed(settings: Any) -> list[str]:
    """Each input a Monte Carlo campaign disperses, with its 1-sigma: the
    command's sigmas above 0, then every dispersed vehicle field."""
    named = [f"{name} {getattr(settings, attr):g} {unit}"
             for attr, name, unit in COMMAND_DISPERSIONS
             if getattr(settings, attr, 0.0)]
    return named + [f"{name} {sigma:g} %" for name, sigma in
                    (getattr(settings, "disperse", None) or {}).items()]


def _value(v: Any) -> str:
    if isinstance(v, float) and v.is_integer() and abs(v) < 1e15:
        return str(int(v))
    return repr(v)


def vehicle_changes(vehicle: Any) -> Optional[str]:
    """The vehicle's changed fields and their values, None for the vehicle
    as it is."""
    changes = {} if vehicle is None else vehicle.changes()
    if not changes:
        return None
    return ", ".join(f"{k} {_value(v)}" for k, v in changes.items())


def head_lines(settings: Any) -> list[str]:
    """What the statistics' head adds for a changed vehicle and for
    dispersed fields (nothing otherwise, so that a campaign without them
    prints what it always has)."""
    lines = []
    changes = vehicle_changes(getattr(settings, "vehicle_record", None))
    if changes is not None:
        lines += textwrap.wrap(f"Vehicle changed: {changes}", COLUMNS,
                               subsequent_indent="  ")
    if getattr(settings, "disperse", None):
        lines += textwrap.wrap(
            f"Dispersed, 1 sigma: {', '.join(dispersed(settings))} (each "
            f"field times a factor within {FIELD_SIGMAS:g} sigma of 1)",
            COLUMNS, subsequent_indent="  ")
    return lines


def grid_lines(outcomes: Sequence[Outcome], turn_times: Sequence[float],
               angles: Sequence[float]) -> list[str]:
    """Perigee by turn time and angle: what a user scans for the margin."""
    by = {(o.plan.turn_time, o.plan.maxa): o for o in outcomes}
    w = max([9] + [len(repr(a)) + 1 for a in angles])
    lines = ["Perigee (km) by turn time (s) and maxa (deg); * valid orbit, "
             "E code: stopped by a run-time error",
             f"{'turn time':>9}" + "".join(f"{a!r:>{w}}" for a in angles)]
    for t in turn_times:
        cells = []
        for a in angles:
            o = by.get((t, a))
            if o is None:
                cell = ""
            elif o.stop_code:
                cell = f"E{o.stop_code}"
            elif o.perigee is None:
                cell = "-"
            else:
                cell = f"{o.perigee:.1f}" + ("*" if o.valid else " ")
            cells.append(f"{cell:>{w}}")
        lines.append(f"{t!r:>9}" + "".join(cells))
    return lines


def histogram(values: Sequence[float]
              ) -> tuple[list[tuple[float, int]], float]:
    """The bins of the picture's and the page's histograms: (centre,
    count) of each, and their width."""
    bins = max(5, min(40, round(1.5 * math.sqrt(len(values)))))
    lo, hi = min(values), max(values)
    if hi == lo:
        return [(lo, len(values))], 1.0
    width = (hi - lo) / bins
    counts = [0] * bins
    for v in values:
        counts[min(int((v - lo) / width), bins - 1)] += 1
    return [(lo + (i + 0.5) * width, c) for i, c in enumerate(counts)], width
