#!/usr/bin/python3
"""The pages in a real browser: headless Chromium through Selenium, both
from Debian (chromium, chromium-driver, python3-selenium), so this file runs
under Debian's /usr/bin/python3.  Pages open from file:// with the network
emulated offline.

Every page: no console error, no request besides the page itself, every
chart drawn.  The flight page: the cursor at a chosen time shows what
tools/export gives for that time; dragging on one panel zooms them all and
a double-click restores them; event labels never overlap; a flight switched
off in the legend leaves every panel.  Campaign and sweep pages: pointing at
a flight shows its CSV row.  Every kind of page fits a phone's 420 px
without scrolling sideways.

Exit code 77 (skipped) when the browser is missing, with the reason.
"""

import contextlib
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import struct
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
SHIPPED = SOURCE / "data" / "s1.dat"
# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(os.environ.get("ASCENT_EXE") or SOURCE / "build"
                              / "ascent").resolve().parent / "python"))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
from ascent import telemetry_csv as ascent_export  # noqa: E402
from ascent import pages as ascent_html  # noqa: E402
import browser  # noqa: E402
import sessions  # noqa: E402

SKIPPED = 77
PHONE = 420

# Readout cell -> (export column, its quantity).
FIELDS = {field: (column, quantity)
          for field, quantity in
          [(f, q) for _, _, q, members in ascent_html.FLIGHT_PANELS
           for f, _ in members] + [ascent_html.DOWNRANGE[::2]]
          for column, f in ascent_export.COLUMNS if f == field}
PNG = b"\x89PNG\r\n\x1a\n"


def tool(name, *args, cwd):
    run = subprocess.run([sys.executable, str(SOURCE / "tools" / name),
                          *map(str, args)], cwd=cwd, capture_output=True,
                         text=True, timeout=600)
    assert run.returncode in (0, 1), run.stderr
    return run


def read_csv(path_or_text):
    text = Path(path_or_text).read_text() if isinstance(path_or_text, Path) \
        else path_or_text
    return list(csv.reader(io.StringIO(text.split("\n", 1)[1])))


class PageCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="ascent-pages-"))
        cls.browser = browser.Browser(1280, 1000)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def open(self, path, shot=None):
        """Open a page and check what every page must be."""
        b = self.browser
        b.open(path)
        self.assertEqual(b.console_errors(), [])
        self.assertEqual(b.requests(), [])
        # Every chart has drawn something besides its background.
        inked = b.js("""
            return window.ascent.plots.map(u => {
              const d = u.ctx.getImageData(0, 0, u.ctx.canvas.width,
                                           u.ctx.canvas.height).data;
              let n = 0;
              for (let i = 0; i < d.length; i += 4)
                if (d[i + 3] && (d[i] < 200 || d[i + 1] < 200 || d[i + 2] < 200)) n++;
              return n;
            });""")
        self.assertTrue(inked)
        for n in inked:
            self.assertGreater(n, 500)
        if shot and os.environ.get("ASCENT_SCREENSHOTS"):
            b.driver.save_screenshot(
                os.path.join(os.environ["ASCENT_SCREENSHOTS"], shot))

    @contextlib.contextmanager
    def fits_phone(self, path, shot=None):
        """Open the page 420 px wide: nothing scrolls the page sideways and
        every chart is inside the screen; the body of the with statement
        looks further before the window is as wide as before."""
        d = self.browser.driver
        d.set_window_size(PHONE, 1000)
        try:
            self.open(path, shot)
            # The page's own width, a scroll bar left out.
            width, inner, charts = self.browser.js("""
                const page = document.documentElement;
                return [page.scrollWidth, page.clientWidth,
                        window.ascent.plots.map(
                          u => u.root.getBoundingClientRect().right)];""")
            self.assertLessEqual(inner, PHONE)
            self.assertLessEqual(width, inner)
            for right in charts:
                self.assertLessEqual(right, inner)
            yield
        finally:
            d.set_window_size(1280, 1000)

    def saves_every_chart_as_png(self):
        """Every chart has its control, and each one's download is a PNG
        of that chart."""
        folder = Path(tempfile.mkdtemp(dir=self.tmp))
        d = self.browser.driver
        d.execute_cdp_cmd("Page.setDownloadBehavior",
                          {"behavior": "allow", "downloadPath": str(folder)})
        # A chart's PNG is its canvas under a strip of titles, over a key of
        # its series where it draws two or more; a grid's map and the
        # sensitivity bars are drawn as the page shows them.
        sizes, maps, bars = self.browser.js("""
            return [window.ascent.plots.map(u => [u.ctx.canvas.width,
                      u.ctx.canvas.height + 40 * devicePixelRatio,
                      u.series.slice(1).filter(s => s.show !== false &&
                        s.label).map(s => s.stroke(u)).filter(c =>
                        typeof c === 'string')]),
                    document.querySelectorAll('#map').length,
                    [...document.querySelectorAll('.bars')].map(b =>
                      [b.dataset.output, ...['rho', 'src'].map(k =>
                        [...b.querySelectorAll(`.bar.${k}`)].filter(e =>
                          e.getBoundingClientRect().width >= 2).length)])];""")
        buttons = d.find_elements("css selector", ".save-png")
        self.assertEqual(len(buttons), len(sizes) + maps + len(bars))
        self.assertTrue(sizes)
        for button in buttons:
            self.browser.js("arguments[0].scrollIntoView({block: 'center'})",
                            button)
            button.click()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            names = [p.name for p in folder.iterdir()]
            if (len([n for n in names if n.endswith(".png")]) == len(buttons)
                    and not any(n.endswith(".crdownload") for n in names)):
                break
            time.sleep(0.2)
        saved = sorted(folder.iterdir())
        self.assertEqual(len(saved), len(buttons), saved)
        title = self.browser.js("return window.ascent.lib.slug("
                                "JSON.parse(document.getElementById("
                                "'ascent-data').textContent).title)")
        charts = 0
        drawn = {}
        for path in saved:
            data = path.read_bytes()
            self.assertEqual(data[:8], PNG, path)
            if "-sensitivity-" in path.name:
                drawn[path.name.rsplit("-sensitivity-", 1)[1][:-4]] = path
            elif not path.name.endswith("-perigee-map.png"):
                charts += 1
                k = int(path.name[len(title) + 1:].split("-", 1)[0]) - 1
                width, height, colours = sizes[k]
                with self.subTest(chart=path.name):
                    self.chart_png_has_its_key(path, width, height,
                                               colours)
        self.assertEqual(charts, len(sizes))
        self.assertEqual(len(saved) - charts - len(drawn), maps)
        self.assertEqual(sorted(drawn), sorted(o.replace("_", "-")
                                               for o, _, _ in bars))
        for output, rho, src in bars:
            self.bars_drawn(drawn[output.replace("_", "-")], rho, src)

    def chart_png_has_its_key(self, path, width, height, colours):
        """The chart's PNG: its canvas under the titles' strip and, for a
        chart of several series, a key below it holding a swatch of each
        series' colour."""
        got = struct.unpack(">II", path.read_bytes()[16:24])
        self.assertEqual(got[0], width)
        if len(colours) < 2:
            self.assertEqual(got[1], height)
            return
        self.assertGreater(got[1], height)
        try:
            from PIL import Image
        except ImportError:
            return  # python3-pil is missing: the size must do
        image = Image.open(path).convert("RGB")
        key = {image.getpixel((x, y)) for x in range(width)
               for y in range(height, got[1])}
        for colour in (c for c in colours
                       if re.fullmatch(r"#[0-9a-fA-F]{6}", c)):
            rgb = tuple(int(colour.lstrip("#")[k:k + 2], 16)
                        for k in (0, 2, 4))
            self.assertIn(rgb, key, colour)

    def bars_drawn(self, path, rho_bars, src_bars):
        """A PNG of the sensitivity bars holds the bars the page shows
        (those at least 2 px long): runs of rows of the dark (rho) and of
        the light (SRC) colour, the key's swatch one more of each."""
        try:
            from PIL import Image
        except ImportError:
            return  # python3-pil is missing: the PNG's signature must do
        image = Image.open(path).convert("RGB")
        width, height = image.size
        pixels = image.load()

        def rows_of(colour):
            lines = [y for y in range(height)
                     if any(pixels[x, y] == colour for x in range(width))]
            return [y for k, y in enumerate(lines)
                    if k == 0 or lines[k - 1] != y - 1]

        # The key's swatches are a row of each colour as well.
        rho, src = rows_of((0x1f, 0x5f, 0xa8)), rows_of((0x9d, 0xbb, 0xe0))
        self.assertEqual(len(rho), rho_bars + 1, path)
        self.assertEqual(len(src), src_bars + 1, path)

    def labels_hide_no_point(self):
        """No label a chart placed covers a point of a curve it shows."""
        return self.browser.js("""
            const bad = [];
            for (const u of window.ascent.plots) {
              for (const b of u._labels || []) {
                for (let k = 1; k < u.series.length; k++) {
                  if (!u.series[k].show) continue;
                  u.data[0].forEach((x, i) => {
                    const y = u.data[k][i];
                    if (y == null) return;
                    const px = u.valToPos(x, 'x', true);
                    const py = u.valToPos(y, 'y', true);
                    if (px > b.x0 && px < b.x1 && py > b.y0 && py < b.y1)
                      bad.push([u._panel, x, y]);
                  });
                }
              }
            }
            return bad;""")

    def point_at(self, element, x, y):
        """Move the mouse to (x, y) CSS pixels from the element's corner."""
        from selenium.webdriver.common.action_chains import ActionChains
        self.browser.js("arguments[0].scrollIntoView({block: 'center'})",
                        element)
        size = element.size
        ActionChains(self.browser.driver).move_to_element_with_offset(
            element, round(x - size["width"] / 2),
            round(y - size["height"] / 2)).perform()

    def over(self, k):
        return self.browser.js("return window.ascent.plots[arguments[0]].over",
                               k)


class FlightPageTest(PageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        sessions.fall_back_session(cls.tmp)
        tool("plot", "report.txt", "--flight", "1", "-o", "one.html",
             cwd=cls.tmp)
        tool("plot", "report.txt", "--flight", "2", "-o", "fall.html",
             cwd=cls.tmp)
        tool("plot", "report.txt", "--all", "-o", "all.html", cwd=cls.tmp)
        cls.exports = []
        for n in (1, 2):
            export = tool("export", "report.txt", "--flight", n, cwd=cls.tmp)
            rows = list(csv.DictReader(io.StringIO(
                export.stdout.split("\n", 1)[1])))
            # A time the flight steps back over has its last row kept.
            cls.exports.append({float(r["time_s"]): r for r in rows})
        cls.export = cls.exports[0]

    def readout(self, flight):
        cells = self.browser.js("""
            const out = {};
            document.querySelectorAll(
              `#readout tr[data-flight="${arguments[0]}"] td[data-field]`)
              .forEach(td => { out[td.dataset.field] = td.textContent; });
            return out;""", flight)
        return cells

    def x_range(self):
        # The panels over time; the trajectory's x is the downrange.
        return self.browser.js("return window.ascent.plots.filter("
                               "u => u._panel !== 'trajectory').map("
                               "u => [u.scales.x.min, u.scales.x.max])")

    def labels_overlap(self):
        return self.browser.js("""
            const r = [...document.querySelectorAll('#events .event-label')]
              .map(e => e.getBoundingClientRect());
            for (let i = 0; i < r.length; i++)
              for (let j = i + 1; j < r.length; j++)
                if (r[i].left < r[j].right && r[j].left < r[i].right &&
                    r[i].top < r[j].bottom && r[j].top < r[i].bottom)
                  return true;
            return r.length === 0;""")

    def test_cursor_shows_the_exported_values(self):
        self.open(self.tmp / "one.html", "flight.png")
        for t in (56.0, 128.4, 300.0):
            for panel in (0, 3):
                with self.subTest(t=t, panel=panel):
                    over = self.over(panel)
                    x = self.browser.js("return window.ascent.plots[arguments"
                                        "[1]].valToPos(arguments[0], 'x')",
                                        t, panel)
                    self.point_at(over, x, 20)
                    cells = self.readout(1)
                    shown = float(cells["t"].split()[0])
                    self.assertAlmostEqual(shown, t, delta=1.0)
                    row = self.export[shown]
                    self.assertEqual(set(cells) - {"t"}, set(FIELDS))
                    for field, text in cells.items():
                        if field == "t":
                            continue
                        column, quantity = FIELDS[field]
                        # The value in its quantity's one format.
                        self.assertEqual(
                            text, quantity.text(float(row[column])), field)

    def test_zoom_on_one_panel_zooms_all_and_double_click_restores(self):
        from selenium.webdriver.common.action_chains import ActionChains
        self.open(self.tmp / "one.html")
        full = self.x_range()
        self.assertEqual(len(set(map(tuple, full))), 1)
        over = self.over(3)
        to_px = "return window.ascent.plots[3].valToPos(arguments[0], 'x')"
        x0, x1 = (self.browser.js(to_px, t) for t in (40.0, 140.0))
        self.browser.js("arguments[0].scrollIntoView({block: 'center'})",
                        over)
        size = over.size
        chain = ActionChains(self.browser.driver)
        chain.move_to_element_with_offset(over, round(x0 - size["width"] / 2),
                                          0)
        chain.click_and_hold().move_by_offset(round(x1 - x0), 0).release()
        chain.perform()
        zoomed = self.x_range()
        self.assertEqual(len(set(map(tuple, zoomed))), 1, zoomed)
        lo, hi = zoomed[0]
        self.assertAlmostEqual(lo, 40.0, delta=2.5)
        self.assertAlmostEqual(hi, 140.0, delta=2.5)
        # Every panel is tall enough to read, its ticks following the zoom.
        for height, ticks in self.browser.js("""
                return window.ascent.plots.map(u => [
                  u.bbox.height / devicePixelRatio,
                  u.axes[1]._splits.filter(v => v != null).length]);"""):
            self.assertGreaterEqual(height, 150)
            self.assertGreaterEqual(ticks, 3)
        self.assertFalse(self.labels_overlap())
        ActionChains(self.browser.driver).double_click(self.over(0)).perform()
        self.assertEqual(self.x_range(), full)
        self.assertFalse(self.labels_overlap())

    def test_trajectory_is_drawn_with_its_events_and_labels_hide_no_curve(
            self):
        for name in ("one", "fall"):
            with self.subTest(page=name):
                self.open(self.tmp / f"{name}.html", f"{name}-all.png")
                flight = self.browser.js(
                    "return JSON.parse(document.getElementById("
                    "'ascent-data').textContent).flights[0]")
                data, ink, labels = self.browser.js("""
                    const u = window.ascent.trajectory;
                    const k = Math.floor(u.data[0].length / 2);
                    const x = Math.round(u.valToPos(u.data[0][k], 'x', true));
                    const y = Math.round(u.valToPos(u.data[1][k], 'y', true));
                    const px = u.ctx.getImageData(x - 1, y - 1, 3, 3).data;
                    let ink = 0;
                    for (let i = 0; i < px.length; i += 4)
                      if (px[i + 1] > px[i] + 40) ink++;  // the green curve
                    return [[u.data[0], u.data[1]], ink, u._labels.length];
                    """)
                self.assertEqual(data, [flight["series"]["r0"],
                                        flight["series"]["h0"]])
                self.assertGreater(ink, 0)
                self.assertGreater(labels, 2)
                self.assertEqual(self.labels_hide_no_point(), [])

    def test_differences_against_the_chosen_reference(self):
        from selenium.webdriver.support.ui import Select
        self.open(self.tmp / "all.html", "differences.png")
        fields = [m["field"] for m in self.browser.js(
            "return JSON.parse(document.getElementById('ascent-data')"
            ".textContent).differences")]
        self.assertEqual(fields, ["h0", "vi", "beta"])
        Select(self.browser.driver.find_element(
            "css selector", "#reference")).select_by_index(1)
        self.assertEqual(self.browser.js("return window.ascent.reference"), 1)
        charts = self.browser.js("return window.ascent.differences.map("
                                 "u => u.data)")
        mine, ref = self.exports
        ref_t = sorted(ref)
        for field, (t, first, second) in zip(fields, charts):
            column, quantity = FIELDS[field]
            with self.subTest(field=field):
                # The reference against itself is nothing.
                self.assertEqual({v for v in second if v is not None}, {0})
                for k in (40, 200, 400):
                    at = next(i for i, x in enumerate(t)
                              if x >= ref_t[k] + 0.5 and first[i] is not None)
                    lo = max(x for x in ref_t if x <= t[at])
                    hi = min(x for x in ref_t if x >= t[at])
                    a, b = (float(ref[x][column]) for x in (lo, hi))
                    expected = (a if hi == lo else
                                a + (b - a) * (t[at] - lo) / (hi - lo))
                    self.assertAlmostEqual(
                        first[at], (float(mine[t[at]][column]) - expected)
                        * quantity.factor, delta=1e-6)
        self.saves_every_chart_as_png()

    def test_every_chart_saves_as_png(self):
        for name in ("one", "fall"):
            with self.subTest(page=name):
                self.open(self.tmp / f"{name}.html")
                self.saves_every_chart_as_png()

    def test_flight_pages_fit_a_phone(self):
        for name in ("one", "fall", "all"):
            with self.subTest(page=name):
                with self.fits_phone(self.tmp / f"{name}.html",
                                     f"{name}-phone.png"):
                    # The readout wraps: its cells stay on the screen.
                    right = self.browser.js("""
                        return Math.max(...[...document.querySelectorAll(
                          '#readout td')].map(td =>
                            td.getBoundingClientRect().right));""")
                    self.assertLessEqual(right, PHONE)

    def test_overlay_names_the_stop_and_toggles_flights(self):
        self.open(self.tmp / "all.html", "overlay.png")
        text = self.browser.js("return document.body.innerText")
        self.assertRegex(text, r"stopped at \d+\.\d\d s, altitude -?\d+\.\d{3} "
                               r"km, run-time error 207")
        self.browser.driver.find_element(
            "css selector", '#flights [data-flight="1"]').click()
        shown = self.browser.js("""
            return window.ascent.plots.map(u => u.series.slice(1).map(
              s => [s._flight, s.show]));""")
        for panel in shown:
            self.assertEqual({f for f, show in panel if show}, {1})
            self.assertEqual({f for f, show in panel if not show}, {0})
        hidden = self.browser.js("return document.querySelector("
                                 "'#readout tr[data-flight=\"1\"]').hidden")
        self.assertTrue(hidden)


class CampaignPageTest(PageCase):
    def hover_shows_row(self, element, x, y, expected, shot=None):
        self.point_at(element, x, y)
        if shot and os.environ.get("ASCENT_SCREENSHOTS"):
            self.browser.driver.save_screenshot(
                os.path.join(os.environ["ASCENT_SCREENSHOTS"], shot))
        got = self.browser.js("""
            const t = document.getElementById('tooltip');
            if (t.hidden) return null;
            return [...t.querySelectorAll('td')].map(td => td.textContent);""")
        self.assertEqual(got, expected)

    def test_monte_carlo_point_shows_its_row(self):
        tool("campaign", "monte-carlo", 40, "--turn-time", 6, "--maxa",
             19.7111, "--seed", 3, "--maxa-sigma", 4, "--program", EXE,
             "--profile", SHIPPED, "--csv", "mc.csv", "--html", "mc.html",
             cwd=self.tmp)
        rows = read_csv(self.tmp / "mc.csv")[1:]
        self.open(self.tmp / "mc.html", "campaign.png")
        valid = sum(1 for r in rows if r[12] == "1")
        subtitle = self.browser.js("return document.getElementById("
                                   "'subtitle').textContent")
        self.assertIn(f"valid orbit (perigee at least 120 km): {valid} of "
                      f"40 ", subtitle)
        # The histograms, the scatter and perigee against maxa, the one
        # input dispersed.
        self.assertEqual(len(self.browser.js("return window.ascent.plots")),
                         5)
        text = self.browser.js("return document.body.innerText")
        stopped = sum(1 for r in rows if r[14] != "0")
        if stopped:
            self.assertIn(f"{stopped} flight", text)
        # The flight without dispersion is flown for the page, beside them.
        nominal = self.browser.js("return JSON.parse(document.getElementById("
                                  "'ascent-data').textContent).nominal")
        self.assertEqual(len(nominal), 2)
        over = self.browser.js("return window.ascent.scatter.plot.over")
        for k in (0, -1):
            with self.subTest(point=k):
                i, x, y = self.browser.js("""
                    const {plot, points} = window.ascent.scatter;
                    const p = points.at(arguments[0]);
                    return [p[0], plot.valToPos(p[1], 'x'),
                            plot.valToPos(p[2], 'y')];""", k)
                row = rows[i]
                orbit = [f"{float(row[5]):.1f}, {float(row[6]):.1f} km",
                         f"{float(row[8]):.0f} kg"] if row[14] == "0" else \
                    [f"run-time error {row[14]} at {float(row[15]):.3f} s"]
                self.hover_shows_row(
                    over, x, y, ["valid orbit" if row[12] == "1" else
                                 "no valid orbit", f"{float(row[4]):.4f} deg",
                                 *orbit, f"{float(row[10]) / 1000:.2f} kPa"],
                    f"hover{k}.png")
                # The box leaves most of the scatter in view.
                tip, chart = self.browser.js("""
                    return [document.getElementById('tooltip')
                              .getBoundingClientRect().height,
                            window.ascent.scatter.plot.over
                              .getBoundingClientRect().height];""")
                self.assertLess(tip, chart / 3)
        self.saves_every_chart_as_png()
        with self.fits_phone(self.tmp / "mc.html", "campaign-phone.png"):
            pass

    def test_a_dispersed_vehicle_page_names_its_sigmas_and_what_drives(self):
        tool("campaign", "monte-carlo", 60, "--turn-time", 6, "--maxa",
             19.7113, "--seed", 3, "--thrust-sigma", 0.5, "--disperse",
             "core_mass_kg=0.5", "--disperse", "air_density_scale=5",
             "--profile", SHIPPED, "--csv", "d.csv", "--html", "d.html",
             cwd=self.tmp)
        self.open(self.tmp / "d.html", "disperse.png")
        subtitle = self.browser.js("return document.getElementById("
                                   "'subtitle').textContent")
        self.assertIn("dispersed, 1 sigma: thrust 0.5 %, core_mass_kg 0.5 %, "
                      "air_density_scale 5 %;", subtitle)
        _, table = read_csv(self.tmp / "d.sensitivity.csv")[0], \
            read_csv(self.tmp / "d.sensitivity.csv")[1:]
        # A bar chart per output, its inputs in the table's order, each
        # bar as long as its value.
        bars = self.browser.js("""
            return [...document.querySelectorAll('#sensitivity .bars')].map(
              b => [b.dataset.output, [...b.querySelectorAll('.bar-row')].map(
                r => [r.dataset.input, ...[...r.querySelectorAll('.bar-track')]
                  .map(t => { const bar = t.querySelector('.bar');
                              return bar ? bar.getBoundingClientRect().width
                                         / t.getBoundingClientRect().width
                                         : null; })])]);""")
        self.assertEqual([b[0] for b in bars], ["perigee_km", "apogee_km",
                                                "sc_m_kg", "valid_orbit"])
        got = [(o, r[0]) for o, rows_ in bars for r in rows_]
        self.assertEqual(got, [(r[0], r[2]) for r in table])
        for (o, rows_), expect in zip(bars, [table[k:k + 3]
                                             for k in range(0, 12, 3)]):
            for r, e in zip(rows_, expect):
                for share, value in zip(r[1:], e[3:5]):
                    if value == "":
                        self.assertIsNone(share)
                    else:
                        self.assertAlmostEqual(share, abs(float(value)) / 2,
                                               delta=0.01)
        scatters = self.browser.js("return window.ascent.inputScatters"
                                   ".map(s => s.column)")
        self.assertEqual(scatters, ["thrust_factor", "core_mass_kg_factor",
                                    "air_density_scale_factor"])
        with self.fits_phone(self.tmp / "d.html", "disperse-phone.png"):
            pass

    def test_grid_map_cell_shows_its_flight_in_named_values(self):
        tool("campaign", "grid", "--turn-times", 5, 7, 1, "--maxa", 10, 30,
             10, "--program", EXE, "--profile", SHIPPED, "--csv", "g.csv",
             "--html", "g.html", cwd=self.tmp)
        rows = read_csv(self.tmp / "g.csv")[1:]
        self.open(self.tmp / "g.html", "grid.png")
        # A colour bar keys the map in km, the valid floor marked on it.
        text, at = self.browser.js("""
            const strip = document.querySelector('.colour-bar-strip')
              .getBoundingClientRect();
            const floor = document.querySelector('.colour-bar-mark.floor');
            const mark = floor.getBoundingClientRect();
            return [floor.textContent,
                    (mark.left + mark.width / 2 - strip.left) / strip.width];
            """)
        self.assertEqual(text, "120 km floor")
        self.assertAlmostEqual(at, 120 / 200, delta=0.01)
        cells = self.browser.driver.find_elements("css selector",
                                                  "#map td[data-row]")
        self.assertEqual(len(cells), 9)
        for cell in (cells[0], cells[-1]):
            i = int(cell.get_attribute("data-row"))
            row = rows[i]
            with self.subTest(flight=row[0]):
                expect = (f"E{row[14]}" if row[14] != "0"
                          else f"{float(row[5]):.1f}")
                self.assertEqual(cell.text, expect)
                # Named values with units, as the Monte Carlo's points
                # have them: the grid's two inputs, then what it gave.
                orbit = [f"{float(row[5]):.1f}, {float(row[6]):.1f} km",
                         f"{float(row[8]):.0f} kg"] if row[14] == "0" else \
                    [f"run-time error {row[14]} at {float(row[15]):.3f} s"]
                self.hover_shows_row(
                    cell, cell.size["width"] / 2, cell.size["height"] / 2,
                    ["valid orbit" if row[12] == "1" else "no valid orbit",
                     f"{float(row[3]):.3f} s", f"{float(row[4]):.4f} deg",
                     *orbit, f"{float(row[10]) / 1000:.2f} kPa"])
        self.saves_every_chart_as_png()
        with self.fits_phone(self.tmp / "g.html", "grid-phone.png"):
            pass


class SweepPageTest(PageCase):
    def test_turn_time_shows_its_converged_flight(self):
        tool("tune", "--sweep", 7, 9, 1, "--program", EXE, "--profile",
             SHIPPED, "--csv", "s.csv", "--html", "s.html", cwd=self.tmp)
        rows = read_csv(self.tmp / "s.csv")[1:]
        self.open(self.tmp / "s.html", "sweep.png")
        entries = self.browser.js("return JSON.parse(document.getElementById("
                                  "'ascent-data').textContent).entries")
        self.assertEqual([e["converged"] for e in entries],
                         [True, True, False])
        over = self.over(0)
        for k, e in enumerate(entries):
            with self.subTest(turn_time=e["turn_time"]):
                x = self.browser.js("return window.ascent.plots[0].valToPos("
                                    "arguments[0], 'x')", e["turn_time"])
                self.point_at(over, x, 30)
                got = self.browser.js(
                    "return [...document.querySelectorAll('#readout td')]"
                    ".map(td => td.textContent)")
                mine = [r for r in rows if float(r[0]) == e["turn_time"]]
                if e["converged"]:
                    # The converged flight is the turn time's last.
                    self.assertEqual(got, mine[-1])
                    continue
                # Without a valid orbit: the flights closest to 200 km
                # with a valid perigee and without, as tune names them.
                closest = []
                for valid in ("1", "0"):
                    found = [r for r in mine if r[5] and r[10] == valid]
                    if found:
                        closest += min(found, key=lambda r:
                                       abs(float(r[5]) - 200))
                self.assertTrue(closest)
                self.assertEqual(got, closest)
                text = self.browser.js("return document.getElementById("
                                       "'readout').innerText")
                self.assertIn("no valid orbit at 200 km", text)
        # The heaviest valid spacecraft is named and ringed.
        finals = [[r for r in rows if float(r[0]) == e["turn_time"]][-1]
                  for e in entries if e["converged"]]
        best_row = max(finals, key=lambda r: float(r[6]))
        heaviest = self.browser.js("return document.getElementById("
                                   "'heaviest').textContent")
        self.assertIn(f"SC_M {float(best_row[6]) / 1000:.3f} t at turn time "
                      f"{float(best_row[0]):g} s", heaviest)
        self.assertEqual(self.labels_hide_no_point(), [])
        self.saves_every_chart_as_png()
        with self.fits_phone(self.tmp / "s.html", "sweep-phone.png"):
            pass


def main():
    why = browser.missing()
    if why is not None:
        print(f"SKIPPED: the page tests need a browser: {why}")
        return SKIPPED
    if not os.path.isfile(EXE):
        print(f"SKIPPED: no program {EXE}")
        return SKIPPED
    result = unittest.main(exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
