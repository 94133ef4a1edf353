// The flight page (tools/plot -o NAME.html): the panels over time with the
// events, the angles, the trajectory and an overlay's differences.
// It runs after ascent_pages.js and takes what every page shares from
// window.ascent.lib. Python decides what is shown; this only draws.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("ascent-data").textContent);
  const root = document.getElementById("page");
  const ascent = window.ascent;
  const { boxText, chartWidth, curvePixels, dashedLine, el, finished, freeBox, header, labelNear,
    labelSize, layoutLabels, nearest, scrollBox, syncZoom } = ascent.lib;

  const PANEL_COLOURS = { vi: "#1f5fa8", h: "#2a8a3a", a: "#c0392b", q: "#7d3c98", m: "#8c564b" };
  const ANGLE_COLOURS = ["#c0392b", "#1f5fa8", "#2a8a3a"];
  const ANGLE_DASHES = [undefined, [7, 3], [2, 3]];

  function flightPage() {
    const flights = data.flights;
    const overlay = flights.length > 1;
    const visible = flights.map(() => true);
    const plots = ascent.plots;

    // One flight heads with its verdict; an overlay names each flight's in
    // its legend and lists the stopped ones here.
    const verdict = (f) => el("p", { class: `verdict ${f.valid ? "valid" : "invalid"}`, id: "verdict" }, f.outcome);
    header(data.title, overlay ? null : verdict(flights[0]),
           el("p", { class: "source" }, `Report ${data.source}`));
    for (const f of overlay ? flights : []) {
      if (!f.complete) root.append(el("p", { class: "stopped" }, `${f.caption}: ${f.outcome}`));
    }

    let legend = null;
    if (overlay) {
      legend = el("div", { class: "legend", id: "flights" });
      flights.forEach((f, i) => {
        const item = el("button", { type: "button", class: "flight", "data-flight": f.number,
                                    title: "show or hide this flight" },
                        el("span", { class: "swatch", style: `background:${f.colour}` }),
                        `${f.caption} — ${f.outcome}`);
        item.addEventListener("click", () => {
          visible[i] = !visible[i];
          item.classList.toggle("off", !visible[i]);
          for (const p of plots) {
            p.series.forEach((s, k) => {
              if (k > 0 && s._flight === i) p.setSeries(k, { show: visible[i] });
            });
          }
          readout.update();
          placeEvents();
        });
        legend.append(item);
      });
      root.append(el("p", { class: "hint" }, "Click a flight to show or hide it."), legend);
    }

    const readout = flightReadout(flights, visible);
    root.append(readout.element);
    root.append(el("p", { class: "hint" },
                   "Drag across a panel to zoom every panel to that time range; double-click to see the whole flight."));
    const strip = el("div", { class: "event-strip", id: "events" });
    const charts = el("div", { class: "charts" });
    root.append(strip, charts);

    // The panels over time zoom together; the trajectory has its own x.
    const timePlots = [];
    const onScale = syncZoom(timePlots, () => placeEvents());
    for (const panel of data.panels) {
      const series = [{ label: "Time (s)" }];
      const tables = [];
      flights.forEach((f, i) => {
        const table = [f.t];
        panel.series.forEach((m, k) => {
          table.push(f.series[m.field]);
          const colour = overlay ? f.colour : (panel.key === "angles" ? ANGLE_COLOURS[k] : PANEL_COLOURS[panel.key]);
          series.push({
            label: overlay ? `${m.label}, flight ${f.number}` : m.label,
            stroke: colour,
            width: 1.5,
            dash: overlay && panel.key === "angles" ? ANGLE_DASHES[k] : undefined,
            spanGaps: true,
            points: { show: false },
            _flight: i,
          });
        });
        tables.push(table);
      });
      const aligned = overlay ? uPlot.join(tables) : tables[0];
      const box = el("div", { class: "chart", "data-panel": panel.key });
      let key = null;
      if (panel.key === "angles") {
        key = overlay
          ? "α thrust angle: solid, β inertial flight path: dashed, θ air-relative flight path: dotted"
          : el("span", {}, ...panel.series.map((m, k) =>
              el("span", { class: "angle-key" },
                 el("span", { class: "swatch", style: `background:${ANGLE_COLOURS[k]}` }), m.label)));
      }
      box.append(el("div", { class: "panel-title" }, `${panel.title} (${panel.unit})`,
                    key ? el("span", { class: "angle-keys" }, key) : null));
      charts.append(box);
      const opts = {
        width: chartWidth(),
        // Tall enough for a staircase of the late flight to read as a curve
        // and for a zoomed panel to keep several ticks.
        height: panel.key === "angles" ? 320 : 280,
        legend: { show: false },
        cursor: {
          sync: { key: "ascent-flight" },
          drag: { x: true, y: false, setScale: true },
          points: { show: !overlay },
        },
        // A fall-back's dynamic pressure reaches megapascals: the panel keeps
        // to the climb's, so that its peak stays in sight.
        scales: panel.key === "q" && flights.some((f) => f.fallback_q)
          ? { x: { time: false }, y: { range: (u, lo) => [Math.min(0, lo), 1.6 * Math.max(...flights.map((f) => f.maxq[1]))] } }
          : { x: { time: false } },
        series: series.map((s) => Object.assign({}, s)),
        axes: [
          { label: panel === data.panels[data.panels.length - 1] ? "Time (s)" : "", size: 40 },
          { label: panel.unit, size: 72, labelSize: 18 },
        ],
        hooks: {
          setScale: [onScale],
          setCursor: [(u) => {
            if (u.cursor.idx != null && u.cursor.left >= 0) readout.at(u.data[0][u.cursor.idx]);
          }],
          draw: [(u) => drawFlightMarks(u, panel, flights, visible, overlay)],
        },
      };
      // uPlot keeps only the options it knows; remember each series' flight.
      const plot = new uPlot(opts, aligned, box);
      series.forEach((s, k) => { plot.series[k]._flight = s._flight; });
      plot._panel = panel.key;
      plots.push(plot);
      timePlots.push(plot);
    }
    trajectoryChart(flights, visible, overlay);
    if (overlay) differenceCharts(flights, timePlots, onScale);

    function placeEvents() {
      placeEventLabels(strip, plots[0], flights, visible);
    }
    placeEvents();
    readout.at(flights[flights.length - 1].t[0]);

    const summary = el("table", { class: "summary", id: "summary" });
    if (overlay) {
      summary.append(el("tr", {}, el("th", {}, ""),
                        ...flights.map((f) => el("th", { style: `color:${f.colour}` }, `Flight ${f.number}`))));
    }
    flights[0].summary.forEach(([label], r) => {
      const cells = flights.map((f) => {
        const found = f.summary.find(([l]) => l === label);
        return el("td", {}, found ? found[1] : "");
      });
      summary.append(el("tr", {}, el("th", {}, label), ...cells));
    });
    for (const f of flights) {
      // Rows a later flight has and the first one lacks (a stopped first flight).
      for (const [label, value] of f.summary) {
        if (!flights[0].summary.some(([l]) => l === label)) {
          const cells = flights.map((g) => el("td", {}, g === f ? value : ""));
          summary.append(el("tr", {}, el("th", {}, label), ...cells));
        }
      }
    }
    root.append(el("h2", {}, "Summary"), scrollBox(summary));

    window.addEventListener("resize", () => {
      for (const p of plots) p.setSize({ width: chartWidth(), height: p.height });
      placeEvents();
    });
    finished();
  }

  function drawFlightMarks(u, panel, flights, visible, overlay) {
    const { ctx } = u;
    const { left, top, width, height } = u.bbox;
    flights.forEach((f, i) => {
      if (!visible[i]) return;
      for (const [, t] of f.events) {
        const x = u.valToPos(t, "x", true);
        if (x >= left && x <= left + width) {
          dashedLine(ctx, x, top, top + height, overlay ? f.colour : "#888888");
        }
      }
    });
    if (panel.key !== "q") return;
    const shown = flights.filter((f, i) => visible[i]);
    const curves = curvePixels(u);
    const taken = [];
    const d = devicePixelRatio;
    for (const f of shown) {
      if (f.fallback_q && shown.length === 1) {
        // In a top corner, or lower, where the fall's steep curve is not.
        const [w, h] = labelSize(ctx, f.fallback_text);
        const spots = [];
        for (let r = 0; r < 6; r++) {
          const y0 = top + (4 + r * 16) * d;
          spots.push({ x0: left + width - 6 * d - w, y0, x1: left + width - 6 * d, y1: y0 + h },
                     { x0: left + 6 * d, y0, x1: left + 6 * d + w, y1: y0 + h });
        }
        const b = freeBox(u, spots, taken, curves) || spots[0];
        taken.push(b);
        boxText(ctx, f.fallback_text, b, "#a02010");
      }
    }
    for (const f of shown) {
      const [t, q] = f.maxq;
      const x = u.valToPos(t, "x", true);
      const y = u.valToPos(q, "y", true);
      if (x < left || x > left + width) continue;
      ctx.save();
      ctx.strokeStyle = overlay ? f.colour : "#000000";
      ctx.lineWidth = 2 * devicePixelRatio;
      ctx.beginPath();
      ctx.arc(x, y, 5 * devicePixelRatio, 0, 2 * Math.PI);
      ctx.stroke();
      ctx.restore();
      if (shown.length === 1) labelNear(u, f.maxq_text, x, y, "#000000", taken, curves, true);
    }
    u._labels = taken;
  }

  // Altitude against downrange, the events marked on the curve; labels of
  // events close together share one, and a label that would hide the curve
  // or another label is left out (the panels over time name every event).
  function trajectoryChart(flights, visible, overlay) {
    const tr = data.trajectory;
    const series = [{ label: tr.xlabel }];
    const tables = flights.map((f, i) => {
      series.push({ label: overlay ? `${tr.y.label}, flight ${f.number}` : tr.y.label,
                    stroke: overlay ? f.colour : PANEL_COLOURS.h, width: 1.5, spanGaps: true,
                    points: { show: false }, _flight: i });
      return [f.series[tr.x.field], f.series[tr.y.field]];
    });
    const box = el("div", { class: "chart", "data-panel": "trajectory", id: "trajectory" },
                   el("div", { class: "panel-title" }, `Trajectory: ${tr.y.label} against ${tr.x.label} (${tr.y.unit})`));
    root.append(el("h2", {}, "Trajectory"), box);
    const plot = new uPlot({
      width: chartWidth(),
      height: 320,
      legend: { show: false },
      cursor: { drag: { x: true, y: false, setScale: true }, points: { show: false } },
      scales: { x: { time: false } },
      series,
      axes: [{ label: tr.xlabel, size: 40 }, { label: tr.y.unit, size: 72, labelSize: 18 }],
      hooks: { draw: [(u) => drawTrajectoryMarks(u, flights, visible, overlay)] },
    }, overlay ? uPlot.join(tables) : tables[0], box);
    series.forEach((s, k) => { plot.series[k]._flight = s._flight; });
    plot._panel = "trajectory";
    ascent.plots.push(plot);
    ascent.trajectory = plot;
  }

  function drawTrajectoryMarks(u, flights, visible, overlay) {
    const { ctx } = u;
    const tr = data.trajectory;
    const d = devicePixelRatio;
    const curves = curvePixels(u);
    const taken = [];
    const marks = [];
    flights.forEach((f, i) => {
      if (!visible[i]) return;
      for (const [label, t] of f.events) {
        const k = nearest(f.t, t);
        const x = u.valToPos(f.series[tr.x.field][k], "x", true);
        const y = u.valToPos(f.series[tr.y.field][k], "y", true);
        ctx.save();
        ctx.fillStyle = overlay ? f.colour : "#333333";
        ctx.beginPath();
        ctx.arc(x, y, 3 * d, 0, 2 * Math.PI);
        ctx.fill();
        ctx.restore();
        // Once per event kind: the last flight shown that has it.
        const same = marks.findIndex((m) => m.label === label);
        if (same >= 0) marks.splice(same, 1);
        marks.push({ label, x, y });
      }
    });
    const groups = [];
    for (const m of marks) {
      const g = groups.find((g) => Math.hypot(g.x - m.x, g.y - m.y) < 10 * d);
      if (g) g.labels.push(m.label);
      else groups.push({ x: m.x, y: m.y, labels: [m.label] });
    }
    const { left, width } = u.bbox;
    for (const g of groups) {
      if (g.x < left || g.x > left + width) continue;
      labelNear(u, g.labels.join(", "), g.x, g.y, "#333333", taken, curves);
    }
    u._labels = taken;
  }

  // Linear interpolation of ys over increasing xs at x; null outside.
  function interpolate(xs, ys, x) {
    if (x < xs[0] || x > xs[xs.length - 1]) return null;
    const k = nearest(xs, x);
    const j = xs[k] <= x ? k : k - 1;
    if (j >= xs.length - 1 || xs[j] === x) return ys[j];
    return ys[j] + ((ys[j + 1] - ys[j]) * (x - xs[j])) / (xs[j + 1] - xs[j]);
  }

  // Each flight less the reference flight at the same time, for altitude,
  // speed and flight-path angle: overlaid curves hide a tenth of a degree.
  function differences(flights, ref, field) {
    const r = flights[ref];
    return uPlot.join(flights.map((f) => [f.t, f.t.map((t, k) => {
      const v = interpolate(r.t, r.series[field], t);
      return v == null ? null : f.series[field][k] - v;
    })]));
  }

  function differenceCharts(flights, timePlots, onScale) {
    const select = el("select", { id: "reference" },
                      ...flights.map((f, i) => el("option", { value: i }, f.caption)));
    root.append(el("h2", {}, "Differences against a reference flight"),
                el("p", { class: "hint" }, "Each flight less the reference flight at the same time. Reference: ", select));
    const charts = [];
    for (const m of data.differences) {
      const box = el("div", { class: "chart", "data-panel": `difference-${m.field}` },
                     el("div", { class: "panel-title" }, `Difference in ${m.label} (${m.unit})`));
      root.append(box);
      const series = [{ label: "Time (s)" }, ...flights.map((f, i) => ({
        label: `${m.label}, flight ${f.number}`, stroke: f.colour, width: 1.5, spanGaps: true,
        points: { show: false }, _flight: i }))];
      const plot = new uPlot({
        width: chartWidth(),
        height: 220,
        legend: { show: false },
        cursor: { sync: { key: "ascent-flight" }, drag: { x: true, y: false, setScale: true }, points: { show: false } },
        scales: { x: { time: false } },
        series,
        axes: [{ label: "Time (s)", size: 40 }, { label: m.unit, size: 72, labelSize: 18 }],
        hooks: { setScale: [onScale] },
      }, differences(flights, 0, m.field), box);
      series.forEach((s, k) => { plot.series[k]._flight = s._flight; });
      plot._panel = `difference-${m.field}`;
      plot._field = m.field;
      ascent.plots.push(plot);
      timePlots.push(plot);
      charts.push(plot);
    }
    function choose(ref) {
      for (const p of charts) p.setData(differences(flights, ref, p._field));
      const { min, max } = timePlots[0].scales.x;
      for (const p of charts) p.setScale("x", { min, max });
      ascent.reference = ref;
    }
    select.addEventListener("change", () => choose(Number(select.value)));
    ascent.differences = charts;
    select.value = String(data.reference || 0);
    choose(data.reference || 0);
  }

  function placeEventLabels(strip, plot, flights, visible) {
    strip.replaceChildren();
    // Once per event kind, at the time of the last flight shown that has it.
    const byLabel = new Map();
    flights.forEach((f, i) => {
      if (!visible[i]) return;
      for (const [label, t] of f.events) byLabel.set(label, t);
    });
    const over = plot.over.getBoundingClientRect();
    const box = strip.getBoundingClientRect();
    const offset = over.left - box.left;
    const { min, max } = plot.scales.x;
    const items = [];
    for (const [label, t] of byLabel) {
      if (t < min || t > max) continue;
      const span = el("span", { class: "event-label" }, label);
      strip.append(span);
      items.push({ label, t, x: offset + plot.valToPos(t, "x"), width: span.offsetWidth, span,
                   limit: box.width });
    }
    layoutLabels(items, 6);
    const rows = 1 + Math.max(-1, ...items.map((it) => it.row));
    const rowH = 16;
    strip.style.height = `${rows * rowH + 6}px`;
    for (const it of items) {
      const y = (rows - 1 - it.row) * rowH;
      it.span.style.left = `${it.left ? it.x - 4 - it.width : it.x + 4}px`;
      it.span.style.top = `${y}px`;
      const leader = el("span", { class: "event-leader" });
      leader.style.left = `${it.x}px`;
      leader.style.top = `${y + rowH / 2}px`;
      leader.style.height = `${rows * rowH + 6 - y - rowH / 2}px`;
      strip.append(leader);
      it.span.dataset.time = it.t;
    }
  }

  // The values of every shown flight at the cursor's time, with units.
  function flightReadout(flights, visible) {
    const element = el("div", { class: "readout", id: "readout" });
    const table = el("table", { class: "values" });
    const head = el("tr", {}, el("th", {}, "Flight"), el("th", {}, "Time"));
    for (const m of data.readout) head.append(el("th", {}, m.label));
    table.append(head);
    const rows = flights.map((f) => {
      const tr = el("tr", { "data-flight": f.number });
      tr.append(el("td", { "data-label": "Flight" }, el("span", { class: "swatch", style: `background:${f.colour}` }), String(f.number)));
      const tcell = el("td", { "data-field": "t", "data-label": "Time" });
      tr.append(tcell);
      const cells = [];
      for (const m of data.readout) {
        const td = el("td", { "data-field": m.field, "data-label": m.label });
        tr.append(td);
        cells.push([td, m, m.unit]);
      }
      table.append(tr);
      return { tr, tcell, cells };
    });
    element.append(table);
    let last = null;
    function at(t) {
      last = t;
      flights.forEach((f, i) => {
        const r = rows[i];
        r.tr.hidden = !visible[i];
        const k = nearest(f.t, t);
        r.tcell.textContent = `${f.t[k].toFixed(2)} s`;
        for (const [td, m, unit] of r.cells) {
          td.textContent = `${f.series[m.field][k].toFixed(m.decimals)} ${unit}`;
        }
      });
    }
    return { element, at, update: () => last != null && at(last) };
  }

  flightPage();
})();
