// The campaign page (tools/campaign --html): the grid map of a scan, the
// Monte Carlo histograms and scatter, and the drivers' sensitivity bars.
// It runs after ascent_pages.js and takes what every page shares from
// window.ascent.lib. Python decides what is shown; this only draws.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("ascent-data").textContent);
  const root = document.getElementById("page");
  const ascent = window.ascent;
  const { canvasText, chartWidth, dashedLine, download, el, finished, followWidth, header,
    hideTooltip, histogramWidth, saveControl, scrollBox, showTooltip, slug } = ascent.lib;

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
                   `Perigee (km) by turn time and maximum angle of attack, coloured as this bar shows: green to blue a valid orbit (perigee at least ${data.min_perigee} km), bluer the higher; red below it, darker the lower; grey: stopped (its run-time error code). Point at a cell for its flight.`),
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
          td.addEventListener("mousemove", (e) => showTooltip(flightTip(data.rows[cell[0]]), e.clientX, e.clientY));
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
    const box = el("div", { class: "chart", id: "scatter", "data-chart": "Perigee against apogee" });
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
    const fmt = TIP_VALUES[column] || (column.endsWith("_factor") ? [column.slice(0, -7), "", 5] : null);
    const v = Number(text);
    if (!fmt || !Number.isFinite(v)) return text;
    const digits = fmt[2];
    return `${(v * (fmt[3] || 1)).toFixed(digits)}${fmt[1] ? " " + fmt[1] : ""}`;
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

  campaignPage();
})();
