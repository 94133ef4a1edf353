"""Interactive pages: one self-contained HTML file per flight, campaign or
sweep, beside the PNG pictures.

A page carries everything it needs: the chart library (uPlot, vendored from
npm under vendor/uplot), the page scripts and style (ascent_pages.js, which
every kind shares, the kind's own *_page.js, and ascent_pages.css here),
and the data as JSON, all inlined, so it opens offline from disk and keeps
working in an archive.  Its Content-Security-Policy forbids
every request, so a page that tried to load anything would show an error
in the browser's console instead of quietly reaching the network.

Python decides what is shown (which rows, which events, the summary, the
histogram bins); the page script only draws and reacts to the mouse.

A flight's telemetry steps back in time where the program homes in on an
altitude or on the upper stage cutoff.  A chart needs increasing times, so a
flight is drawn along the steps the program kept: a line whose time is not
after the line before it replaces the lines it steps back over.  The values
shown are the report's, as tools/export writes them, converted to the unit of
the panel.
"""

import json
import os
from typing import Any, Callable, Optional, Sequence

from .. import formats
from .. import report as ascent_report
from ..errors import ToolError
from .. import outputs
from ..report import Telemetry

HERE = os.path.dirname(os.path.abspath(__file__))
VENDOR = os.path.join(HERE, "vendor", "uplot")
PAGES = HERE

# Panels of the flight page: (key, title, quantity, series); a series is
# (telemetry field, label), written in its panel's quantity.
FLIGHT_PANELS = (
    ("vi", formats.SPEED.name, formats.SPEED,
     (("vi", "inertial speed"),)),
    ("h", formats.ALTITUDE.name, formats.ALTITUDE, (("h0", "altitude"),)),
    ("a", formats.ACCELERATION.name, formats.ACCELERATION,
     (("a", "thrust acceleration"),)),
    ("q", formats.DYNAMIC_PRESSURE.name, formats.DYNAMIC_PRESSURE,
     (("Pq", "dynamic pressure"),)),
    ("angles", "Angles", formats.ANGLE, (
        ("alpha", "thrust angle α"),
        ("beta", "inertial flight path β"),
        ("theta", "air-relative flight path θ"))),
    ("m", formats.MASS.name, formats.MASS, (("m", "mass"),)),
)
# Beside the panels' series: the range, drawn in the trajectory.
DOWNRANGE = ("r0", "downrange", formats.DOWNRANGE)

# What the overlay page compares against a reference flight: (field,
# label), in the quantities of their panels.
DIFFERENCES = (("h0", "altitude"), ("vi", "inertial speed"),
               ("beta", "inertial flight path β"))


class PageError(ToolError):
    """The page cannot be made; one line for the user."""


def _read(path: str) -> str:
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        raise PageError(f"cannot read {path}: {e.strerror}; the page "
                        f"library is missing from the installation") from None


def library_version() -> str:
    return _read(os.path.join(VENDOR, "VERSION")).strip()


def _script_safe(text: str) -> str:
    # Inside <script>, only "</" can end the element early.
    return text.replace("</", "<\\/")


# Every page kind is drawn by a script of its own, which runs after
# ascent_pages.js and uses what every page shares (the save-as-PNG
# controls, charts that follow the window's width) through window.ascent.
SCRIPTS = {"flight": "flight_page.js", "campaign": "campaign_page.js",
           "sweep": "sweep_page.js", "optimize": "optimize_page.js"}


def page_html(kind: str, title: str, data: Any) -> str:
    """The whole page as text: library, style, script and data inlined."""
    # No "<" at all in the data: neither "</script" nor "<!--" can change
    # how the browser reads the script element.
    blob = json.dumps(data, ensure_ascii=False, separators=(",", ":"),
                      allow_nan=False).replace("<", "\\u003c")
    policy = ("default-src 'none'; script-src 'unsafe-inline'; "
              "style-src 'unsafe-inline'; img-src data:")
    esc = (title.replace("&", "&amp;").replace("<", "&lt;")
           .replace(">", "&gt;"))
    return "".join([
        "<!DOCTYPE html>\n",
        f"<!-- ascent page, uPlot {library_version()} (MIT licence) -->\n",
        '<html lang="en"><head><meta charset="utf-8">\n',
        f'<meta http-equiv="Content-Security-Policy" content="{policy}">\n',
        '<meta name="viewport" content="width=device-width">\n',
        f"<title>{esc}</title>\n<style>\n",
        _read(os.path.join(VENDOR, "uPlot.min.css")),
        "\n", _read(os.path.join(PAGES, "ascent_pages.css")),
        "\n</style></head>\n<body>\n",
        f'<main id="page" data-kind="{kind}"></main>\n',
        '<script id="ascent-data" type="application/json">', blob,
        "</script>\n<script>\n",
        _script_safe(_read(os.path.join(VENDOR, "uPlot.iife.min.js"))),
        "\n</script>\n<script>\n",
        _script_safe(_read(os.path.join(PAGES, "ascent_pages.js"))),
        *(["\n</script>\n<script>\n",
           _script_safe(_read(os.path.join(PAGES, SCRIPTS[kind])))]
          if kind in SCRIPTS else []),
        "\n</script>\n</body></html>\n",
    ])


def write_page(path: str, kind: str, title: str, data: Any,
               tool: str) -> str:
    outputs.write_output(path, page_html(kind, title, data)
                            .encode("utf-8"), tool)
    return path


def check_page_name(path: str, option: str) -> str:
    if os.path.splitext(path)[1].lower() != ".html":
        raise ToolError(f"{option} {path}: the page is an HTML "
                                   f"file; name it *.html")
    outputs.check_output(path)
    # The library is read now, so that a broken installation fails before
    # the first flight rather than after the last.
    library_version()
    return path


# ---- a flight ---------------------------------------------------------------

def kept_steps(rows: Sequence[Telemetry]) -> list[Telemetry]:
    """The telemetry rows along increasing time: a row that steps back
    replaces the rows at or after its time."""
    kept: list[Telemetry] = []
    for row in rows:
        while kept and kept[-1].t >= row.t:
            kept.pop()
        kept.append(row)
    return kept


def _maximum_q(rows: Sequence[Telemetry]) -> Optional[Telemetry]:
    best = None
    for row in rows:
        if best is None or row.Pq > best.Pq:
            best = row
    return best


def verdict(flight: Any,
            min_perigee: float = ascent_report.MIN_PERIGEE_KM) -> str:
    """What an engineer looks for first: "valid orbit", "no valid orbit
    (perigee below ...)", or where and how the flight stopped."""
    if not flight.complete:
        return ascent_report.stop_text(flight) or "stopped"
    if ascent_report.valid_orbit(flight, min_perigee):
        return "valid orbit"
    return f"no valid orbit (perigee below {min_perigee:g} km)"


def outcome_text(flight: Any,
                 min_perigee: float = ascent_report.MIN_PERIGEE_KM
                 ) -> Optional[str]:
    """One line, the verdict first: then the orbit, SC_M and max q of a
    flight that reached its summary.  A stopped flight's max q is left out:
    after a fall-back it is no load of the ascent."""
    head = verdict(flight, min_perigee)
    if not flight.complete:
        return head
    s = flight.summary
    parts = [f"{formats.ORBIT.number(s.perigee)} × "
             f"{formats.ORBIT.text(s.apogee)}"]
    if s.sc_m is not None:
        parts.append(f"SC_M {formats.MASS.text(s.sc_m)}")
    top = _maximum_q(kept_steps(flight.telemetry))
    if top is not None:
        parts.append(f"max q {formats.DYNAMIC_PRESSURE.text(top.Pq)}")
    return f"{head}: {', '.join(parts)}"


def summary_rows(flight: Any, rows: Sequence[Telemetry]
                 ) -> list[Any]:
    """(label, text) rows of the summary table."""
    f = formats
    s = flight.summary if flight.complete else None
    worst = _maximum_q(rows)
    top = _maximum_q(rows[:fall_back(rows)[1] + 1]) if rows else None
    out: list[tuple[str, Optional[str]]] = [
        ("Turn time", f"{flight.turn_time:g} s"
         if flight.turn_time is not None else "?"),
    ]
    # A flight that stopped reading its angle stored none to show.
    if flight.maxa is not None:
        out.append(("Maximum angle of attack", f"{flight.maxa:.4f}°"))
    out.append(("Outcome", outcome_text(flight)))
    if s is not None:
        out += [
            ("Perigee", f.ORBIT.text(s.perigee)),
            ("Apogee", f.ORBIT.text(s.apogee)),
            ("Average altitude", f"{f.ORBIT.number(s.average)} ± "
             f"{f.ORBIT.text(s.deviation)}"),
            ("Upper stage and payload S3_Mt",
             f.MASS.text(s.const.get('S3_Mt'))),
            ("Spacecraft SC_M", f.MASS.text(s.sc_m)),
            ("Remaining propellant", f.MASS.text(s.remaining_propellant)),
            ("Delta-V, vacuum and zero gravity", f.DELTA_V.text(s.delta_v)),
        ]
    if top is not None:
        out.append(("Maximum dynamic pressure",
                    f.at_time(f.DYNAMIC_PRESSURE, top.Pq, top.t)))
    if worst is not None and top is not None and worst.Pq > top.Pq:
        out.append(("Dynamic pressure falling back, no ascent load",
                    f.at_time(f.DYNAMIC_PRESSURE, worst.Pq, worst.t)))
    if flight.max_accel is not None:
        out.append(("Maximum thrust acceleration",
                    f.ACCELERATION.text(flight.max_accel)))
    if s is not None:
        if s.stage3_max_force is not None:
            out.append(("Stage 3 maximum force",
                        f.at_time(f.FORCE, s.stage3_max_force,
                                  s.t_stage3_max_force)))
        if s.liftoff_thrust is not None:
            out.append(("Lift-off", f"{f.FORCE.text(s.liftoff_thrust)}, "
                        f"{f.ACCELERATION.text(s.liftoff_accel)}, "
                        f"{f.MASS.text(s.liftoff_mass)}"))
        out.append(("Recommended maxa", f"{s.recommended_maxa:.4f}°"))
    return [(k, v if v is not None else "?") for k, v in out]


def fall_back(rows: Sequence[Telemetry]) -> tuple[Optional[float], int]:
    """(time of ground impact or None, index of the highest row): a flight
    that falls back crosses zero altitude after its highest point, and
    what it meets after that is no load of the ascent."""
    apex = max(range(len(rows)), key=lambda k: rows[k].h0)
    for row in rows[apex:]:
        if row.h0 <= 0:
            return row.t, apex
    return None, apex


def drawn_events(flight: ascent_report.Flight,
                 rows: Sequence[Telemetry]) -> list[tuple[str, float]]:
    """(label, time) of the events a picture or page marks.  The program
    goes on through the stages after a fall-back: events after the ground
    are not drawn as if the flight went on; the impact and the stop are."""
    impact = fall_back(rows)[0] if rows else None
    labels = ascent_report.EVENT_LABELS
    events = [(labels[k], t) for k, t in flight.events
              if t is not None and (impact is None or t <= impact)]
    if impact is not None:
        events.append(("Ground impact", impact))
    if not flight.complete and rows and rows[-1].t != impact:
        events.append(("Stopped", rows[-1].t))
    return events


def flight_caption(flight: ascent_report.Flight) -> str:
    caption = (f"Flight {flight.number}: turn time "
               f"{'?' if flight.turn_time is None else f'{flight.turn_time:g}'}"
               f" s")
    if flight.maxa is None:
        return caption
    return f"{caption}, maxa {flight.maxa:g}°"


def flight_data(flight: ascent_report.Flight, colour: str) -> Any:
    rows = kept_steps(flight.telemetry)
    if not rows:
        raise PageError(f"flight {flight.number} has no telemetry to draw")
    apex = fall_back(rows)[1]
    # Max q of the climb; a larger one on the way down is shown apart.
    top = _maximum_q(rows[:apex + 1])
    worst = _maximum_q(rows)
    assert top is not None and worst is not None  # there are rows
    series = {}
    for _, _, quantity, members in FLIGHT_PANELS:
        for field, _ in members:
            series[field] = [quantity.value(getattr(r, field)) for r in rows]
    field, _, quantity = DOWNRANGE
    series[field] = [quantity.value(getattr(r, field)) for r in rows]
    q = formats.DYNAMIC_PRESSURE
    fall = worst.Pq > top.Pq
    return {
        "number": flight.number,
        "caption": flight_caption(flight),
        "colour": colour,
        "complete": flight.complete,
        "valid": ascent_report.valid_orbit(flight),
        "outcome": outcome_text(flight),
        "t": [r.t for r in rows],
        "series": series,
        "events": [list(e) for e in drawn_events(flight, rows)],
        "maxq": [top.t, q.value(top.Pq)],
        "maxq_text": formats.max_q(top.Pq, top.t),
        "fallback_q": [worst.t, q.value(worst.Pq)] if fall else None,
        "fallback_text": (formats.falling_back_q(worst.Pq, worst.t)
                          if fall else None),
        "summary": summary_rows(flight, rows),
    }


def _series_entry(field: str, label: str,
                  quantity: formats.Quantity) -> dict[str, Any]:
    return {"field": field, "label": label, "unit": quantity.unit,
            "decimals": quantity.decimals}


def flight_page(flights: Sequence[ascent_report.Flight], chosen: Sequence[int],
                report_path: str, colours: Sequence[str]
                ) -> tuple[str, dict[str, Any]]:
    """Data of the flight page for the flights numbered in chosen."""
    shown = [flights[n - 1] for n in chosen]
    panels = [{"key": key, "title": title, "unit": quantity.unit,
               "series": [_series_entry(f, label, quantity)
                          for f, label in members]}
              for key, title, quantity, members in FLIGHT_PANELS]
    units = {f: quantity for _, _, quantity, members in FLIGHT_PANELS
             for f, _ in members}
    field, label, quantity = DOWNRANGE
    if len(shown) > 1:
        title = heading = f"Ascent: all {len(shown)} flights"
    else:
        f = shown[0]
        which = (f"flight {f.number} of {len(flights)}, "
                 if len(flights) > 1 else "")
        heading = (f"Ascent: {which}turn time "
                   f"{'?' if f.turn_time is None else f'{f.turn_time:g}'} s")
        title = f"{heading} — {outcome_text(f)}"
    return title, {
        "kind": "flight",
        "title": heading,
        "source": os.path.abspath(report_path),
        "panels": panels,
        "readout": [s for p in panels for s in p["series"]]
        + [_series_entry(field, label, quantity)],
        "trajectory": {"x": _series_entry(field, label, quantity),
                       "y": _series_entry("h0", "altitude",
                                          formats.ALTITUDE),
                       "xlabel": quantity.label,
                       "ylabel": formats.ALTITUDE.label},
        "differences": [_series_entry(f, label, units[f])
                        for f, label in DIFFERENCES],
        "flights": [flight_data(f, c) for f, c in zip(shown, colours)],
    }


# ---- campaigns and sweeps ------------------------------------------------------

def _histogram(values: Sequence[float],
               bins_of: Callable[[Sequence[float]], Any]) -> Any:
    if not values:
        return None
    bars, width = bins_of(values)
    return {"x": [x for x, _ in bars], "n": [c for _, c in bars],
            "width": width}


def campaign_page(title: str, columns: Sequence[str],
                  rows: Sequence[Sequence[Any]], outcomes: Sequence[Any],
                  min_perigee: float,
                  bins_of: Callable[[Sequence[float]], Any], summary: Any,
                  nominal: Optional[tuple[float, float]] = None,
                  grid: Any = None) -> dict[str, Any]:
    """Data of a campaign page.

    columns/rows: the CSV's columns and every flight's row (rows[i] belongs
    to outcomes[i]); nominal: (perigee, apogee) of the flight without
    dispersion, or None; grid: (turn times, angles) of a grid campaign.
    """
    done = [o for o in outcomes if o.perigee is not None]
    stopped: dict[int, int] = {}
    for o in outcomes:
        if o.stop_code:
            stopped[o.stop_code] = stopped.get(o.stop_code, 0) + 1
    incomplete = sum(1 for o in outcomes
                     if o.perigee is None and not o.stop_code)
    data = {
        "kind": "campaign",
        "title": title,
        "summary": summary,
        "min_perigee": min_perigee,
        "columns": list(columns),
        "rows": [[outputs.csv_number(v) for v in row] for row in rows],
        "points": [[i, o.apogee, o.perigee, bool(o.valid)]
                   for i, o in enumerate(outcomes) if o.perigee is not None],
        "stopped": sorted(stopped.items()),
        "incomplete": incomplete,
        "nominal": list(nominal) if nominal else None,
        "histograms": [
            {"title": "Perigee", "unit": "km", "floor": min_perigee,
             "bins": _histogram([o.perigee for o in done], bins_of)},
            {"title": "Apogee", "unit": "km",
             "bins": _histogram([o.apogee for o in done], bins_of)},
            {"title": "Spacecraft mass SC_M, valid orbits only", "unit": "t",
             "bins": _histogram([o.sc_m / 1000 for o in done
                                 if o.valid and o.sc_m is not None],
                                bins_of)},
        ],
    }
    if grid is not None:
        times, angles = grid
        index = {}
        for i, o in enumerate(outcomes):
            index[(o.plan.turn_time, o.plan.maxa)] = i
        data["grid"] = {
            "times": times, "angles": angles,
            "cells": [[_grid_cell(outcomes, index.get((t, a)))
                       for a in angles] for t in times],
        }
    return data


def _grid_cell(outcomes: Sequence[Any], i: Optional[int]) -> Any:
    """[row index, perigee or None, valid, stop code] of a grid flight."""
    if i is None:
        return None
    o = outcomes[i]
    return [i, o.perigee, bool(o.valid), o.stop_code]


def sweep_page(title: str, columns: Sequence[str], tunings: Sequence[Any],
               csv_row: Callable[[Any, float], Sequence[Any]],
               min_perigee: float, step: float,
               target: float) -> dict[str, Any]:
    """Data of a sweep page (its turn times tuned to an average altitude
    of target km): one entry per turn time, with the CSV row of
    its converged flight or, when it did not converge, why not and the rows
    of its closest valid and invalid flights, the ones tune names; and the
    turn time of the heaviest spacecraft of a tuned orbit.
    """
    def row(flight: Any) -> list[str]:
        return [outputs.csv_number(v) for v in csv_row(flight, min_perigee)]

    entries: list[dict[str, Any]] = []
    for t in tunings:
        entry: dict[str, Any] = {
            "turn_time": t.turn_time,
            "converged": bool(t.converged),
            "maxa": None, "sc_m": None,
            "flights": len(t.flights),
        }
        final = t.final
        if final is not None:
            entry.update(maxa=final.maxa, sc_m=final.sc_m / 1000,
                         row=row(final))
        else:
            entry["reason"] = t.reason
            entry["closest"] = [
                [label, row(f)] for valid, label in
                ((True, "closest valid orbit"),
                 (False, "closest invalid orbit"))
                for f in [t.closest(valid)] if f is not None]
        entries.append(entry)
    masses = [(e["sc_m"], k) for k, e in enumerate(entries) if e["converged"]]
    # The first of equal masses, as a reader scanning from the left finds it.
    heaviest = max(masses, key=lambda m: (m[0], -m[1]))[1] if masses else None
    return {"kind": "sweep", "title": title, "columns": list(columns),
            "step": step, "min_perigee": min_perigee, "target": target,
            "entries": entries,
            "heaviest": heaviest}
