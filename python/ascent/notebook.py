"""A flight in a notebook: its summary as HTML, with a small chart of its
altitude and speed, its stop as one readable line, and the flight page's
panels drawn with matplotlib.

    flight = ascent.fly(6, 20)
    flight                          # drawn by flight_html
    flight.plot()                   # plot_flight
    ascent.fly_many([(6, 20), (7, 20)])   # drawn by table_html

The engine's classes call these (`Flight._repr_html_`, `Flight.plot`,
`FlightTable._repr_html_`, `Stop.text`), so that a notebook shows them
without an import; they may be called by name as well.

The HTML is drawn here, from the flight alone: it asks for nothing over the
network and runs no script, so that it shows the same in a notebook read
offline, in a trusted one or not, and in a page exported from it; its chart
is a PNG (drawn by matplotlib, inline SVG without it), which Jupyter keeps
in the output of a notebook it does not trust. Only the
attributes every flight has are read (outcome, printed, printed_maxima,
stop, telemetry, events), so that any object with them is drawn alike.
"""

import base64
import html
import importlib
import importlib.util
import io
from typing import Any, Mapping, Sequence

import ascent
from ascent import formats

# The chart's size in pixels, each of its two panels, and the most points a
# curve keeps: a flight has a line a second or more, some 1,200 of them,
# which a 260-pixel-wide panel cannot show apart.
PANEL_WIDTH = 260
PANEL_HEIGHT = 150
MAX_POINTS = 260
_MARGIN_LEFT, _MARGIN_RIGHT, _MARGIN_TOP, _MARGIN_BOTTOM = 46, 10, 20, 22

# (telemetry column, factor to the unit shown, title, colour): those of the
# flight page's panels, in its units.
_PANELS = tuple((column, q.factor, q.label, colour) for column, q, colour in (
    ("inertial_speed_m_s", formats.SPEED, "#1f5fa8"),
    ("altitude_m", formats.ALTITUDE, "#2a8a3a"),
    ("thrust_accel_m_s2", formats.ACCELERATION, "#c0392b"),
    ("dynamic_pressure_Pa", formats.DYNAMIC_PRESSURE, "#7d3c98"),
))
# The inline chart: altitude, then speed.
_CHART = (_PANELS[1], _PANELS[0])


def stop_text(stop: Any) -> str:
    """A stop's message as one readable line: decoded, its CR LF line ends
    and the empty lines gone, and the traceback's address, which repeats
    the one of the first line, left out."""
    message = stop.message
    if isinstance(message, (bytes, bytearray, memoryview)):
        # The program writes ASCII; Latin-1 decodes any byte all the same.
        message = bytes(message).decode("latin-1")
    lines = [line.strip() for line in str(message).splitlines()]
    lines = [line for line in lines if line]
    if not lines:
        return f"Runtime error {stop.code}"
    first = lines[0]
    return " ".join([first] + [line for line in lines[1:] if line.lstrip("$") not in first])


def no_orbit_text(bound: Any) -> str:
    """Where the step bound ended a flight, as one readable line."""
    return (f"no orbit: {bound.steps} steps without reaching the target "
            f"speed; the last line at {formats.TIME.text(float(bound.time_text))}, "
            f"altitude {formats.ALTITUDE.text(float(bound.altitude_text))}, "
            f"inertial speed {bound.inertial_speed_m_s:.1f} m/s")


def _outcome_text(flight: Any) -> str:
    outcome = str(flight.outcome)
    if outcome == "no_orbit" and flight.no_orbit is not None:
        return no_orbit_text(flight.no_orbit)
    stop = flight.stop
    if outcome != "stopped" or stop is None:
        return outcome
    text = f"stopped: {stop_text(stop)}"
    if stop.time_text is not None:
        text += (f", after the line at {formats.TIME.text(float(stop.time_text))}, "
                 f"altitude {formats.ALTITUDE.text(float(stop.altitude_text))}")
    return text


def _summary_rows(flight: Any) -> list[tuple[str, str]]:
    """(label, value) of the summary, from what the report prints, each
    quantity in the format of the flight page and picture."""
    f = formats
    rows = [("Outcome", _outcome_text(flight))]
    printed: Mapping[str, str] = flight.printed or {}
    if "perigee_km" in printed:
        def number(key: str) -> float:
            return float(printed[key])
        rows += [
            ("Perigee", f.ORBIT.text(number("perigee_km"))),
            ("Apogee", f.ORBIT.text(number("apogee_km"))),
            ("Average altitude", f"{f.ORBIT.number(number('average_km'))} ± {f.ORBIT.text(number('spread_km'))}"),
            ("Spacecraft SC_M", f.MASS.text(number("sc_m_kg"))),
            ("Maximum dynamic pressure", f.at_time(f.DYNAMIC_PRESSURE, number("max_q_pa"), number("t_max_q_s"))),
            ("Recommended maxa", f"{printed['recommended_maxa_deg']}°"),
        ]
    else:
        # A flight without a summary: its largest dynamic pressure as its
        # telemetry lines print it.
        maxima: Mapping[str, str] = flight.printed_maxima or {}
        if "max_q_pa" in maxima:
            rows.append(("Maximum dynamic pressure", f.DYNAMIC_PRESSURE.text(float(maxima["max_q_pa"]))))
    return rows


def _title(flight: Any) -> str:
    parts = []
    turn_time = getattr(flight, "turn_time_s", None)
    maxa = getattr(flight, "maxa_deg", None)
    if isinstance(turn_time, float):
        parts.append(f"turn time {turn_time:g} s")
        if isinstance(maxa, float) and flight.outcome in ("completed", "stopped"):
            parts.append(f"maxa {maxa:g}°")
    return "Flight" + (f" ({', '.join(parts)})" if parts else "")


def _kept_rows(telemetry: Any) -> list[int]:
    """The rows that no step back replaced, so that time runs forward."""
    try:
        replaced: Sequence[bool] = telemetry["replaced"]
    except KeyError:
        return list(range(len(telemetry["time_s"])))
    return [i for i, r in enumerate(replaced) if not r]


def _thinned(rows: list[int], most: int) -> list[int]:
    """At most `most` of rows, evenly spread, the first and last kept."""
    if len(rows) <= most:
        return rows
    step = (len(rows) - 1) / (most - 1)
    return [rows[round(k * step)] for k in range(most)]


def _number(value: float) -> str:
    return f"{value:.0f}" if abs(value) >= 100 else f"{value:.3g}"


def _panel_svg(x0: float, times: list[float], values: list[float], title: str, colour: str) -> str:
    left, top = x0 + _MARGIN_LEFT, _MARGIN_TOP
    width = PANEL_WIDTH - _MARGIN_LEFT - _MARGIN_RIGHT
    height = PANEL_HEIGHT - _MARGIN_TOP - _MARGIN_BOTTOM
    t0, t1 = times[0], times[-1]
    low, high = min(values), max(values)
    if t1 <= t0:
        t1 = t0 + 1.0
    if high <= low:
        high = low + 1.0
    points = " ".join(f"{left + (t - t0) / (t1 - t0) * width:.1f},{top + (high - v) / (high - low) * height:.1f}"
                      for t, v in zip(times, values))
    bottom, right = top + height, left + width
    return (f'<text x="{left:.0f}" y="{top - 6}" font-size="12" fill="#333">{html.escape(title)}</text>'
            f'<rect x="{left:.0f}" y="{top}" width="{width}" height="{height}" fill="none" stroke="#bbb"/>'
            f'<polyline points="{points}" fill="none" stroke="{colour}" stroke-width="1.5"/>'
            f'<text x="{left - 4:.0f}" y="{top + 4}" font-size="10" text-anchor="end" fill="#555">'
            f'{_number(high)}</text>'
            f'<text x="{left - 4:.0f}" y="{bottom}" font-size="10" text-anchor="end" fill="#555">'
            f'{_number(low)}</text>'
            f'<text x="{left:.0f}" y="{bottom + 14}" font-size="10" fill="#555">{_number(t0)} s</text>'
            f'<text x="{right:.0f}" y="{bottom + 14}" font-size="10" text-anchor="end" fill="#555">'
            f'{_number(t1)} s</text>')


def _chart_svg(flight: Any) -> str:
    """Altitude and speed against time, side by side, as inline SVG; ""
    without two lines to draw."""
    telemetry = flight.telemetry
    rows = _thinned(_kept_rows(telemetry), MAX_POINTS)
    if len(rows) < 2:
        return ""
    time = telemetry["time_s"]
    times = [float(time[i]) for i in rows]
    panels = []
    for k, (column, factor, title, colour) in enumerate(_CHART):
        data = telemetry[column]
        panels.append(_panel_svg(k * PANEL_WIDTH, times, [float(data[i]) * factor for i in rows], title, colour))
    width = PANEL_WIDTH * len(_CHART)
    return (f'<svg width="{width}" height="{PANEL_HEIGHT}" viewBox="0 0 {width} {PANEL_HEIGHT}" '
            f'role="img" aria-label="altitude and inertial speed against time" '
            f'style="font-family: sans-serif">{"".join(panels)}</svg>')


def _chart_png(flight: Any) -> bytes:
    """The chart of _chart_svg as a PNG drawn by matplotlib; b"" without
    matplotlib or without two lines to draw."""
    if importlib.util.find_spec("matplotlib") is None:
        return b""
    telemetry = flight.telemetry
    rows = _thinned(_kept_rows(telemetry), MAX_POINTS)
    if len(rows) < 2:
        return b""
    # Drawn on a canvas of its own, not through pyplot, so that a notebook
    # does not show the figure a second time below the cell.
    figure_module: Any = importlib.import_module("matplotlib.figure")
    agg: Any = importlib.import_module("matplotlib.backends.backend_agg")
    width = PANEL_WIDTH * len(_CHART)
    figure = figure_module.Figure(figsize=(width / 100, PANEL_HEIGHT / 100), dpi=100,
                                  constrained_layout=True)
    agg.FigureCanvasAgg(figure)
    time = telemetry["time_s"]
    times = [float(time[i]) for i in rows]
    for k, (column, factor, title, colour) in enumerate(_CHART):
        data = telemetry[column]
        ax = figure.add_subplot(1, len(_CHART), k + 1)
        ax.plot(times, [float(data[i]) * factor for i in rows], color=colour, linewidth=1.2)
        ax.set_title(title, fontsize=8, loc="left")
        ax.set_xlabel("time (s)", fontsize=7)
        ax.tick_params(labelsize=7)
        ax.grid(True, alpha=0.3)
    out = io.BytesIO()
    figure.savefig(out, format="png", metadata={"Software": None})
    return out.getvalue()


def _chart(flight: Any) -> str:
    """The chart as HTML: an <img> of a PNG, which Jupyter shows in a
    notebook it does not trust (one another machine ran, as nbclient does)
    where it strips inline SVG; the inline SVG where matplotlib is not
    installed."""
    png = _chart_png(flight)
    if not png:
        return _chart_svg(flight)
    return (f'<img src="data:image/png;base64,{base64.b64encode(png).decode("ascii")}" '
            f'width="{PANEL_WIDTH * len(_CHART)}" height="{PANEL_HEIGHT}" '
            f'alt="altitude and inertial speed against time"/>')


def flight_html(flight: Any) -> str:
    """The flight as HTML for a notebook: its outcome and, for a flight
    that completed, its orbit, SC_M and largest dynamic pressure as the
    report prints them, with a chart of its altitude and speed against
    time. Self-contained: no script, no style sheet, nothing fetched."""
    cells = "".join(
        f'<tr><th style="text-align: left; padding-right: 1em">{html.escape(label)}</th>'
        f'<td style="text-align: left">{html.escape(value)}</td></tr>' for label, value in _summary_rows(flight))
    chart = _chart(flight) if flight.outcome == "completed" else ""
    return (f'<div class="ascent-flight"><strong>{html.escape(_title(flight))}</strong>'
            f"<table>{cells}</table>{chart}</div>")


def plot_flight(flight: Any, events: bool = True) -> Any:
    """The flight page's panels, inertial speed, altitude, acceleration and
    dynamic pressure against time, drawn with matplotlib, with the events'
    times marked when events is true; returns the matplotlib Figure (in a
    notebook it shows below the cell). Raises ModuleNotFoundError, saying
    where to get it, without matplotlib."""
    # The package's own check, which the stubs leave out as private.
    getattr(ascent, "_optional")("matplotlib", "plot_flight")
    # Imported by name: matplotlib has no type hints for mypy to read.
    pyplot: Any = importlib.import_module("matplotlib.pyplot")

    telemetry = flight.telemetry
    rows = _kept_rows(telemetry)
    time = telemetry["time_s"]
    times = [float(time[i]) for i in rows]
    figure, axes = pyplot.subplots(2, 2, figsize=(10, 7), sharex=True, constrained_layout=True)
    figure.suptitle(_title(flight) + ": " + _outcome_text(flight), fontsize=11)
    marks: list[float] = [float(e.time_s) for e in getattr(flight, "events", ())] if events else []
    for ax, (column, factor, title, colour) in zip(axes.flat, _PANELS):
        data = telemetry[column]
        ax.plot(times, [float(data[i]) * factor for i in rows], color=colour, linewidth=1.2)
        for t in marks:
            ax.axvline(t, color="#999999", linewidth=0.6, linestyle=":")
        ax.set_title(title, fontsize=10)
        ax.grid(True, alpha=0.3)
    for ax in axes[1]:
        ax.set_xlabel("time (s)")
    return figure



# The most rows of a batch drawn in a notebook: the first and the last of
# them, with a line saying how many are left out between.
TABLE_ROWS = 20

# (column, heading) of a batch's table: the answers, the outcome and the
# values a reader compares, in the formats of the flight page.
_TABLE = (
    ("turn_time_s", "turn time (s)"),
    ("maxa_deg", "maxa (°)"),
    ("outcome", "outcome"),
    ("perigee_km_text", f"perigee ({formats.ORBIT.unit})"),
    ("apogee_km_text", f"apogee ({formats.ORBIT.unit})"),
    ("average_km_text", f"average ({formats.ORBIT.unit})"),
    ("sc_m_kg_text", f"SC_M ({formats.MASS.unit})"),
    ("max_q_pa_text", f"max q ({formats.DYNAMIC_PRESSURE.unit})"),
)
# The columns above that the report prints, by their quantity.
_QUANTITIES = {
    "perigee_km_text": formats.ORBIT, "apogee_km_text": formats.ORBIT,
    "average_km_text": formats.ORBIT, "sc_m_kg_text": formats.MASS,
    "max_q_pa_text": formats.DYNAMIC_PRESSURE,
}


def _cell(row: Mapping[str, Any], column: str) -> str:
    value = row.get(column)
    if column == "outcome" and value == "stopped":
        return f"stopped ({row.get('stop_code')})"
    if column in _QUANTITIES and value:
        return _QUANTITIES[column].number(float(value))
    if isinstance(value, float):
        return f"{value:g}"
    return "" if value is None else str(value)


def table_html(table: Any) -> str:
    """A batch of flights (`ascent.fly_many`'s table) as an HTML table for
    a notebook: one row a flight, its answers, its outcome and its orbit,
    SC_M and largest dynamic pressure as the report prints them; the first
    and last rows of a large batch, with how many are left out."""
    n = len(table)
    shown = list(range(n)) if n <= TABLE_ROWS else \
        list(range(TABLE_ROWS // 2)) + list(range(n - TABLE_ROWS // 2, n))
    head = "".join(f'<th style="text-align: right">{html.escape(h)}</th>' for _, h in _TABLE)
    body = []
    for k, i in enumerate(shown):
        if k and i != shown[k - 1] + 1:
            body.append(f'<tr><td colspan="{len(_TABLE)}" style="text-align: center">'
                        f"… {i - shown[k - 1] - 1} more …</td></tr>")
        row = table[i]
        body.append("<tr>" + "".join(f'<td style="text-align: right">{html.escape(_cell(row, c))}</td>'
                                     for c, _ in _TABLE) + "</tr>")
    completed = sum(1 for o in table.column("outcome") if o == "completed")
    caption = f"{n} flight{'s' if n != 1 else ''}, {completed} completed"
    return (f'<div class="ascent-flights"><strong>{html.escape(caption)}</strong>'
            f"<table><tr>{head}</tr>{''.join(body)}</table></div>")
