// The page script of the ascent pages: builds the charts of a flight, a
// campaign or a sweep from the JSON that ascent_html.py inlines, with uPlot.
// Python decides what is shown; this script draws it and follows the mouse.
// window.ascent exposes the charts to the browser tests and the benchmark.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("ascent-data").textContent);
  const root = document.getElementById("page");
  const ascent = (window.ascent = { plots: [], kind: data.kind });

  // ---- helpers -------------------------------------------------------------

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "class") e.className = v;
      else if (k === "style") e.style.cssText = v;
      else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v);
    }
    for (const c of children) {
      if (c != null) e.append(c instanceof Node ? c : String(c));
    }
    return e;
  }

  // A chart takes the page's width, down to a phone's; charts that share a
  // row on a wide screen each take the whole width on a narrow one.
  function chartWidth(share) {
    const full = Math.min(Math.max(root.clientWidth, 200), 1200);
    return Math.floor(full < 720 ? full : full * (share || 1));
  }

  function scrollBox(child) {
    return el("div", { class: "scroll" }, child);
  }

  // Charts follow the window's width (a phone turned on its side).
  function followWidth() {
    window.addEventListener("resize", () => {
      for (const p of ascent.plots) p.setSize({ width: p._width ? p._width() : chartWidth(), height: p.height });
    });
  }

  // Three histograms side by side on a wide screen, one under another on a phone.
  function histogramWidth() {
    const w = chartWidth(1 / 3);
    return w < root.clientWidth ? w - 12 : w;
  }

  // Nearest index of t in an increasing array.
  function nearest(ts, t) {
    let lo = 0;
    let hi = ts.length - 1;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (ts[mid] <= t) lo = mid;
      else hi = mid;
    }
    return Math.abs(ts[hi] - t) < Math.abs(ts[lo] - t) ? hi : lo;
  }

  // Labels of events in rows above the charts: each hangs right of a leader
  // rising from its event; from the last event to the first, each takes the
  // lowest row where it overlaps no label and no higher leader runs through
  // it, so labels of events close together climb a staircase.
  function layoutLabels(items, pad) {
    const placed = [];
    const sorted = items.slice().sort((a, b) => b.x - a.x);
    for (const it of sorted) {
      // A label that would run off the right edge hangs to the left.
      it.left = it.x + 4 + it.width > it.limit;
      const x0 = it.left ? it.x - 4 - it.width : it.x + 4;
      const x1 = x0 + it.width;
      let row = 0;
      while (placed.some((p) => (p.row === row && x1 + pad > p.x0 && x0 < p.x1 + pad) ||
                                (p.row > row && x0 - 1 <= p.x && p.x <= x1 + 1))) {
        row++;
      }
      placed.push({ x: it.x, row, x0, x1 });
      it.row = row;
    }
    return items;
  }

  // Every chart of the page shows the same x range: a zoom by dragging or
  // the double-click that restores the range reaches them all.
  function syncZoom(plots, after) {
    let busy = false;
    return (u, key) => {
      if (key !== "x" || busy) return;
      busy = true;
      const { min, max } = u.scales.x;
      for (const p of plots) {
        if (p !== u && (p.scales.x.min !== min || p.scales.x.max !== max)) {
          p.setScale("x", { min, max });
        }
      }
      busy = false;
      if (after) after();
    };
  }

  function dashedLine(ctx, x, top, bottom, colour) {
    ctx.save();
    ctx.strokeStyle = colour;
    ctx.lineWidth = devicePixelRatio;
    ctx.setLineDash([4 * devicePixelRatio, 3 * devicePixelRatio]);
    ctx.beginPath();
    ctx.moveTo(x, top);
    ctx.lineTo(x, bottom);
    ctx.stroke();
    ctx.restore();
  }

  function canvasText(ctx, text, x, y, align, colour) {
    ctx.save();
    ctx.font = `${11 * devicePixelRatio}px sans-serif`;
    ctx.textAlign = align;
    ctx.textBaseline = "middle";
    const w = ctx.measureText(text).width;
    const x0 = align === "right" ? x - w : x;
    ctx.fillStyle = "rgba(255,255,255,0.85)";
    ctx.fillRect(x0 - 2 * devicePixelRatio, y - 7 * devicePixelRatio, w + 4 * devicePixelRatio,
                 14 * devicePixelRatio);
    ctx.fillStyle = colour;
    ctx.fillText(text, x, y);
    ctx.restore();
  }

  function header(title, ...rest) {
    root.append(el("h1", {}, title), ...rest.filter((r) => r != null));
  }

  const tooltip = el("div", { id: "tooltip", class: "tooltip", hidden: "" });
  document.body.append(tooltip);

  function rowTable(columns, row) {
    const t = el("table", { class: "row" });
    columns.forEach((c, i) => t.append(el("tr", {}, el("th", {}, c), el("td", { "data-column": c }, row[i]))));
    return t;
  }

  function showTooltip(content, clientX, clientY) {
    tooltip.replaceChildren(content);
    tooltip.hidden = false;
    const w = tooltip.offsetWidth;
    const h = tooltip.offsetHeight;
    let x = clientX + 16;
    let y = clientY + 12;
    if (x + w > window.innerWidth - 4) x = Math.max(4, clientX - 16 - w);
    if (y + h > window.innerHeight - 4) y = Math.max(4, window.innerHeight - 4 - h);
    tooltip.style.left = `${x}px`;
    tooltip.style.top = `${y}px`;
  }

  function hideTooltip() {
    tooltip.hidden = true;
  }

  // ---- every chart: a label that hides no curve, a save as PNG ----------

  // Does the segment (ax, ay)-(bx, by) meet the box?
  function segmentMeets(ax, ay, bx, by, b) {
    if (Math.max(ax, bx) < b.x0 || Math.min(ax, bx) > b.x1 ||
        Math.max(ay, by) < b.y0 || Math.min(ay, by) > b.y1) return false;
    const inside = (x, y) => x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
    if (inside(ax, ay) || inside(bx, by)) return true;
    // The corners on both sides of the segment's line: it crosses the box.
    const side = (x, y) => Math.sign((bx - ax) * (y - ay) - (by - ay) * (x - ax));
    const s = [side(b.x0, b.y0), side(b.x1, b.y0), side(b.x0, b.y1), side(b.x1, b.y1)];
    return s.some((v) => v > 0) && s.some((v) => v < 0);
  }

  // The drawn curves of a chart as canvas pixel points, per shown series.
  function curvePixels(u) {
    const out = [];
    const x = u.data[0];
    for (let k = 1; k < u.series.length; k++) {
      if (!u.series[k].show || !u.data[k]) continue;
      const y = u.data[k];
      const pts = [];
      for (let i = 0; i < x.length; i++) {
        if (y[i] == null) continue;
        pts.push([u.valToPos(x[i], "x", true), u.valToPos(y[i], u.series[k].scale || "y", true)]);
      }
      out.push(pts);
    }
    return out;
  }

  function hidesCurve(curves, b) {
    for (const pts of curves) {
      for (let i = 1; i < pts.length; i++) {
        if (segmentMeets(pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1], b)) return true;
      }
      if (pts.length === 1 && segmentMeets(pts[0][0], pts[0][1], pts[0][0], pts[0][1], b)) return true;
    }
    return false;
  }

  // The first of the candidate boxes inside the plot that hides no curve
  // and no label already placed (taken), or null.
  function freeBox(u, candidates, taken, curves) {
    const { left, top, width, height } = u.bbox;
    for (const b of candidates) {
      if (b.x0 < left || b.x1 > left + width || b.y0 < top || b.y1 > top + height) continue;
      if (taken.some((t) => b.x0 < t.x1 && t.x0 < b.x1 && b.y0 < t.y1 && t.y0 < b.y1)) continue;
      if (hidesCurve(curves, b)) continue;
      return b;
    }
    return null;
  }

  function labelSize(ctx, text) {
    ctx.save();
    ctx.font = `${11 * devicePixelRatio}px sans-serif`;
    const w = ctx.measureText(text).width + 4 * devicePixelRatio;
    ctx.restore();
    return [w, 14 * devicePixelRatio];
  }

  // Boxes of w x h around the point (x, y), nearest first, right and below
  // before left and above.
  function boxesAround(x, y, w, h) {
    const d = devicePixelRatio;
    const out = [];
    for (const r of [8, 18, 32, 56, 90]) {
      for (const [sx, sy] of [[1, 1], [1, -1], [-1, 1], [-1, -1], [0, 1], [0, -1]]) {
        const x0 = sx > 0 ? x + r * d : sx < 0 ? x - r * d - w : x - w / 2;
        const y0 = sy > 0 ? y + r * d * 0.5 : y - r * d * 0.5 - h;
        out.push({ x0, y0, x1: x0 + w, y1: y0 + h, r });
      }
    }
    return out;
  }

  function boxText(ctx, text, b, colour, from) {
    const d = devicePixelRatio;
    if (from) {
      // A leader from the point to the label's nearest side.
      const tx = Math.min(Math.max(from[0], b.x0), b.x1);
      const ty = Math.min(Math.max(from[1], b.y0), b.y1);
      if (Math.hypot(tx - from[0], ty - from[1]) > 8 * d) {
        ctx.save();
        ctx.strokeStyle = colour;
        ctx.lineWidth = d;
        ctx.beginPath();
        ctx.moveTo(from[0], from[1]);
        ctx.lineTo(tx, ty);
        ctx.stroke();
        ctx.restore();
      }
    }
    canvasText(ctx, text, b.x0 + 2 * d, (b.y0 + b.y1) / 2, "left", colour);
  }

  // A label near a point of a chart where it hides no curve; placed in
  // taken; false when there is no such place.
  function labelNear(u, text, x, y, colour, taken, curves, always) {
    const [w, h] = labelSize(u.ctx, text);
    const spots = boxesAround(x, y, w, h);
    // A label always shown goes over the curve only when nothing is free.
    const b = freeBox(u, spots, taken, curves) || (always ? freeBox(u, spots, taken, []) || spots[0] : null);
    if (!b) return false;
    taken.push(b);
    boxText(u.ctx, text, b, colour, [x, y]);
    return true;
  }

  function slug(text) {
    return String(text).toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "chart";
  }

  function chartTitle(u) {
    const box = u.root.parentElement;
    const t = box && box.querySelector(".panel-title");
    return (t && t.firstChild && t.firstChild.textContent) || (box && (box.dataset.chart || box.dataset.panel || box.id)) ||
      "chart";
  }

  // The chart as a PNG: white, the page's and the chart's titles above the
  // canvas uPlot drew (curves, marks and axes).
  function chartPng(u) {
    const d = devicePixelRatio;
    const src = u.ctx.canvas;
    const head = 40 * d;
    const c = document.createElement("canvas");
    c.width = src.width;
    c.height = src.height + head;
    const ctx = c.getContext("2d");
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, c.width, c.height);
    ctx.fillStyle = "#222222";
    ctx.font = `${12 * d}px sans-serif`;
    ctx.textBaseline = "top";
    ctx.fillText(data.title, 6 * d, 4 * d);
    ctx.font = `600 ${12 * d}px sans-serif`;
    ctx.fillText(chartTitle(u), 6 * d, 21 * d);
    ctx.drawImage(src, 0, head);
    return c.toDataURL("image/png");
  }

  function download(url, name) {
    const a = el("a", { href: url, download: `${slug(data.title)}-${name}.png` });
    document.body.append(a);
    a.click();
    a.remove();
  }

  // The control in the chart's title row, or in a row of its own above a
  // chart without a title, so that it covers nothing drawn.
  function saveControl(box, save) {
    const button = el("button", { type: "button", class: "save-png", title: "Save this chart as a PNG image",
                                  onclick: save }, "Save PNG");
    const title = box.querySelector(":scope > .panel-title, :scope > .bars-title");
    if (title) title.append(button);
    else box.prepend(el("div", { class: "save-row" }, button));
  }

  // Every chart of every page gets its control here, once, whoever built it.
  function addSaveControls() {
    for (const u of ascent.plots) {
      const box = u.root.parentElement;
      if (!box || box.querySelector(".save-png")) continue;
      saveControl(box, () => download(chartPng(u), `${ascent.plots.indexOf(u) + 1}-${slug(chartTitle(u))}`));
    }
  }

  function finished() {
    addSaveControls();
    requestAnimationFrame(() => {
      ascent.readyMs = performance.now();
      ascent.ready = true;
    });
  }

  // ---- the flight page -----------------------------------------------------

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

  // ---- campaigns -------------------------------------------------------------

  function campaignPage() {
    header(data.title, data.subtitle ? el("p", { class: "subtitle", id: "subtitle" }, data.subtitle) : null);
    root.append(el("pre", { class: "summary-text", id: "summary" }, data.summary.join("\n")));
    const notes = [];
    if (data.stopped.length) {
      const n = data.stopped.reduce((s, [, k]) => s + k, 0);
      const codes = data.stopped.map(([c, k]) => `${k} with code ${c}`).join(", ");
      notes.push(`${n} flight${n === 1 ? "" : "s"} stopped by a run-time error (${codes}): no orbit, not drawn.`);
    }
    if (data.incomplete) notes.push(`${data.incomplete} flight${data.incomplete === 1 ? "" : "s"} ended without a summary: not drawn.`);
    for (const n of notes) root.append(el("p", { class: "stopped" }, n));

    if (data.grid) gridMap();
    root.append(el("h2", {}, "Distributions"));
    const hists = el("div", { class: "row-of-charts" });
    root.append(hists);
    for (const h of data.histograms) histogram(hists, h);
    root.append(el("h2", {}, "Perigee against apogee"),
                el("p", { class: "hint" }, "Point at a flight to see its inputs and outcomes; click a legend entry to hide it."));
    scatter();
    if (data.sensitivity) drivers();
    followWidth();
    finished();
  }

  function perigeeColour(cell) {
    if (cell == null) return "#ffffff";
    const [, perigee, valid, code] = cell;
    if (code || perigee == null) return "#d0d0d0";
    const floor = data.min_perigee;
    if (!valid) {
      const s = Math.min(1, Math.max(0, (floor - perigee) / Math.max(floor, 1)));
      return `hsl(8, 75%, ${85 - 30 * s}%)`;
    }
    const s = Math.min(1, Math.max(0, (perigee - floor) / Math.max(200 - floor, 1)));
    return `hsl(${120 + 80 * s}, 55%, ${80 - 30 * s}%)`;
  }

  // The map's colours against perigee in km, from the ground to 200 km
  // (colours hold beyond both ends), the valid floor marked.
  function colourBar() {
    const floor = data.min_perigee;
    const top = Math.max(200, floor + 20);
    const stops = [];
    for (let k = 0; k <= 40; k++) {
      const p = (top * k) / 40;
      stops.push(`${perigeeColour([0, p, p >= floor, 0])} ${(100 * k) / 40}%`);
    }
    const bar = el("div", { class: "colour-bar-strip", style: `background: linear-gradient(to right, ${stops.join(", ")})` });
    const mark = (v, text, cls) => el("span", { class: `colour-bar-mark ${cls || ""}`, style: `left: ${(100 * v) / top}%` }, text);
    return el("div", { class: "colour-bar", id: "colour-bar" }, bar,
              el("div", { class: "colour-bar-scale" },
                 mark(0, "≤ 0 km", "start"), mark(floor, `${floor} km floor`, "floor"), mark(top, `≥ ${top} km`, "end")),
              el("span", { class: "swatch", style: "background:#d0d0d0" }), "stopped");
  }

  function gridMap() {
    const g = data.grid;
    root.append(el("h2", {}, "Perigee map"),
                el("p", { class: "hint" },
                   `Perigee (km) by turn time and maximum angle of attack, coloured as this bar shows: green to blue a valid orbit (perigee at least ${data.min_perigee} km), bluer the higher; red below it, darker the lower; grey: stopped (its run-time error code). Point at a cell for its CSV row.`),
                colourBar());
    const table = el("table", { class: "map", id: "map" });
    table.append(el("tr", {}, el("th", {}, "turn time (s) \\ maxa (deg)"), ...g.angles.map((a) => el("th", {}, a))));
    g.times.forEach((t, r) => {
      const tr = el("tr", {}, el("th", {}, t));
      g.cells[r].forEach((cell) => {
        let text = "";
        if (cell != null) {
          const [, perigee, valid, code] = cell;
          text = code ? `E${code}` : perigee == null ? "—" : perigee.toFixed(1) + (valid ? "" : "");
        }
        const td = el("td", { style: `background:${perigeeColour(cell)}` }, text);
        if (cell != null) {
          td.dataset.row = cell[0];
          td.addEventListener("mousemove", (e) => showTooltip(rowTable(data.columns, data.rows[cell[0]]), e.clientX, e.clientY));
          td.addEventListener("mouseleave", hideTooltip);
        }
        tr.append(td);
      });
      table.append(tr);
    });
    const box = el("div", { class: "chart", id: "map-chart" }, el("div", { class: "panel-title" }, "Perigee (km) by turn time and maxa"),
                   scrollBox(table));
    root.append(box);
    saveControl(box, () => download(mapPng(table), "perigee-map"));
  }

  // The map as the page shows it, cell by cell, with its colour bar below.
  function mapPng(table) {
    const d = devicePixelRatio;
    const at = table.getBoundingClientRect();
    const head = 28;
    const foot = 56;
    const c = document.createElement("canvas");
    c.width = Math.ceil((at.width + 16) * d);
    c.height = Math.ceil((at.height + head + foot) * d);
    const ctx = c.getContext("2d");
    ctx.scale(d, d);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, c.width, c.height);
    ctx.fillStyle = "#222222";
    ctx.font = "12px sans-serif";
    ctx.textBaseline = "middle";
    ctx.fillText(`${data.title}: perigee (km) by turn time and maxa`, 8, 14);
    ctx.font = "12px sans-serif";
    for (const cell of table.querySelectorAll("th, td")) {
      const r = cell.getBoundingClientRect();
      const x = r.left - at.left + 8;
      const y = r.top - at.top + head;
      ctx.fillStyle = getComputedStyle(cell).backgroundColor;
      ctx.fillRect(x, y, r.width - 1, r.height - 1);
      ctx.fillStyle = "#222222";
      ctx.textAlign = "right";
      ctx.fillText(cell.textContent, x + r.width - 6, y + r.height / 2);
    }
    // The colour bar in km, the floor marked.
    const floor = data.min_perigee;
    const top = Math.max(200, floor + 20);
    const y = at.height + head + 10;
    const w = Math.min(420, at.width);
    for (let k = 0; k < w; k++) {
      const p = (top * (k + 0.5)) / w;
      ctx.fillStyle = perigeeColour([0, p, p >= floor, 0]);
      ctx.fillRect(8 + k, y, 1, 12);
    }
    const fx = 8 + (w * floor) / top;
    ctx.fillStyle = "#a02010";
    ctx.fillRect(fx - 1, y - 3, 2, 18);
    ctx.textAlign = "center";
    ctx.fillText(`${floor} km floor`, fx, y + 26);
    ctx.fillStyle = "#444444";
    ctx.textAlign = "left";
    ctx.fillText("≤ 0 km", 8, y + 26);
    ctx.textAlign = "right";
    ctx.fillText(`≥ ${top} km`, 8 + w, y + 26);
    ctx.textAlign = "left";
    ctx.fillStyle = "#d0d0d0";
    ctx.fillRect(8 + w + 16, y, 12, 12);
    ctx.fillStyle = "#444444";
    ctx.fillText("stopped", 8 + w + 32, y + 6);
    return c.toDataURL("image/png");
  }

  function histogram(parent, h) {
    const box = el("div", { class: "chart" });
    parent.append(box);
    if (!h.bins) {
      box.append(el("p", { class: "empty" }, `${h.title}: no flight to count.`));
      return;
    }
    const { x, n, width } = h.bins;
    const plot = new uPlot({
      width: histogramWidth(),
      height: 240,
      legend: { show: false },
      cursor: { drag: { x: false, y: false }, points: { show: false } },
      scales: {
        x: { time: false, range: () => [Math.min(x[0] - width / 2, h.floor ?? Infinity),
                                        Math.max(x[x.length - 1] + width / 2, h.floor ?? -Infinity)] },
        y: { auto: false, range: [0, Math.max(1, ...n) * 1.1] },
      },
      series: [{}, { label: "flights", fill: "rgba(68,119,170,0.6)", stroke: "#4477aa",
                     paths: uPlot.paths.bars({ size: [0.98, Infinity], align: 0 }), points: { show: false } }],
      axes: [{ label: `${h.title} (${h.unit})`, size: 44 }, { label: "flights", size: 56 }],
      hooks: {
        draw: [(u) => {
          if (h.floor == null) return;
          const px = u.valToPos(h.floor, "x", true);
          dashedLine(u.ctx, px, u.bbox.top, u.bbox.top + u.bbox.height, "#cc3311");
          canvasText(u.ctx, `${h.floor} km floor`, px + 4 * devicePixelRatio, u.bbox.top + 10 * devicePixelRatio, "left", "#cc3311");
        }],
      },
    }, [x, n], box);
    box.dataset.chart = h.title;
    plot._width = histogramWidth;
    ascent.plots.push(plot);
  }

  function scatter() {
    const pts = data.points.slice().sort((a, b) => a[1] - b[1]);
    const xs = pts.map((p) => p[1]);
    const valid = pts.map((p) => (p[3] ? p[2] : null));
    const invalid = pts.map((p) => (p[3] ? null : p[2]));
    const nValid = valid.filter((v) => v != null).length;
    const box = el("div", { class: "chart", id: "scatter" });
    root.append(box);
    if (!pts.length) {
      box.append(el("p", { class: "empty" }, "No flight reached an orbit: nothing to draw."));
      return;
    }
    const floor = data.min_perigee;
    const nominal = data.nominal;
    const ring = el("div", { class: "ring", hidden: "" });
    const dot = (colour) => ({ show: true, size: 5, width: 0, fill: colour, stroke: colour });
    const plot = new uPlot({
      width: chartWidth(),
      height: 520,
      legend: { show: true, live: false },
      cursor: { drag: { x: true, y: true, setScale: true }, points: { show: false } },
      scales: {
        x: { time: false },
        y: { range: (u, lo, hi) => {
          const a = Math.min(lo, floor, nominal ? nominal[1] : Infinity);
          const b = Math.max(hi, floor, nominal ? nominal[1] : -Infinity);
          const pad = (b - a) * 0.05 || 1;
          return [a - pad, b + pad];
        } },
      },
      series: [
        { label: "Apogee (km)" },
        { label: `valid orbit (${nValid})`, stroke: "#2a8a3a", paths: () => null, points: dot("#2a8a3a") },
        { label: `no valid orbit (${pts.length - nValid})`, stroke: "#c0392b", paths: () => null, points: dot("#c0392b") },
      ],
      axes: [{ label: "Apogee (km)", size: 44 }, { label: "Perigee (km)", size: 64 }],
      hooks: {
        draw: [(u) => {
          const { ctx } = u;
          const y = u.valToPos(floor, "y", true);
          ctx.save();
          ctx.strokeStyle = "#cc3311";
          ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
          ctx.lineWidth = devicePixelRatio;
          ctx.beginPath();
          ctx.moveTo(u.bbox.left, y);
          ctx.lineTo(u.bbox.left + u.bbox.width, y);
          ctx.stroke();
          ctx.restore();
          canvasText(ctx, `${floor} km: lowest perigee of a valid orbit`, u.bbox.left + 6 * devicePixelRatio,
                     y - 10 * devicePixelRatio, "left", "#cc3311");
          if (nominal) {
            const nx = u.valToPos(nominal[1], "x", true);
            const ny = u.valToPos(nominal[0], "y", true);
            const r = 7 * devicePixelRatio;
            ctx.save();
            ctx.strokeStyle = "#000000";
            ctx.lineWidth = 2 * devicePixelRatio;
            ctx.beginPath();
            ctx.moveTo(nx, ny - r); ctx.lineTo(nx + r, ny); ctx.lineTo(nx, ny + r); ctx.lineTo(nx - r, ny); ctx.closePath();
            ctx.stroke();
            ctx.restore();
            canvasText(ctx, "nominal flight", nx + 10 * devicePixelRatio, ny, "left", "#000000");
          }
        }],
        setCursor: [(u) => {
          const { left, top } = u.cursor;
          if (left == null || left < 0) { ring.hidden = true; hideTooltip(); return; }
          let best = -1;
          let bestD = 12 * 12;
          for (let k = 0; k < pts.length; k++) {
            const s = pts[k][3] ? 1 : 2;
            if (!u.series[s].show) continue;
            const dx = u.valToPos(pts[k][1], "x") - left;
            const dy = u.valToPos(pts[k][2], "y") - top;
            const d = dx * dx + dy * dy;
            if (d < bestD) { bestD = d; best = k; }
          }
          if (best < 0) { ring.hidden = true; hideTooltip(); return; }
          const p = pts[best];
          const px = u.valToPos(p[1], "x");
          const py = u.valToPos(p[2], "y");
          ring.hidden = false;
          ring.style.left = `${px}px`;
          ring.style.top = `${py}px`;
          ring.dataset.row = p[0];
          const rect = u.over.getBoundingClientRect();
          showTooltip(flightTip(data.rows[p[0]]), rect.left + px, rect.top + py);
        }],
      },
    }, [xs, valid, invalid], box);
    plot.over.append(ring);
    plot.over.addEventListener("mouseleave", () => { ring.hidden = true; hideTooltip(); });
    ascent.plots.push(plot);
    ascent.scatter = { plot, points: pts };
  }

  // A Monte Carlo flight at a glance: its dispersed inputs and what it gave,
  // named, with units and the digits that matter, in a box small enough to
  // leave the points around it in view.
  const TIP_VALUES = {
    thrust_factor: ["thrust factor", "", 5], burn_rate_factor: ["burn-rate factor", "", 5],
    turn_time_s: ["turn time", "s", 3], maxa_deg: ["maxa", "deg", 4],
    perigee_km: ["perigee", "km", 1], apogee_km: ["apogee", "km", 1], sc_m_kg: ["SC_M", "kg", 0],
    max_q_pa: ["max q", "kPa", 2, 1e-3],
  };

  function tipValue(column, text) {
    if (text === "" || text == null) return "—";
    const spec = TIP_VALUES[column] || (column.endsWith("_factor") ? [column.slice(0, -7), "", 5] : null);
    const v = Number(text);
    if (!spec || !Number.isFinite(v)) return text;
    const digits = spec[2];
    return `${(v * (spec[3] || 1)).toFixed(digits)}${spec[1] ? " " + spec[1] : ""}`;
  }

  function flightTip(row) {
    const cols = data.columns;
    const at = (c) => row[cols.indexOf(c)];
    const t = el("table", { class: "row tip" });
    const line = (name, value, column) => t.append(el("tr", {}, el("th", {}, name), el("td", column ? { "data-column": column } : {}, value)));
    const valid = at("valid_orbit") === "1";
    line(`flight ${at("flight")}`, valid ? "valid orbit" : "no valid orbit", "valid_orbit");
    // The inputs this campaign dispersed (all four of the command's when
    // it dispersed none of them, as a grid's flights have them).
    const shown = new Set(data.sensitivity ? data.sensitivity[0].bars.map((d) => d.column)
                                           : ["turn_time_s", "maxa_deg"]);
    for (const c of cols) {
      if (shown.has(c)) line((TIP_VALUES[c] || [c.replace(/_factor$/, " ×")])[0], tipValue(c, at(c)), c);
    }
    const code = at("stop_code");
    if (code && code !== "0") {
      line("stopped", `run-time error ${code} at ${tipValue("turn_time_s", at("last_time_s"))}`, "stop_code");
    } else {
      line("perigee, apogee", `${tipValue("perigee_km", at("perigee_km")).replace(" km", "")}, ${tipValue("apogee_km", at("apogee_km"))}`, "perigee_km");
      line("SC_M", tipValue("sc_m_kg", at("sc_m_kg")), "sc_m_kg");
    }
    line("max q", tipValue("max_q_pa", at("max_q_pa")), "max_q_pa");
    return t;
  }

  // What drives the misses: each output's rank correlation and standardised
  // regression coefficient per input as bars from -1 to 1, then perigee
  // against each dispersed input.
  function drivers() {
    root.append(el("h2", {}, "What drives the outcomes"),
                el("p", { class: "hint" }, "Per output, each dispersed input's Spearman rank correlation (rho, dark) and standardised regression coefficient (SRC, light), from −1 to +1, the strongest first; n/a where the input or output does not vary. Orbit values over the flights that completed; valid orbit over all, a stopped flight not valid."));
    const row = el("div", { class: "row-of-charts", id: "sensitivity" });
    root.append(row);
    for (const t of data.sensitivity) row.append(sensitivityBars(t));
    const inputs = data.sensitivity[0].bars.slice().sort((a, b) => data.columns.indexOf(a.column) - data.columns.indexOf(b.column));
    root.append(el("h2", {}, "Perigee against each dispersed input"));
    const scatters = el("div", { class: "row-of-charts", id: "input-scatters" });
    root.append(scatters);
    for (const d of inputs) inputScatter(scatters, d);
  }

  const signed = (v) => (v == null ? "n/a" : (v >= 0 ? "+" : "−") + Math.abs(v).toFixed(2));
  const RHO_COLOUR = "#1f5fa8";
  const SRC_COLOUR = "#9dbbe0";

  function sensitivityBars(t) {
    const r2 = t.r2 == null ? "n/a" : t.r2.toFixed(3);
    const title = `${t.output}: ${t.flights} flights, R² ${r2}`;
    const box = el("div", { class: "bars", "data-output": t.name }, el("div", { class: "bars-title" }, title));
    const bar = (v, cls) => {
      const track = el("div", { class: "bar-track" }, el("span", { class: "bar-zero" }));
      if (v != null) {
        const w = Math.abs(v) * 50;
        track.append(el("span", { class: `bar ${cls}`, style: `left:${v < 0 ? 50 - w : 50}%;width:${w}%` }));
      }
      return track;
    };
    box.append(el("div", { class: "bar-head" }, el("span", { class: "bar-label" }),
                  el("span", { class: "bar-pair bar-scale" }, el("span", {}, "−1"), el("span", {}, "0"), el("span", {}, "+1")),
                  el("span", { class: "bar-value" }, "  rho   SRC")));
    for (const b of t.bars) {
      box.append(el("div", { class: "bar-row", "data-input": b.column },
                    el("span", { class: "bar-label", title: b.input }, b.input),
                    el("span", { class: "bar-pair" }, bar(b.rho, "rho"), bar(b.src, "src")),
                    el("span", { class: "bar-value" }, `${signed(b.rho)} ${signed(b.src)}`)));
    }
    saveControl(box, () => download(barsPng(box, t, title), `sensitivity-${slug(t.name)}`));
    return box;
  }

  // The bars as the page shows them, drawn to a canvas (they are HTML, not
  // a uPlot chart): the page's and the chart's titles, the scale from −1
  // to +1, per input its rho and SRC bars and values, and the key.
  function barsPng(box, t, title) {
    const d = devicePixelRatio;
    const w = Math.max(360, Math.round(box.getBoundingClientRect().width));
    const head = 44;
    const row = 22;
    const foot = 28;
    const h = head + 18 + t.bars.length * row + foot;
    const c = document.createElement("canvas");
    c.width = Math.ceil(w * d);
    c.height = Math.ceil(h * d);
    const ctx = c.getContext("2d");
    ctx.scale(d, d);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, w, h);
    ctx.textBaseline = "middle";
    ctx.fillStyle = "#222222";
    ctx.font = "12px sans-serif";
    ctx.fillText(data.title, 8, 12, w - 16);
    ctx.font = "600 12px sans-serif";
    ctx.fillText(title, 8, 30, w - 16);
    const labelW = Math.round(0.38 * (w - 16));
    const valueW = 96;
    const x0 = 8 + labelW + 6;
    const x1 = w - 8 - valueW - 6;
    const mid = (x0 + x1) / 2;
    const half = (x1 - x0) / 2;
    ctx.font = "11px sans-serif";
    ctx.fillStyle = "#666666";
    const at = (text, x, y, align) => { ctx.textAlign = align; ctx.fillText(text, x, y); };
    at("−1", x0, head + 8, "left");
    at("0", mid, head + 8, "center");
    at("+1", x1, head + 8, "right");
    at("rho    SRC", w - 8, head + 8, "right");
    ctx.font = "12px sans-serif";
    t.bars.forEach((b, k) => {
      const y = head + 18 + k * row;
      ctx.fillStyle = "#222222";
      let label = b.input;
      while (label.length > 1 && ctx.measureText(label).width > labelW) label = label.slice(0, -2) + "…";
      at(label, 8, y + row / 2, "left");
      [[b.rho, RHO_COLOUR, 3], [b.src, SRC_COLOUR, 12]].forEach(([v, colour, dy]) => {
        ctx.fillStyle = "#f2f2f2";
        ctx.fillRect(x0, y + dy, x1 - x0, 7);
        if (v == null) return;
        ctx.fillStyle = colour;
        ctx.fillRect(v < 0 ? mid + v * half : mid, y + dy, Math.abs(v) * half, 7);
      });
      ctx.fillStyle = "#888888";
      ctx.fillRect(mid - 0.5, y + 2, 1, 18);
      ctx.fillStyle = "#444444";
      at(`${signed(b.rho)} ${signed(b.src)}`, w - 8, y + row / 2, "right");
    });
    const y = h - foot / 2;
    ctx.font = "11px sans-serif";
    ctx.fillStyle = RHO_COLOUR;
    ctx.fillRect(8, y - 5, 10, 10);
    ctx.fillStyle = "#444444";
    at("rho (Spearman rank)", 22, y, "left");
    const next = 22 + ctx.measureText("rho (Spearman rank)").width + 16;
    ctx.fillStyle = SRC_COLOUR;
    ctx.fillRect(next, y - 5, 10, 10);
    ctx.fillStyle = "#444444";
    at("SRC (standardised regression)", next + 14, y, "left");
    return c.toDataURL("image/png");
  }

  function inputScatter(parent, d) {
    const at = data.columns.indexOf(d.column);
    const pts = data.points.map((p) => [Number(data.rows[p[0]][at]), p[2], p[3], p[0]]).sort((a, b) => a[0] - b[0]);
    const box = el("div", { class: "chart", "data-input": d.column });
    parent.append(box);
    const floor = data.min_perigee;
    const dot = (colour) => ({ show: true, size: 4, width: 0, fill: colour, stroke: colour });
    const width = () => { const w = chartWidth(1 / 2); return w < root.clientWidth ? w - 12 : w; };
    const plot = new uPlot({
      width: width(),
      height: 260,
      legend: { show: false },
      cursor: { drag: { x: true, y: false, setScale: true }, points: { show: false } },
      scales: { x: { time: false }, y: { range: (u, lo, hi) => { const a = Math.min(lo, floor); const b = Math.max(hi, floor); const pad = (b - a) * 0.05 || 1; return [a - pad, b + pad]; } } },
      series: [{}, { stroke: "#2a8a3a", paths: () => null, points: dot("#2a8a3a") },
               { stroke: "#c0392b", paths: () => null, points: dot("#c0392b") }],
      axes: [{ label: d.axis, size: 44 }, { label: "Perigee (km)", size: 60 }],
      hooks: {
        draw: [(u) => {
          const y = u.valToPos(floor, "y", true);
          u.ctx.save();
          u.ctx.strokeStyle = "#cc3311";
          u.ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
          u.ctx.lineWidth = devicePixelRatio;
          u.ctx.beginPath(); u.ctx.moveTo(u.bbox.left, y); u.ctx.lineTo(u.bbox.left + u.bbox.width, y); u.ctx.stroke();
          u.ctx.restore();
        }],
        setCursor: [(u) => {
          const { left, top } = u.cursor;
          if (left == null || left < 0) { hideTooltip(); return; }
          let best = -1;
          let bestD = 10 * 10;
          for (let k = 0; k < pts.length; k++) {
            const dx = u.valToPos(pts[k][0], "x") - left;
            const dy = u.valToPos(pts[k][1], "y") - top;
            if (dx * dx + dy * dy < bestD) { bestD = dx * dx + dy * dy; best = k; }
          }
          if (best < 0) { hideTooltip(); return; }
          const rect = u.over.getBoundingClientRect();
          showTooltip(flightTip(data.rows[pts[best][3]]), rect.left + u.valToPos(pts[best][0], "x"), rect.top + u.valToPos(pts[best][1], "y"));
        }],
      },
    }, [pts.map((p) => p[0]), pts.map((p) => (p[2] ? p[1] : null)), pts.map((p) => (p[2] ? null : p[1]))], box);
    plot.over.addEventListener("mouseleave", hideTooltip);
    plot._width = width;
    ascent.plots.push(plot);
    (ascent.inputScatters = ascent.inputScatters || []).push({ column: d.column, plot, points: pts.length });
  }

  // ---- sweeps ----------------------------------------------------------------

  function sweepPage() {
    header(data.title);
    const entries = data.entries;
    const xs = entries.map((e) => e.turn_time);
    const plots = ascent.plots;
    const readout = el("div", { class: "readout", id: "readout" }, "Point at a turn time for its flight.");
    root.append(el("p", { class: "hint" },
                    `Shaded: turn times that reach no valid orbit at ${data.target} km (perigee at least ${data.min_perigee} km). Drag to zoom both charts, double-click to restore.`));
    const onScale = syncZoom(plots);
    const charts = el("div", { class: "charts" });
    if (data.heaviest != null) {
      const e = entries[data.heaviest];
      root.append(el("p", { class: "verdict valid", id: "heaviest" },
                     `Heaviest valid spacecraft: SC_M ${e.sc_m.toFixed(3)} t at turn time ${e.turn_time} s, maxa ${e.maxa} deg`));
    }
    root.append(charts, readout);
    const half = data.step / 2;
    for (const [key, label, unit, colour] of [["sc_m", "Spacecraft mass SC_M", "t", "#1f5fa8"],
                                              ["maxa", "Maximum angle of attack maxa", "deg", "#c0392b"]]) {
      const box = el("div", { class: "chart", "data-panel": key },
                     el("div", { class: "panel-title" }, `${label} (${unit})`));
      charts.append(box);
      const plot = new uPlot({
        width: chartWidth(),
        height: 260,
        legend: { show: false },
        cursor: { sync: { key: "ascent-sweep" }, drag: { x: true, y: false, setScale: true } },
        // Half a step of room around the data, but a zoom is taken as it is.
        scales: { x: { time: false, range: (u, lo, hi) => (lo === xs[0] && hi === xs[xs.length - 1]
                                                           ? [lo - half, hi + half] : [lo, hi]) } },
        series: [{ label: "Turn time (s)" },
                 { label, stroke: colour, width: 1.5, spanGaps: false,
                   points: { show: true, size: 6, fill: colour } }],
        axes: [{ label: "Turn time (s)", size: 44 }, { label: unit, size: 72 }],
        hooks: {
          setScale: [onScale],
          drawClear: [(u) => {
            const { ctx } = u;
            ctx.save();
            ctx.fillStyle = "rgba(192,57,43,0.13)";
            let labelled = false;
            for (const e of entries) {
              if (e.converged) continue;
              const a = Math.max(u.bbox.left, u.valToPos(e.turn_time - half, "x", true));
              const b = Math.min(u.bbox.left + u.bbox.width, u.valToPos(e.turn_time + half, "x", true));
              if (b <= a) continue;
              ctx.fillRect(a, u.bbox.top, b - a, u.bbox.height);
              if (!labelled) {
                // At the top or the bottom of the band, where no curve runs.
                const [w, h] = labelSize(ctx, "no valid orbit");
                const d = devicePixelRatio;
                const spots = [u.bbox.top + 3 * d, u.bbox.top + u.bbox.height - 3 * d - h].map(
                  (y0) => ({ x0: a + 1 * d, y0, x1: a + 1 * d + w, y1: y0 + h }));
                const spot = freeBox(u, spots, [], curvePixels(u));
                if (spot) boxText(ctx, "no valid orbit", spot, "#a02010");
                labelled = true;
              }
            }
            ctx.restore();
          }],
          draw: [(u) => {
            if (data.heaviest == null || key !== "sc_m") return;
            const e = entries[data.heaviest];
            const x = u.valToPos(e.turn_time, "x", true);
            const y = u.valToPos(e.sc_m, "y", true);
            if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) return;
            const { ctx } = u;
            ctx.save();
            ctx.strokeStyle = "#000000";
            ctx.lineWidth = 2 * devicePixelRatio;
            ctx.beginPath();
            ctx.arc(x, y, 7 * devicePixelRatio, 0, 2 * Math.PI);
            ctx.stroke();
            ctx.restore();
            // The heading above names the mass; the ring only says which,
            // off the curve.
            u._labels = [];
            labelNear(u, "heaviest", x, y, "#000000", u._labels, curvePixels(u), true);
          }],
          setCursor: [(u) => {
            const i = u.cursor.idx;
            if (i == null) return;
            const e = entries[i];
            if (e.converged) {
              readout.replaceChildren(el("p", {}, `Turn time ${e.turn_time} s: converged flight, ${e.flights} flights`),
                                      rowTable(data.columns, e.row));
              return;
            }
            // No answer here: the flights an engineer would look at next.
            readout.replaceChildren(el("p", { class: "stopped" },
                                       `Turn time ${e.turn_time} s: no valid orbit at ${data.target} km after ${e.flights} flights (${e.reason})`));
            if (!e.closest.length) readout.append(el("p", {}, "No flight reached an orbit."));
            for (const [label, row] of e.closest) {
              readout.append(el("div", { class: "closest" }, el("p", {}, `${label}:`), rowTable(data.columns, row)));
            }
          }],
        },
      }, [xs, entries.map((e) => e[key])], box);
      plots.push(plot);
    }
    followWidth();
    finished();
  }

  // A kind with a script of its own draws its charts with these and calls
  // finished() when they are all in window.ascent.plots.
  ascent.finished = () => {
    followWidth();
    finished();
  };
  const page = ({ flight: flightPage, campaign: campaignPage, sweep: sweepPage })[data.kind];
  if (page) page();
})();
