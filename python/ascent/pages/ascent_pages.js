// What every ascent page shares: helpers, chart labels that hide no curve,
// the save-as-PNG controls and finished(). It runs first; the page kind's
// own script (flight_page.js, campaign_page.js, sweep_page.js,
// optimize_page.js) then draws its charts with what window.ascent holds.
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

  // A black ring about a point of the chart: the answer a page picks out.
  function ringPoint(ctx, x, y) {
    ctx.save();
    ctx.strokeStyle = "#000000";
    ctx.lineWidth = 2 * devicePixelRatio;
    ctx.beginPath();
    ctx.arc(x, y, 7 * devicePixelRatio, 0, 2 * Math.PI);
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

  // The series a saved chart must name: its legend's, where it draws two
  // or more (the flights of an overlay, valid and invalid orbits), for a
  // PNG has no legend to read beside it.
  function keyEntries(u) {
    const entries = [];
    u.series.forEach((s, i) => {
      if (i === 0 || s.show === false || !s.label) return;
      const colour = typeof s.stroke === "function" ? s.stroke(u, i) : s.stroke;
      if (typeof colour === "string") entries.push([String(s.label), colour]);
    });
    return entries.length >= 2 ? entries : [];
  }

  // The key's entries in rows that fit the width, each [label, colour, x].
  function keyRows(ctx, entries, width, d) {
    const rows = [];
    let row = [];
    let x = 6 * d;
    for (const [label, colour] of entries) {
      const w = 22 * d + ctx.measureText(label).width + 14 * d;
      if (row.length && x + w > width) {
        rows.push(row);
        row = [];
        x = 6 * d;
      }
      row.push([label, colour, x]);
      x += w;
    }
    if (row.length) rows.push(row);
    return rows;
  }

  // The chart as a PNG: white, the page's and the chart's titles above the
  // canvas uPlot drew (curves, marks and axes), and its key below.
  function chartPng(u) {
    const d = devicePixelRatio;
    const src = u.ctx.canvas;
    const head = 40 * d;
    const line = 18 * d;
    const font = `${12 * d}px sans-serif`;
    const measure = document.createElement("canvas").getContext("2d");
    measure.font = font;
    const rows = keyRows(measure, keyEntries(u), src.width, d);
    const c = document.createElement("canvas");
    c.width = src.width;
    c.height = src.height + head + (rows.length ? rows.length * line + 8 * d : 0);
    const ctx = c.getContext("2d");
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, c.width, c.height);
    ctx.fillStyle = "#222222";
    ctx.font = font;
    ctx.textBaseline = "top";
    ctx.fillText(data.title, 6 * d, 4 * d);
    ctx.font = `600 ${12 * d}px sans-serif`;
    ctx.fillText(chartTitle(u), 6 * d, 21 * d);
    ctx.drawImage(src, 0, head);
    ctx.font = font;
    rows.forEach((row, k) => {
      const y = head + src.height + 4 * d + k * line;
      for (const [label, colour, x] of row) {
        ctx.fillStyle = colour;
        ctx.fillRect(x, y + 4 * d, 16 * d, 5 * d);
        ctx.fillStyle = "#222222";
        ctx.fillText(label, x + 22 * d, y);
      }
    });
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

  // A kind's script draws its charts with these and calls finished() when
  // they are all in window.ascent.plots. lib.finished is the bare one, for
  // the pages whose charts follow the width by themselves or not at all.
  ascent.finished = () => {
    followWidth();
    finished();
  };
  ascent.lib = { boxText, canvasText, chartWidth, curvePixels, dashedLine, download, el, finished,
    followWidth, freeBox, header, hideTooltip, histogramWidth, labelNear, labelSize, layoutLabels,
    nearest, ringPoint, rowTable, saveControl, scrollBox, showTooltip, slug, syncZoom };
})();
