// The sweep's page (tools/tune --sweep --html): what each turn time gave,
// against the turn time, the heaviest spacecraft of a tuned orbit (a
// valid orbit at the target's average) named.
// It runs after ascent_pages.js and takes what every page shares from
// window.ascent.lib. Python decides what is shown; this only draws.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("ascent-data").textContent);
  const root = document.getElementById("page");
  const ascent = window.ascent;
  const { boxText, chartWidth, curvePixels, el, finished, followWidth, freeBox, header, labelNear,
    labelSize, ringPoint, rowTable, syncZoom } = ascent.lib;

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
                     `Heaviest spacecraft of a tuned orbit: SC_M ${e.sc_m.toFixed(3)} t at turn time ${e.turn_time} s, maxa ${e.maxa} deg`));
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
            ringPoint(u.ctx, x, y);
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

  sweepPage();
})();
