"""What an optimisation writes and prints as it goes: a row per design
evaluated (its inputs, outputs, constraint values and feasibility, and the
best feasible SC_M so far, which is the convergence history), and the
trade table of SC_M against the probability of a valid orbit."""

from typing import Any, Optional, Sequence

from ..tune.search import fmt_angle
from .problem import Evaluation, Free, constraint_words, fmt_time

SLACK_COLUMNS = ("slack_target_km", "slack_perigee_km", "slack_max_q_pa",
                 "slack_max_accel_m_s2", "slack_probability")
SLACK_NAMES = ("target", "perigee", "max_q", "max_accel", "probability")


def csv_columns(free: Sequence[Free]) -> tuple[str, ...]:
    return ("evaluation", "phase", "turn_time_s",
            *(f.name for f in free),
            "maxa_deg", "tune_flights", "converged", "perigee_km",
            "apogee_km", "average_km", "sc_m_kg", "max_q_pa",
            "max_accel_m_s2", "p_valid", "p_valid_low", "p_valid_high",
            "mc_flights", *SLACK_COLUMNS, "feasible", "best_sc_m_kg",
            "reason")


def csv_row(e: Evaluation) -> tuple[Any, ...]:
    low, high = e.ci if e.ci is not None else (None, None)
    return (e.number, e.phase, e.turn_time, *e.fields, e.maxa, e.flights,
            e.converged, e.perigee, e.apogee, e.average, e.sc_m, e.max_q,
            e.max_accel, e.probability, low, high, e.mc_flights or None,
            *(e.slacks.get(n) for n in SLACK_NAMES), e.feasible,
            e.best_so_far, e.reason or None)


def header(free: Sequence[Free], robust: bool) -> str:
    fields = "".join(f"  {f.name}" for f in free)
    chance = "  P(valid) (%)" if robust else ""
    return (f" eval  phase   turn time (s){fields}  maxa (deg)  perigee (km)"
            f"  apogee (km)  SC_M (kg)  max q (Pa)  max a (m/s2){chance}  "
            f"best (kg)")


def row(e: Evaluation, free: Sequence[Free], robust: bool) -> str:
    fields = "".join(f"  {v!r:>{len(f.name)}}" for f, v in zip(free, e.fields))
    head = f"{e.number:5d}  {e.phase:6}  {fmt_time(e.turn_time):>13}{fields}"
    best = "" if e.best_so_far is None else f"  {e.best_so_far:9.0f}"
    if not e.converged:
        return f"{head}  no valid orbit at {e.target:g} km ({e.flights} " \
            "flights)" + \
            (f"; best {e.best_so_far:.0f} kg" if e.best_so_far else "")
    assert e.maxa is not None
    text = (f"{head}  {fmt_angle(e.maxa):>10}  {e.perigee:12.1f}  "
            f"{e.apogee:11.1f}  {e.sc_m:9.0f}  {e.max_q:10.1f}  "
            f"{e.max_accel:12.1f}")
    if robust:
        text += ("  " + " " * 13 if e.probability is None else
                 f"  {100 * e.probability:13.1f}")
    text += best
    broken = [constraint_words(n, e) for n, v in e.slacks.items() if v < 0]
    if broken:
        text += "  breaks " + ", ".join(broken)
    if e.skipped:
        text += "  no heavier than the best: no Monte Carlo"
    return text


TRADE_HEADER = ("turn time (s)  maxa (deg)  SC_M (kg)  P(valid) (%)  "
                "95 % interval (%)  flights")


def trade_lines(evaluations: Sequence[Evaluation],
                chosen: Optional[Evaluation]) -> list[str]:
    """Per turn time of the scan (the refined ones crowd about the
    optimum) and for the chosen design, the nominal SC_M against the
    probability of a valid orbit, by turn time."""
    rows = sorted((e for e in evaluations if e.probability is not None
                   and (e.phase == "scan" or e is chosen)),
                  key=lambda e: (e.turn_time, e.fields))
    lines = ["Trade: SC_M against the probability of a valid orbit",
             TRADE_HEADER]
    for e in rows:
        assert e.maxa is not None and e.ci is not None and \
            e.probability is not None
        interval = f"{100 * e.ci[0]:.1f} to {100 * e.ci[1]:.1f}"
        lines.append(f"{fmt_time(e.turn_time):>13}  {fmt_angle(e.maxa):>10}"
                     f"  {e.sc_m:9.0f}  {100 * e.probability:12.1f}  "
                     f"{interval:>17}  {e.mc_flights:7d}"
                     + ("  chosen" if e is chosen else ""))
    return lines
