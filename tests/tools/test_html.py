#!/usr/bin/env python3
"""Tests of the HTML pages that need no browser: the steps a flight is drawn
along, a page that holds everything it needs and cannot be broken out of by
the text it shows, the page's file marker, tools/plot writing a page, and
the heading a campaign's page and picture share.
What a page shows in a browser is tested by pages_browser_test.py."""

import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(os.environ.get("ASCENT_EXE") or SOURCE / "build"
                              / "ascent").resolve().parent / "python"))
from ascent import telemetry_csv as ascent_export  # noqa: E402
from ascent import pages as ascent_html  # noqa: E402
from ascent import report as ascent_report  # noqa: E402
from ascent import outputs  # noqa: E402

sys.path.insert(0, str(SOURCE / "tests" / "tools"))
import sessions  # noqa: E402

FIXTURE = SOURCE / "tests" / "tools" / "fixtures" / "two_flights.txt"


def page_data(html):
    m = re.search(r'<script id="ascent-data" type="application/json">(.*?)'
                  r'</script>', html, re.S)
    return json.loads(m.group(1))


class KeptStepsTest(unittest.TestCase):
    def test_a_step_back_replaces_the_steps_it_goes_back_over(self):
        def rows(*times):
            return [ascent_report.Telemetry(t, *([0] * 9)) for t in times]
        cases = [
            ("increasing", (0, 1, 2), (0, 1, 2)),
            ("homing", (7, 8, 7, 7.1, 7.6, 7.5, 7.59, 8),
             (7, 7.1, 7.5, 7.59, 8)),
            ("same time twice", (1, 2, 2, 3), (1, 2, 3)),
            ("back before the start", (5, 6, 1), (1,)),
        ]
        for name, times, kept in cases:
            with self.subTest(name):
                self.assertEqual([r.t for r in
                                  ascent_html.kept_steps(rows(*times))],
                                 list(kept))


class PageTest(unittest.TestCase):
    def test_page_is_whole_and_its_text_cannot_end_a_script(self):
        title = "</script><script>alert(1)</script> & <b>"
        html = ascent_html.page_html("flight", title,
                                     {"kind": "flight", "title": title})
        # Our four script elements (data, chart library, the shared script
        # and the flight page's) and nothing the data could open or end.
        self.assertEqual(html.count("</script>"), 4)
        self.assertEqual(html.count("<script"), 4)
        self.assertEqual(page_data(html)["title"], title)
        self.assertIn("<title>&lt;/script&gt;&lt;script&gt;", html)
        # No request can leave the page, and nothing refers to a file.
        self.assertIn("default-src 'none'", html)
        self.assertIsNone(re.search(r'<(script|link|img)[^>]*(src|href)=',
                                    html))
        self.assertTrue(html.startswith("<!DOCTYPE html>"))

    def test_marker_keeps_the_doctype_first_and_makes_the_page_ours(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "p.html")
            ascent_html.write_page(path, "flight", "t", {"kind": "flight"},
                                   "plot")
            with open(path, "rb") as f:
                data = f.read()
            self.assertTrue(data.startswith(b"<!DOCTYPE html>\n<!-- ascent-"))
            self.assertTrue(outputs.is_ours(path))
            mine = os.path.join(tmp, "mine.html")
            with open(mine, "w") as f:
                f.write("<!DOCTYPE html><!-- made by me -->")
            self.assertFalse(outputs.is_ours(mine))


class PlotPageTest(unittest.TestCase):
    """tools/plot writes a page from the report alone: no plot files, no
    gnuplot."""

    def plot(self, folder, *args, env=None):
        return subprocess.run([sys.executable, str(SOURCE / "tools" / "plot"),
                               *args], cwd=folder, env=env,
                              capture_output=True, text=True, timeout=120)

    def test_page_of_the_fixture_without_plot_files_or_gnuplot(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(FIXTURE, os.path.join(tmp, "report.txt"))
            run = self.plot(tmp, "report.txt", "--all", "-o", "f.html",
                            env=dict(os.environ, PATH=tmp))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, "Page written to "
                             f"{os.path.join(tmp, 'f.html')}\n")
            with open(os.path.join(tmp, "f.html"), encoding="utf-8") as f:
                data = page_data(f.read())
            one, two = data["flights"]
            # Drawn along increasing time, the steps back left out.
            for f in (one, two):
                self.assertEqual(f["t"], sorted(set(f["t"])))
            self.assertTrue(one["complete"])
            self.assertFalse(two["complete"])
            self.assertIn("stopped at 130.00 s", two["outcome"])
            self.assertEqual([e[0] for e in one["events"]][:3],
                             ["Lift-off", "Pitch over", "End turn"])

    def test_verdict_heads_the_outcome(self):
        one, two = ascent_report.read_report(str(FIXTURE))[:2]
        s = one.summary
        orbit = f"{s.perigee:.1f} × {s.apogee:.1f} km, "
        floor = s.perigee + 0.05
        cases = [
            ("valid", one, s.perigee, f"valid orbit: {orbit}"),
            ("perigee just below the floor", one, floor,
             f"no valid orbit (perigee below {floor:g} km): {orbit}"),
            ("stopped", two, 120.0, "stopped at 130.00 s"),
        ]
        for name, flight, floor, head in cases:
            with self.subTest(name):
                text = ascent_html.outcome_text(flight, floor)
                self.assertTrue(text.startswith(head), text)
                self.assertEqual("max q" in text, flight.complete)
        top = max(ascent_html.kept_steps(one.telemetry), key=lambda r: r.Pq)
        self.assertTrue(ascent_html.outcome_text(one).endswith(
            f"max q {top.Pq / 1000:.2f} kPa"))

    def test_user_page_is_not_replaced(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(FIXTURE, os.path.join(tmp, "report.txt"))
            mine = os.path.join(tmp, "mine.html")
            with open(mine, "w") as f:
                f.write("<p>mine</p>")
            for out, phrase in (("mine.html", "not written by an ascent"),
                                ("f.htm", "must end in")):
                with self.subTest(out):
                    run = self.plot(tmp, "report.txt", "-o", out)
                    self.assertEqual(run.returncode, 2)
                    self.assertEqual(len(run.stderr.splitlines()), 1)
                    self.assertIn(phrase, run.stderr)
            with open(mine) as f:
                self.assertEqual(f.read(), "<p>mine</p>")

    @unittest.skipUnless(os.path.isfile(sessions.EXE), "program not built")
    def test_a_fall_back_shows_its_impact_and_keeps_max_q_to_the_climb(self):
        with tempfile.TemporaryDirectory() as tmp:
            sessions.fall_back_session(tmp)
            run = self.plot(tmp, "report.txt", "--all", "-o", "f.html")
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(tmp, "f.html"), encoding="utf-8") as f:
                orbit, fall = page_data(f.read())["flights"]
        self.assertIsNone(orbit["fallback_q"])
        self.assertNotIn("Ground impact", [e[0] for e in orbit["events"]])
        h = fall["series"]["h0"]
        apex = h.index(max(h))
        impact = fall["t"][next(k for k in range(apex, len(h))
                                if h[k] <= 0)]
        events = dict(fall["events"])
        self.assertEqual(events["Ground impact"], impact)
        self.assertEqual(events["Stopped"], fall["t"][-1])
        self.assertTrue(all(t <= impact for label, t in fall["events"]
                            if label != "Stopped"), fall["events"])
        # The climb's max q is tens of kPa; the fall reaches megapascals
        # and is named apart.
        self.assertLess(fall["maxq"][1], 100)
        self.assertLess(fall["maxq"][0], fall["t"][apex])
        self.assertGreater(fall["fallback_q"][1], 1000)
        self.assertEqual(fall["fallback_q"][1], max(fall["series"]["Pq"]))
        labels = [label for label, _ in fall["summary"]]
        self.assertIn("Dynamic pressure falling back, no ascent load",
                      labels)

    @unittest.skipUnless(os.path.isfile(sessions.EXE), "program not built")
    def test_values_of_a_real_flight_are_the_exported_ones(self):
        with tempfile.TemporaryDirectory() as tmp:
            sessions.fall_back_session(tmp)
            run = self.plot(tmp, "report.txt", "--flight", "1", "-o",
                            "f.html")
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(tmp, "f.html"), encoding="utf-8") as f:
                [flight] = page_data(f.read())["flights"]
            export = subprocess.run(
                [sys.executable, str(SOURCE / "tools" / "export"),
                 "report.txt", "--flight", "1"], cwd=tmp, capture_output=True,
                text=True, timeout=120)
            rows = list(csv.DictReader(io.StringIO(
                export.stdout.split("\n", 1)[1])))
            last = {float(r["time_s"]): r for r in rows}
            # Only the steps that a later step went back over are left out.
            self.assertLessEqual(set(flight["t"]), set(last))
            times = [float(r["time_s"]) for r in rows]
            left_out = {t for k, t in enumerate(times)
                        if any(u <= t for u in times[k + 1:])}
            self.assertEqual(set(last) - set(flight["t"]),
                             left_out - set(flight["t"]))
            series = [(f, quantity) for _, _, quantity, members
                      in ascent_html.FLIGHT_PANELS for f, _ in members]
            field, _, quantity = ascent_html.DOWNRANGE
            for field, quantity in series + [(field, quantity)]:
                column = next(c for c, f in ascent_export.COLUMNS
                              if f == field)
                with self.subTest(field):
                    for k, t in enumerate(flight["t"]):
                        self.assertAlmostEqual(
                            flight["series"][field][k] / quantity.factor,
                            float(last[t][column]), places=6)


class Changed:
    """A vehicle with two fields changed, as ascent.Vehicle names them."""
    @staticmethod
    def changes():
        return {"core_mass_kg": 1072288.0, "main_exhaust_velocity_m_s": 4600.5}


class CampaignHeadingTest(unittest.TestCase):
    """Two campaigns that differ only in what they disperse must not look
    the same: the heading names each dispersion and the share of valid
    orbits, on the page and in the picture alike."""

    @staticmethod
    def outcomes(perigees):
        from ascent.campaign.flying import Outcome
        from ascent.campaign.sampling import FlightPlan
        return [Outcome(FlightPlan(k + 1, 1.0, 1.0, 6.0, 19.7), valid=p >= 120,
                        complete=True, perigee=p, apogee=200.0,
                        sc_m=1000.0)
                for k, p in enumerate(perigees)]

    def test_heading_names_the_sigmas_and_the_valid_share(self):
        from ascent.campaign.run import Settings
        from ascent.pictures import campaign as pictures
        three = self.outcomes([150.0, 110.0, 130.0])
        mc = dict(command="monte-carlo", profile="s1.dat", flights=3,
                  turn_time=6.0, maxa=19.7, seed=7)
        cases = [
            ("two sigmas", Settings(**mc, thrust_sigma=2.0, maxa_sigma=0.5),
             "dispersed, 1 sigma: thrust 2 %, maxa 0.5 deg; "),
            ("every sigma", Settings(**mc, thrust_sigma=1.5,
                                     burn_rate_sigma=3.0,
                                     turn_time_sigma=0.25, maxa_sigma=4.0),
             "dispersed, 1 sigma: thrust 1.5 %, burn rate 3 %, "
             "turn time 0.25 s, maxa 4 deg; "),
            ("fields", Settings(**mc, thrust_sigma=2.0,
                                disperse={"core_mass_kg": 0.5,
                                          "air_density_scale": 5.0}),
             "dispersed, 1 sigma: thrust 2 %, core_mass_kg 0.5 %, "
             "air_density_scale 5 %; "),
            ("changed vehicle", Settings(**mc, vehicle_record=Changed(),
                                         disperse={"core_mass_kg": 0.5}),
             "vehicle changed: core_mass_kg 1072288, main_exhaust_velocity"
             "_m_s 4600.5; dispersed, 1 sigma: core_mass_kg 0.5 %; "),
            ("none", Settings(**mc), "no dispersion; "),
            ("grid", Settings(command="grid", profile="s1.dat"), ""),
            ("no settings", None, ""),
        ]
        valid = "valid orbit (perigee at least 120 km): 2 of 3 (66.7 %)"
        with tempfile.TemporaryDirectory() as tmp:
            for name, settings, dispersed in cases:
                with self.subTest(name):
                    path = os.path.join(tmp, f"{name}.html")
                    pictures.write_page(path, "Monte Carlo: 3 flights", three,
                                        ["summary"], 120.0,
                                        settings=settings)
                    with open(path, encoding="utf-8") as f:
                        html = f.read()
                    data = page_data(html)
                    self.assertEqual(data["title"], "Monte Carlo: 3 flights")
                    self.assertEqual(data["subtitle"], dispersed + valid)
                    self.assertIn(f"<title>Monte Carlo: 3 flights — "
                                  f"{dispersed}{valid}</title>", html)
                    script = pictures.png_script(three, "c.png", "png",
                                                 "Monte Carlo: 3 flights",
                                                 120.0, settings=settings)
                    self.assertIn('title "Monte Carlo: 3 flights\\n'
                                  f'{dispersed}{valid}"', script)


if __name__ == "__main__":
    unittest.main()
