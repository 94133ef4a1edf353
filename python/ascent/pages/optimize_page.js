// The page of an optimisation (tools/optimize --html): SC_M of every design
// against its number with the best so far, SC_M against the turn time and,
// under dispersions, against the probability of a valid orbit, the chosen
// design ringed in each. Python decides what is shown; this only draws.
// window.ascent exposes the charts to the browser tests.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("ascent-data").textContent);
  const root = document.getElementById("page");
  const ascent = (window.ascent = { plots: [], kind: data.kind });
  const entries = data.entries;
  const chosen = data.chosen == null ? null : entries[data.chosen];

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "class") e.className = v;
      else e.setAttribute(k, v);
    }
    for (const c of children) if (c != null) e.append(c instanceof Node ? c : String(c));
    return e;
  }

  function width() {
    return Math.floor(Math.min(Math.max(root.clientWidth, 200), 1200));
  }

  // The chosen design, ringed where it lies.
  function ring(x, y) {
    return (u) => {
      if (chosen == null) return;
      const px = u.valToPos(x, "x", true);
      const py = u.valToPos(y, "y", true);
      const { ctx } = u;
      ctx.save();
      ctx.strokeStyle = "#000000";
      ctx.lineWidth = 2 * devicePixelRatio;
      ctx.beginPath();
      ctx.arc(px, py, 7 * devicePixelRatio, 0, 2 * Math.PI);
      ctx.stroke();
      ctx.font = `${12 * devicePixelRatio}px sans-serif`;
      ctx.fillStyle = "#000000";
      ctx.textAlign = px > u.bbox.left + u.bbox.width / 2 ? "right" : "left";
      ctx.fillText("chosen", px + (ctx.textAlign === "right" ? -11 : 11) * devicePixelRatio, py - 10 * devicePixelRatio);
      ctx.restore();
    };
  }

  // The probability asked for, a dashed line across the trade chart.
  function floor(u) {
    if (data.confidence == null) return;
    const x = u.valToPos(100 * data.confidence, "x", true);
    if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) return;
    const { ctx } = u;
    ctx.save();
    ctx.strokeStyle = "#c0392b";
    ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
    ctx.beginPath();
    ctx.moveTo(x, u.bbox.top);
    ctx.lineTo(x, u.bbox.top + u.bbox.height);
    ctx.stroke();
    ctx.restore();
  }

  // One chart of points: the feasible designs filled, a line when asked.
  function chart(key, title, xLabel, yLabel, xs, series, mark) {
    const box = el("div", { class: "chart", "data-panel": key }, el("div", { class: "panel-title" }, title));
    root.append(box);
    const plot = new uPlot({
      width: width(),
      height: 260,
      legend: { show: true },
      cursor: { drag: { x: true, y: false, setScale: true } },
      scales: { x: { time: false } },
      series: [{ label: xLabel }, ...series.map((s) => ({
        label: s.label, stroke: s.colour, width: s.line ? 1.5 : 0, spanGaps: true,
        points: s.line ? { show: false } : { show: true, size: 6, fill: s.colour },
      }))],
      axes: [{ label: xLabel, size: 44 }, { label: yLabel, size: 72 }],
      hooks: { draw: [mark] },
    }, [xs, ...series.map((s) => s.values)], box);
    ascent.plots.push(plot);
  }

  root.append(el("h1", {}, data.title));
  if (chosen != null) {
    for (const line of data.summary) root.append(el("p", { class: "verdict valid" }, line));
  } else {
    root.append(el("p", { class: "verdict" }, "No feasible design."));
  }

  // SC_M in tonnes; an infeasible design's mass is shown apart.
  const t = (v) => (v == null ? null : v / 1000);
  const numbers = entries.map((e) => e.number);
  chart("history", "SC_M of every design evaluated, and the best feasible so far (t)", "Evaluation", "t", numbers, [
    { label: "feasible", colour: "#1f5fa8", values: entries.map((e) => (e.feasible ? t(e.sc_m) : null)) },
    { label: "infeasible", colour: "#c0392b", values: entries.map((e) => (e.feasible ? null : t(e.sc_m))) },
    { label: "best so far", colour: "#2a8a3a", line: true, values: entries.map((e) => t(e.best)) },
  ], chosen == null ? () => {} : ring(chosen.number, t(chosen.sc_m)));

  const byTime = entries.slice().sort((a, b) => a.turn_time - b.turn_time);
  chart("turn_time", "SC_M against the turn time (t)", "Turn time (s)", "t", byTime.map((e) => e.turn_time), [
    { label: "feasible", colour: "#1f5fa8", values: byTime.map((e) => (e.feasible ? t(e.sc_m) : null)) },
    { label: "infeasible", colour: "#c0392b", values: byTime.map((e) => (e.feasible ? null : t(e.sc_m))) },
  ], chosen == null ? () => {} : ring(chosen.turn_time, t(chosen.sc_m)));

  if (data.robust) {
    const assessed = entries.filter((e) => e.probability != null).sort((a, b) => a.probability - b.probability);
    const asked = data.confidence == null ? "" : `; dashed: the ${100 * data.confidence} % asked for`;
    chart("trade", `Trade: nominal SC_M against the probability of a valid orbit (t)${asked}`, "P(valid orbit) (%)", "t",
          assessed.map((e) => 100 * e.probability), [
            { label: "designs", colour: "#7d3c98", values: assessed.map((e) => t(e.sc_m)) },
          ], (u) => {
            floor(u);
            if (chosen != null && chosen.probability != null) ring(100 * chosen.probability, t(chosen.sc_m))(u);
          });
  }
  requestAnimationFrame(() => {
    ascent.ready = true;
  });
})();
