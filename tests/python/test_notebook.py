#!/usr/bin/env python3
"""A flight in a notebook (ascent.notebook): its HTML holds what the report
prints and a chart drawn from its telemetry, and nothing that would fetch
or run anything; its stop reads as one line; its panels are drawn with
matplotlib where it is installed, and a clear message says where to get
it where it is not."""

import base64
import html
import html.parser
import importlib
import importlib.util
import re
import sys
import tempfile
import types
import unittest
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
importlib.import_module("program")  # the module under test on the path

import ascent  # noqa: E402
from ascent import formats, notebook  # noqa: E402

COMPLETED = ascent.fly(6, 20)
STOPPED = ascent.fly(6, 5)  # falls back: run-time error 207


class Tags(html.parser.HTMLParser):
    """The elements of a fragment, checked to be closed in order."""

    def __init__(self, text):
        super().__init__()
        self.open, self.seen, self.polylines, self.images = [], [], [], []
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        self.open.append(tag)
        self.seen.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.seen.append(tag)
        if tag == "polyline":
            self.polylines.append(dict(attrs)["points"])
        if tag == "img":
            self.images.append(dict(attrs))

    def handle_endtag(self, tag):
        assert self.open and self.open[-1] == tag, f"</{tag}> closes {self.open}"
        self.open.pop()


def no_matplotlib():
    """As in an interpreter without matplotlib: the chart is inline SVG."""
    return mock.patch.dict(sys.modules, {"matplotlib": None})


def png_size(src):
    """Width and height of a data: URI's PNG."""
    prefix = "data:image/png;base64,"
    assert src.startswith(prefix), src[:40]
    data = base64.b64decode(src[len(prefix):], validate=True)
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def text_of(fragment):
    return re.sub(r"<[^>]*>", " ", fragment)


class FlightHtml(unittest.TestCase):
    def assert_self_contained(self, page):
        tags = Tags(page)
        self.assertEqual(tags.open, [])
        # The chart's PNG, whose base64 may spell anything, apart.
        self.assertNotIn("http", re.sub(r'"data:image/png;base64,[^"]*"', "", page))
        self.assertNotIn("<script", page.lower())
        self.assertNotIn("<link", page.lower())
        self.assertNotIn("\r", page)
        return tags

    def test_a_completed_flight_as_the_report_prints_it_with_its_chart(self):
        with no_matplotlib():
            page = notebook.flight_html(COMPLETED)
        tags = self.assert_self_contained(page)
        p = COMPLETED.printed
        report = COMPLETED.report.decode("latin-1")
        # Each value is the report's, in the format of the flight page and
        # picture.
        q, t = float(p["max_q_pa"]), float(p["t_max_q_s"])
        for shown, printed in [
            (f"{p['perigee_km']} km", f"Perigee = {p['perigee_km']} km"),
            (f"{p['apogee_km']} km", f"Apogee = {p['apogee_km']} km"),
            (f"{p['average_km']} ± {p['spread_km']} km", f"Average Altitude = {p['average_km']}±{p['spread_km']} km"),
            (f"{int(p['sc_m_kg']) / 1000:.3f} t", f"SC_M = {p['sc_m_kg']};"),
            (f"{q / 1000:.2f} kPa at {t:.2f} s", f"pressure = {p['max_q_pa']} Pa at {p['t_max_q_s']} s"),
        ]:
            with self.subTest(shown=shown):
                self.assertIn(printed, re.sub(r"(SC_M) +=  +", r"\1 = ", report))
                self.assertIn(shown, text_of(page))
        # One format per quantity: the flight page's own texts.
        self.assertIn(formats.max_q(q, t)[len("max q "):], text_of(page))
        self.assertIn("completed", text_of(page))
        self.assertIn("svg", tags.seen)
        # Two curves, altitude and speed, each thinned to what a panel
        # shows and running forward in time: the lines a step back
        # replaced are not drawn over again.
        self.assertEqual(len(tags.polylines), 2)
        for points in tags.polylines:
            xs = [float(point.split(",")[0]) for point in points.split()]
            self.assertTrue(2 <= len(xs) <= notebook.MAX_POINTS)
            self.assertEqual(xs, sorted(xs))
        self.assertTrue(any(COMPLETED.telemetry["replaced"]))

    @unittest.skipIf(importlib.util.find_spec("matplotlib") is None,
                     "no matplotlib in this interpreter (Debian's "
                     "python3-matplotlib is /usr/bin/python3's)")
    def test_with_matplotlib_the_chart_is_a_png(self):
        # Jupyter strips inline SVG from the output of a notebook it does
        # not trust (one run by nbclient elsewhere); an image it keeps.
        page = notebook.flight_html(COMPLETED)
        tags = self.assert_self_contained(page)
        self.assertNotIn("svg", tags.seen)
        [image] = tags.images
        self.assertEqual(png_size(image["src"]),
                         (2 * notebook.PANEL_WIDTH, notebook.PANEL_HEIGHT))
        self.assertIn("altitude", image["alt"])
        for flight in (STOPPED, ascent.fly(0.5, 20)):
            self.assertNotIn("<img", notebook.flight_html(flight))

    def test_a_stopped_flight_says_where_and_draws_no_chart(self):
        page = notebook.flight_html(STOPPED)
        tags = self.assert_self_contained(page)
        stop = STOPPED.stop
        shown = text_of(page)
        self.assertIn(f"stopped: Runtime error {stop.code} at $", shown)
        # Where it stopped, in the formats of the flight page.
        self.assertIn(f"after the line at {float(stop.time_text):.2f} s, "
                      f"altitude {float(stop.altitude_text) / 1000:.3f} km", shown)
        self.assertIn(f"{float(STOPPED.printed_maxima['max_q_pa']) / 1000:.2f} kPa", shown)
        self.assertNotIn("svg", tags.seen)

    def test_a_flight_that_never_flew_shows_its_outcome_only(self):
        for turn_time, outcome in ((0.5, "refused"), (-1, "ended")):
            with self.subTest(outcome=outcome):
                page = notebook.flight_html(ascent.fly(turn_time, 20))
                tags = self.assert_self_contained(page)
                self.assertIn(outcome, text_of(page))
                self.assertNotIn("svg", tags.seen)
                self.assertNotIn("Perigee", page)

    def test_any_object_with_a_flights_attributes_is_drawn_alike(self):
        # Plain lists for columns, no `replaced` column, no turn time:
        # the chart is drawn from the rows as they are.
        rows = [i for i, r in enumerate(COMPLETED.telemetry["replaced"]) if not r]
        columns = {name: [COMPLETED.telemetry[name][i] for i in rows]
                   for name in ascent.TELEMETRY_COLUMNS if name != "replaced"}
        like = types.SimpleNamespace(outcome="completed", printed=dict(COMPLETED.printed),
                                     printed_maxima=dict(COMPLETED.printed_maxima), stop=None, telemetry=columns)
        with no_matplotlib():
            mine = Tags(notebook.flight_html(like))
            theirs = Tags(notebook.flight_html(COMPLETED))
        self.assertEqual(mine.polylines, theirs.polylines)
        self.assertEqual(text_of(notebook.flight_html(like)).split("Outcome")[1],
                         text_of(notebook.flight_html(COMPLETED)).split("Outcome")[1])


class Hooks(unittest.TestCase):
    """A notebook shows the engine's objects without an import: each class
    draws itself with the module's functions."""

    def test_flights_stops_and_tables_draw_themselves(self):
        self.assertEqual(COMPLETED._repr_html_(), notebook.flight_html(COMPLETED))
        self.assertEqual(STOPPED._repr_html_(), notebook.flight_html(STOPPED))
        self.assertEqual(STOPPED.stop.text, notebook.stop_text(STOPPED.stop))
        self.assertEqual(STOPPED.stop._repr_html_(), html.escape(notebook.stop_text(STOPPED.stop)))
        table = ascent.fly_many([(6, 20)])
        self.assertEqual(table._repr_html_(), notebook.table_html(table))


class TableHtml(unittest.TestCase):
    def test_a_batch_as_the_report_prints_it_with_each_outcome(self):
        table = ascent.fly_many([(6, 20), (6, 5), (0.5, 20), (-1, 20)])
        page = table._repr_html_()
        FlightHtml.assert_self_contained(self, page)
        rows = re.findall(r"<tr>(.*?)</tr>", page)
        cells = [re.findall(r"<t[dh][^>]*>(.*?)</t[dh]>", r) for r in rows]
        self.assertEqual(cells[0][:3], ["turn time (s)", "maxa (°)", "outcome"])
        p = COMPLETED.printed
        self.assertEqual(cells[0][-2:], ["SC_M (t)", "max q (kPa)"])
        self.assertEqual(cells[1], ["6", "20", "completed", p["perigee_km"], p["apogee_km"], p["average_km"],
                                    f"{int(p['sc_m_kg']) / 1000:.3f}", f"{float(p['max_q_pa']) / 1000:.2f}"])
        self.assertEqual([c[2] for c in cells[2:]], ["stopped (207)", "refused", "ended"])
        self.assertIn("4 flights, 1 completed", text_of(page))

    def test_a_large_batch_shows_its_first_and_last_rows(self):
        n = notebook.TABLE_ROWS + 7
        table = ascent.fly_many([(-1 - k, 20) for k in range(n)])
        page = table._repr_html_()
        times = [int(t) for t in re.findall(r'<tr><td style="text-align: right">(-\d+)</td>', page)]
        half = notebook.TABLE_ROWS // 2
        self.assertEqual(times, [-1 - k for k in range(half)] + [-1 - k for k in range(n - half, n)])
        self.assertIn("… 7 more …", page)


class StopText(unittest.TestCase):
    def test_one_line_decoded(self):
        engine = STOPPED.stop.message
        self.assertIn("\r\n", engine)
        address = re.search(r"\$[0-9A-F]{8}", engine).group(0)
        cases = [
            (STOPPED.stop, f"Runtime error 207 at {address}"),
            (types.SimpleNamespace(code=205, message=b"Runtime error 205 at $0000ABCD\r\n  $0000ABCD\r\n\r\n"),
             "Runtime error 205 at $0000ABCD"),
            # A traceback that says more than the first line is kept.
            (types.SimpleNamespace(code=200, message="Runtime error 200 at $0000ABCD\r\n  $00001234\r\n"),
             "Runtime error 200 at $0000ABCD $00001234"),
            (types.SimpleNamespace(code=106, message=b"\r\n"), "Runtime error 106"),
        ]
        for stop, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(notebook.stop_text(stop), expected)


class PlotFlight(unittest.TestCase):
    def test_without_matplotlib_one_clear_message(self):
        with mock.patch.dict(sys.modules, {"matplotlib": None, "matplotlib.pyplot": None}):
            with self.assertRaises(ModuleNotFoundError) as raised:
                notebook.plot_flight(COMPLETED)
        message = str(raised.exception)
        self.assertIn("python3-matplotlib", message)
        self.assertIn("/usr/bin/python3", message)
        self.assertEqual(raised.exception.name, "matplotlib")

    def test_the_flight_pages_panels_in_a_png(self):
        try:
            import matplotlib
        except ModuleNotFoundError:
            self.skipTest("no matplotlib in this interpreter (Debian's python3-matplotlib is /usr/bin/python3's)")
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot

        with tempfile.TemporaryDirectory() as folder:
            for name, flight in (("completed", COMPLETED), ("stopped", STOPPED)):
                with self.subTest(flight=name):
                    figure = notebook.plot_flight(flight)
                    titles = [ax.get_title() for ax in figure.axes]
                    self.assertEqual(titles, ["Inertial speed (km/s)", "Altitude (km)",
                                              "Thrust acceleration (m/s²)", "Dynamic pressure (kPa)"])
                    altitude = figure.axes[1].lines[0].get_ydata()
                    kept = [a for a, r in zip(flight.telemetry["altitude_m"], flight.telemetry["replaced"]) if not r]
                    self.assertEqual(len(altitude), len(kept))
                    self.assertLess(max(abs(y - a / 1000) for y, a in zip(altitude, kept)), 1e-9)
                    self.assertIn(name, figure._suptitle.get_text())
                    path = Path(folder) / f"{name}.png"
                    figure.savefig(path)
                    pyplot.close(figure)
                    self.assertEqual(path.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
