"""The page of an optimisation: SC_M of every design against its number
with the best so far (the convergence), SC_M against the turn time (and,
under dispersions, against the probability of a valid orbit: the trade
curve), the chosen design marked in each.  Offline and self-contained as
the other pages (ascent.pages); its script is optimize_page.js."""

from typing import Any

from .. import pages
from ..tune.search import fmt_angle, plural
from .answer import best_lines
from .problem import Evaluation, constraint_words, fmt_time

KIND = "optimize"


def check_page(path: str) -> str:
    return pages.check_page_name(path, "--html")


def _entry(e: Evaluation) -> dict[str, Any]:
    return {
        "number": e.number, "phase": e.phase, "turn_time": e.turn_time,
        "turn_time_text": fmt_time(e.turn_time), "fields": list(e.fields),
        "maxa": None if e.maxa is None else fmt_angle(e.maxa),
        "sc_m": e.sc_m, "feasible": e.feasible, "converged": e.converged,
        "perigee": e.perigee, "max_q": e.max_q,
        "probability": e.probability,
        "ci": None if e.ci is None else list(e.ci),
        "best": e.best_so_far, "skipped": e.skipped,
        "why": why_infeasible(e),
    }


def why_infeasible(e: Evaluation) -> str:
    """In a few words, what keeps e from being an answer ("" if nothing):
    the page shows it beside the design."""
    if e.feasible:
        return ""
    if e.skipped:
        return "no heavier than the best: no Monte Carlo"
    if not e.converged:
        if e.closest is None:
            return "no flight reached orbit"
        perigee, average = e.closest
        return (f"no valid orbit at {e.target:g} km (closest: perigee "
                f"{perigee:.1f} km, average {average:.1f} km)")
    broken = [constraint_words(n, e) for n, v in e.slacks.items() if v < 0]
    if broken:
        return "breaks " + ", ".join(broken)
    return "no Monte Carlo"


def page_data(result: Any) -> dict[str, Any]:
    best = result.best
    low, high = result.bounds
    title = (f"Optimisation: heaviest SC_M, turn time {low:g} to {high:g} s"
             + ("" if not result.interrupted else " (interrupted)"))
    lines = [] if best is None else best_lines(
        best, result.active, result.free, result.nfev, result.flights,
        result.seconds)
    return {
        "kind": KIND, "title": title,
        "free": [f.name for f in result.free],
        "entries": [_entry(e) for e in result.evaluations],
        "chosen": None if best is None else best.number - 1,
        "summary": lines,
        "confidence": result.limits.confidence,
        "bounds": [low, high],
        "robust": any(e.probability is not None
                      for e in result.evaluations),
        # Cut short, the best so far is no optimum: the page says so first.
        "interrupted": (f"Interrupted after "
                        f"{plural(result.nfev, 'evaluation')}: the best "
                        f"feasible design so far, not an optimum."
                        if result.interrupted else None),
    }


def write_page(path: str, result: Any, tool: str) -> str:
    data = page_data(result)
    return pages.write_page(path, KIND, data["title"], data, tool)
