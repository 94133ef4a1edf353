// The page of an optimisation (tools/optimize --html): SC_M of every design
// against its number with the best so far, SC_M against the turn time and,
// under dispersions, against the probability of a valid orbit, the chosen
// design ringed in each. Python decides what is shown; this only draws.
// It runs after ascent_pages.js, whose window.ascent holds the charts for
// the browser tests and gives every chart its save-as-PNG control.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("ascent-data").textContent);
  const root = document.getElementById("page");
  const ascent = window.ascent;
  const entries = data.entries;
  const chosen = data.chosen == null ? null : entries[data.chosen];
  const FEASIBLE = "#1f5fa8";
  const INFEASIBLE = "#c0392b";
  const UNASSESSED = "#9a9a9a";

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

  // SC_M in tonnes, as the axes show it.
  const t = (v) => (v == null ? null : v / 1000);
  const tonnes = (v) => (v == null ? "--" : `${v.toFixed(3)} t`);

  // A design in one line: what was flown, what came of it and, when it is
  // no answer, why.
  function describe(e) {
    const fields = data.free.map((name, k) => `, ${name} ${e.fields[k]}`).join("");
    const head = `Evaluation ${e.number} (${e.phase}): turn time ${e.turn_time_text} s${fields}`;
    const flown = e.sc_m == null ? "" :
      `, maxa ${e.maxa} deg: SC_M ${e.sc_m.toFixed(0)} kg, perigee ${e.perigee.toFixed(1)} km, max q ${e.max_q.toFixed(1)} Pa`;
    const chance = e.probability == null ? "" :
      `, P(valid orbit) ${(100 * e.probability).toFixed(1)} % (95 % interval ${(100 * e.ci[0]).toFixed(1)} to ${(100 * e.ci[1]).toFixed(1)} %)`;
    return `${head}${flown}${chance}; ${e.feasible ? "feasible" : `infeasible: ${e.why}`}`;
  }

  function ringAt(u, px, py) {
    const { ctx } = u;
    ascent.lib.ringPoint(ctx, px, py);
    ctx.save();
    ctx.font = `${12 * devicePixelRatio}px sans-serif`;
    ctx.fillStyle = "#000000";
    ctx.textAlign = px > u.bbox.left + u.bbox.width / 2 ? "right" : "left";
    ctx.fillText("chosen", px + (ctx.textAlign === "right" ? -11 : 11) * devicePixelRatio, py - 10 * devicePixelRatio);
    ctx.restore();
  }

  // The chosen design, ringed where it lies.
  function ring(x, y) {
    return (u) => {
      if (chosen != null) ringAt(u, u.valToPos(x, "x", true), u.valToPos(y, "y", true));
    };
  }

  // A design without SC_M (its tune found no valid orbit) has no height:
  // a cross just above the x axis, in the infeasible colour, stands for it.
  function crosses(xs, rows) {
    return (u) => {
      const { ctx } = u;
      const d = devicePixelRatio;
      const y = u.bbox.top + u.bbox.height - 7 * d;
      ctx.save();
      ctx.strokeStyle = INFEASIBLE;
      ctx.lineWidth = 2 * d;
      rows.forEach((e, i) => {
        if (e.sc_m != null) return;
        const x = u.valToPos(xs[i], "x", true);
        if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) return;
        ctx.beginPath();
        ctx.moveTo(x - 4 * d, y - 4 * d);
        ctx.lineTo(x + 4 * d, y + 4 * d);
        ctx.moveTo(x + 4 * d, y - 4 * d);
        ctx.lineTo(x - 4 * d, y + 4 * d);
        ctx.stroke();
      });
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
    ctx.strokeStyle = INFEASIBLE;
    ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
    ctx.beginPath();
    ctx.moveTo(x, u.bbox.top);
    ctx.lineTo(x, u.bbox.top + u.bbox.height);
    ctx.stroke();
    ctx.restore();
  }

  // A little room beyond the outermost values, so that no point sits on
  // the frame; an axis without a value gets a unit range.
  function padded(lo, hi, share) {
    if (lo == null || hi == null) return [0, 1];
    const pad = (hi - lo) * share || Math.abs(hi) * share || 1;
    return [lo - pad, hi + pad];
  }

  // Feasible and infeasible designs as series of points, SC_M where a
  // design has one (the crosses stand for the others). A design that kept
  // every nominal limit but was no heavier than the best had no Monte
  // Carlo: grey, not red, as nothing it flew broke a limit.
  function split(rows, extra) {
    const broke = (e) => !e.feasible && !e.skipped;
    const series = [
      { label: "feasible", colour: FEASIBLE, values: rows.map((e) => (e.feasible ? t(e.sc_m) : null)) },
      { label: "infeasible", colour: INFEASIBLE, values: rows.map((e) => (broke(e) ? t(e.sc_m) : null)),
        none: (e) => (broke(e) ? "no SC_M" : null) },
    ];
    if (rows.some((e) => e.skipped)) {
      series.push({ label: "no Monte Carlo", colour: UNASSESSED,
                    values: rows.map((e) => (e.skipped ? t(e.sc_m) : null)) });
    }
    return series.concat(extra || []);
  }

  // One chart of points, the designs in `rows` (one per x), with a line
  // for a series that asks; pointing at a design describes it under the
  // chart.
  function chart(key, title, hint, x, rows, series, marks) {
    const line = el("p", { class: "design", "data-design": key }, "Point at a design to see it.");
    const box = el("div", { class: "chart", "data-panel": key }, el("div", { class: "panel-title" }, title));
    if (hint) box.append(el("p", { class: "hint" }, hint));
    root.append(box);
    const plot = new uPlot({
      width: width(),
      height: 280,
      legend: { show: true },
      cursor: { drag: { x: true, y: false, setScale: true } },
      scales: {
        x: { time: false, range: x.range || ((u, lo, hi) => padded(lo, hi, 0.02)) },
        y: { range: (u, lo, hi) => padded(lo, hi, 0.08) },
      },
      series: [{ label: x.label, value: (u, v) => (v == null ? "--" : x.format(v)) }, ...series.map((s) => ({
        label: s.label, stroke: s.colour, fill: s.line ? undefined : s.colour, width: s.line ? 1.5 : 1, spanGaps: true,
        paths: s.line ? uPlot.paths.stepped({ align: 1 }) : () => null,
        points: s.line ? { show: false } : { show: true, size: 7, width: 0, fill: s.colour, stroke: s.colour },
        value: (u, v, si, i) => (v == null && i != null && s.none ? s.none(rows[i]) || "--" : tonnes(v)),
      }))],
      axes: [{ label: x.label, size: 44, incrs: x.incrs }, { label: "SC_M (t)", size: 64 }],
      hooks: {
        draw: marks,
        setCursor: [(u) => {
          const i = u.cursor.idx;
          line.textContent = i == null ? "Point at a design to see it." : describe(rows[i]);
        }],
      },
    }, [rows.map(x.value), ...series.map((s) => s.values)], box);
    box.append(line);
    ascent.plots.push(plot);
  }

  root.append(el("h1", {}, data.title));
  if (data.interrupted) root.append(el("p", { class: "verdict invalid" }, data.interrupted));
  if (chosen != null) {
    for (const line of data.summary) root.append(el("p", { class: "verdict valid" }, line));
  } else {
    root.append(el("p", { class: "verdict invalid" }, "No feasible design."));
  }

  const unanswered = entries.filter((e) => e.sc_m == null).length;
  const crossHint = unanswered === 0 ? null :
    `× on the axis: ${unanswered} design${unanswered === 1 ? "" : "s"} whose tune found no valid orbit, so no SC_M.`;
  const turnTime = { label: "Turn time (s)", value: (e) => e.turn_time, format: (v) => `${v.toFixed(4)} s`,
                     range: (u, lo, hi) => padded(Math.min(lo, data.bounds[0]), Math.max(hi, data.bounds[1]), 0.02) };

  chart("history", "SC_M of every design evaluated, and the best feasible so far", crossHint,
        { label: "Evaluation", value: (e) => e.number, format: (v) => `${v}`, incrs: [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000] },
        entries, split(entries, [{ label: "best so far", colour: "#2a8a3a", line: true, values: entries.map((e) => t(e.best)) }]),
        [crosses(entries.map((e) => e.number), entries), chosen == null ? () => {} : ring(chosen.number, t(chosen.sc_m))]);

  const byTime = entries.slice().sort((a, b) => a.turn_time - b.turn_time || a.number - b.number);
  chart("turn_time", "SC_M against the turn time", crossHint, turnTime, byTime, split(byTime),
        [crosses(byTime.map((e) => e.turn_time), byTime), chosen == null ? () => {} : ring(chosen.turn_time, t(chosen.sc_m))]);

  if (data.robust) {
    const assessed = entries.filter((e) => e.probability != null)
      .sort((a, b) => a.probability - b.probability || a.number - b.number);
    const asked = data.confidence == null ? "" : `; dashed: the ${100 * data.confidence} % asked for`;
    chart("trade", `Trade: nominal SC_M against the probability of a valid orbit${asked}`, null,
          { label: "P(valid orbit) (%)", value: (e) => 100 * e.probability, format: (v) => `${v.toFixed(1)} %`,
            // From the probabilities themselves, within 0 to 100 %: uPlot
            // widens a single point's range to twice its value.
            range: () => {
              const ps = assessed.map((e) => 100 * e.probability);
              if (data.confidence != null) ps.push(100 * data.confidence);
              const [lo, hi] = padded(Math.min(...ps), Math.max(...ps), 0.03);
              return [Math.max(0, lo), Math.min(100, hi)];
            } },
          assessed, split(assessed), [floor, (u) => {
            if (chosen != null && chosen.probability != null) ring(100 * chosen.probability, t(chosen.sc_m))(u);
          }]);
  }
  ascent.finished();
})();
