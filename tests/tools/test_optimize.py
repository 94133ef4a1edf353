"""Tests of tools/optimize and ascent.optimize, against the built program.

They need SciPy, which is Debian's python3-scipy and only Debian's
/usr/bin/python3 sees (ctest runs them under it); under another
interpreter they are skipped and say so.  The answers are checked against
what the program itself flies for them and against `tune --sweep`, flown
in the same run, so no figure of the shipped profile is written here.
"""

import importlib
import csv
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE_DIR = Path(os.environ.get("ASCENT_SOURCE_DIR")
                  or Path(__file__).resolve().parents[2])
EXE = Path(os.environ.get("ASCENT_EXE")
           or SOURCE_DIR / "build" / "ascent").resolve()
OPTIMIZE = SOURCE_DIR / "tools" / "optimize"
TUNE = SOURCE_DIR / "tools" / "tune"
SHIPPED = SOURCE_DIR / "data" / "s1.dat"
sys.path.insert(0, str(EXE.resolve().parent / "python"))
from ascent import optimize as opt  # noqa: E402
from ascent.optimize import record, robust  # noqa: E402

try:
    importlib.import_module("scipy.optimize")
    SCIPY = None
except ImportError:
    SCIPY = (f"SciPy is missing for {sys.executable}: install python3-scipy "
             f"and run under /usr/bin/python3")

BEST = re.compile(r"Heaviest spacecraft: turn time (\S+) s, maxa (\S+) deg"
                  r"(.*)\n  SC_M = (\d+) kg, perigee (\S+) km, apogee (\S+) "
                  r"km, average (\S+) km")


def run_tool(tool, *args, cwd=None, env=None, timeout=300):
    return subprocess.run([sys.executable, str(tool), *map(str, args)],
                          cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)


def console_flight(turn_time, maxa, folder):
    """(SC_M, perigee, apogee, average) as the console program prints them
    for the answers typed."""
    (Path(folder) / "s1.dat").write_bytes(SHIPPED.read_bytes())
    run = subprocess.run([str(EXE)], cwd=folder, timeout=60,
                         input=f"\n{turn_time}\n{maxa}\n-1\n".encode(),
                         capture_output=True)
    text = run.stdout.decode("latin-1")
    orbit = re.search(r"Perigee = (\S+) km, Apogee = (\S+) km, Average "
                      r"Altitude = (\d+\.\d)", text)
    mass = re.search(r"SC_M +=\s+(\d+);", text)
    assert orbit and mass, text[-2000:]
    return (mass.group(1), orbit.group(1), orbit.group(2), orbit.group(3))


def sweep_best():
    """The heaviest valid row of `tune --sweep 2 9 0.1` and its flights."""
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "sweep.csv"
        run = run_tool(TUNE, "--sweep", 2, 9, 0.1, "--csv", path)
        assert run.returncode in (0, 1), run.stderr
        rows = list(csv.DictReader(path.read_text().splitlines()[1:]))
    heaviest = re.search(r"Heaviest spacecraft: SC_M = (\d+) kg",
                         run.stdout)
    assert heaviest, run.stdout
    return int(heaviest.group(1)), len(rows)


@unittest.skipIf(SCIPY, SCIPY)
class AnswerTest(unittest.TestCase):
    """The answer on the shipped profile: heavier than the sweep's best in
    fewer flights, and the very flight the program flies by hand."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.csv = Path(cls.tmp.name) / "evaluations.csv"
        cls.ran = run_tool(OPTIMIZE, "--csv", cls.csv, "--html",
                           Path(cls.tmp.name) / "search.html")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_heavier_than_the_sweeps_best_in_fewer_flights(self):
        self.assertEqual(self.ran.returncode, 0, self.ran.stderr)
        best = BEST.search(self.ran.stdout)
        flights = re.search(r"and (\d+) flights", self.ran.stdout)
        sweep_mass, sweep_flights = sweep_best()
        self.assertGreaterEqual(int(best.group(4)), sweep_mass)
        self.assertLess(int(flights.group(1)), sweep_flights)

    def test_the_printed_answer_flies_by_hand_to_the_printed_orbit(self):
        best = BEST.search(self.ran.stdout)
        turn_time, maxa = best.group(1), best.group(2)
        self.assertRegex(turn_time, r"^\d+\.\d{4}$")
        self.assertRegex(maxa, r"^\d+\.\d{4}$")
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(console_flight(turn_time, maxa, folder),
                             best.group(4, 5, 6, 7))

    def test_the_readme_shows_what_it_prints(self):
        readme = (SOURCE_DIR / "README.md").read_text("utf-8")
        shown = readme.split("    $ tools/optimize\n    ...\n", 1)[1]
        shown = [line[4:] for line in shown.split("\n\n", 1)[0]
                 .splitlines()]
        printed = self.ran.stdout.splitlines()
        at = printed.index(shown[0])
        untimed = re.compile(r" in \d+\.\d s\.$")
        self.assertEqual([untimed.sub("", line) for line in shown],
                         [untimed.sub("", line)
                          for line in printed[at:at + len(shown)]])

    def test_the_csv_holds_every_evaluation_and_the_history(self):
        lines = self.csv.read_text().splitlines()
        self.assertTrue(lines[0].startswith("# ascent-optimize: --csv"))
        rows = list(csv.DictReader(lines[1:]))
        count = re.search(r"After (\d+) evaluations", self.ran.stdout)
        self.assertEqual(len(rows), int(count.group(1)))
        self.assertEqual([r["evaluation"] for r in rows],
                         [str(i) for i in range(1, len(rows) + 1)])
        history = [float(r["best_sc_m_kg"]) for r in rows
                   if r["best_sc_m_kg"]]
        self.assertEqual(history, sorted(history))
        best = BEST.search(self.ran.stdout)
        self.assertEqual(history[-1], float(best.group(4)))
        for r in rows:
            # Feasible: a converged tune whose perigee keeps the floor.
            feasible = r["converged"] == "1" and \
                float(r["slack_perigee_km"]) >= 0
            self.assertEqual(r["feasible"] == "1", feasible, r)

    def test_the_page_is_offline_and_holds_every_evaluation(self):
        page = (Path(self.tmp.name) / "search.html").read_text("utf-8")
        self.assertIn('data-kind="optimize"', page)
        self.assertNotRegex(page, r"(src|href)=\"https?:")
        count = int(re.search(r"After (\d+) evaluations",
                              self.ran.stdout).group(1))
        self.assertEqual(page.count('"phase":'), count)


@unittest.skipIf(SCIPY, SCIPY)
class ConstraintTest(unittest.TestCase):
    def test_what_holds_the_optimum_is_named(self):
        # (arguments, what the answer names as active, a check of the
        # printed best: turn time, max q)
        cases = (
            (("--max-q-pa", 29500), "the max q limit",
             lambda t, q: 29500 - 150 < q <= 29500),
            (("--turn-time", "4:6"), "the turn-time bound 6 s",
             lambda t, q: t > 5.99),
            # Below 2 s SC_M grows as the perigee falls.
            (("--turn-time", "1:3"), "the perigee floor",
             lambda t, q: 1.5 < t < 2),
            ((), "none, the maximum of SC_M lies inside every limit",
             lambda t, q: 7 < t < 8.5),
        )
        for args, words, check in cases:
            with self.subTest(args=args):
                run = run_tool(OPTIMIZE, *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(f"  Active: {words}\n", run.stdout)
                turn_time = float(BEST.search(run.stdout).group(1))
                max_q = float(re.search(r"max q (\S+) Pa",
                                        run.stdout).group(1))
                self.assertTrue(check(turn_time, max_q), run.stdout)

    def test_an_infeasible_problem_is_one_line_with_the_closest_flight(self):
        run = run_tool(OPTIMIZE, "--max-q-pa", 20000)
        self.assertEqual(run.returncode, 1, run.stderr)
        last = run.stdout.rstrip("\n").split("\n")[-1]
        self.assertRegex(last, r"^No design meets the constraints: the "
                         r"closest is turn time \d+\.\d{4} s, maxa .* "
                         r"misses the max q limit \(by \d+\.\d Pa\)\.$")
        self.assertEqual(run.stderr, "")


@unittest.skipIf(SCIPY, SCIPY)
class ErrorTest(unittest.TestCase):
    def test_errors_are_one_line_and_exit_2_before_any_flight(self):
        with tempfile.TemporaryDirectory() as tmp:
            mine = Path(tmp) / "mine.csv"
            mine.write_text("a user's file\n")
            cases = (
                (("--turn-time", "9:2"), "LO above HI"),
                (("--turn-time", "0.5:2"), "at least 1 s"),
                (("--free", "nope=1:2", "--csv", "new.csv"),
                 "nope: not a field of the vehicle"),
                (("--free", "main_propellant_kg=15000:99999999"),
                 "larger than upper_stack_mass_kg"),
                (("--confidence", "0.9"), "need a dispersion"),
                (("--thrust-sigma", "1"), "needs --confidence P or --trade"),
                (("--ci-width", "0.1"), "--ci-width needs a dispersion"),
                (("--confidence", "0.6", "--disperse", "nope=1"),
                 "--disperse nope: not a field of the vehicle"),
                (("--trade", "--disperse", "core_inert_mass_kg=30"),
                 "--disperse core_inert_mass_kg=30: SIGMA must be"),
                (("--seed", "-1"), "argument --seed: -1 is not 0 to"),
                (("--csv", mine), "mine.csv"),
                (("--html", Path(tmp) / "page.txt"), "name it *.html"),
                (("--vehicle", ""), "--vehicle: an empty name"),
                (("--scan", "1000000000"), "scan: 1000000000 turn times, more than a scan flies (100000)"),
                (("--free", "dry_mass_kg=3000.5:4000"),
                 "free dry_mass_kg=3000.5: vehicle dry_mass_kg: expected a whole number of kg, not 3000.5"),
            )
            for args, words in cases:
                with self.subTest(args=args):
                    run = run_tool(OPTIMIZE, *args, cwd=tmp)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertEqual(run.stdout, "")
                    self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                    self.assertIn(words, run.stderr)
            self.assertEqual(mine.read_text(), "a user's file\n")
            self.assertEqual(sorted(os.listdir(tmp)), ["mine.csv"])

    def test_without_scipy_one_line_names_the_package_and_interpreter(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = Path(tmp) / "scipy"
            fake.mkdir()
            (fake / "__init__.py").write_text("raise ImportError('none')\n")
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(
                [tmp, str(EXE.resolve().parent / "python")]))
            run = run_tool(OPTIMIZE, cwd=tmp, env=env)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr,
                         f"optimize: SciPy is not installed for "
                         f"{sys.executable}: install Debian's python3-scipy "
                         f"and run under /usr/bin/python3\n")


@unittest.skipIf(SCIPY, SCIPY)
class FreeFieldTest(unittest.TestCase):
    def test_a_free_field_moves_within_its_bounds_and_flies_as_printed(self):
        import ascent
        # Dropping the boosters a few seconds earlier than 128.4 s gains
        # some hundred kilograms; much later, the flight stops.
        result = opt.optimize(turn_time=(7.0, 9.0), profile=str(SHIPPED),
                              free=[opt.Free("booster_separation_time_s",
                                             122.0, 132.0)])
        best = result.best
        self.assertTrue(result.success)
        self.assertTrue(122.0 <= best.fields[0] <= 128.0, best)
        self.assertIn("evolve", {e.phase for e in result.evaluations})
        self.assertTrue(any(not e.converged for e in result.evaluations))
        vehicle = ascent.Vehicle(booster_separation_time_s=best.fields[0])
        flight = ascent.fly(f"{best.turn_time:.4f}", f"{best.maxa:.4f}",
                            profile=str(SHIPPED), vehicle=vehicle)
        self.assertEqual(flight.printed["sc_m_kg"], f"{best.sc_m:.0f}")
        self.assertEqual(flight.printed["perigee_km"], f"{best.perigee:.1f}")
        plain = opt.optimize(turn_time=(7.0, 9.0), profile=str(SHIPPED))
        self.assertGreater(best.sc_m, plain.best.sc_m + 100)

    def test_a_whole_kilogram_field_moves_in_whole_kilograms(self):
        import ascent
        with tempfile.TemporaryDirectory() as tmp:
            run = run_tool(OPTIMIZE, "--free", "dry_mass_kg=3000:4000", "--turn-time", "7:9", "--scan", "5",
                           "--profile", SHIPPED, "--csv", "e.csv", cwd=tmp)
            self.assertEqual(run.returncode, 0, run.stderr)
            rows = list(csv.DictReader((Path(tmp) / "e.csv").read_text().splitlines()[1:]))
        masses = {float(r["dry_mass_kg"]) for r in rows}
        self.assertGreater(len(masses), 10)
        self.assertTrue(all(m.is_integer() and 3000 <= m <= 4000 for m in masses), masses)
        best = BEST.search(run.stdout)
        self.assertTrue(best, run.stdout)
        self.assertIn("dry_mass_kg = 3000.0", best.group(3))
        # A lighter upper stage leaves more for the spacecraft: the lower
        # bound, flown by hand as printed.
        flight = ascent.fly(best.group(1), best.group(2), profile=str(SHIPPED),
                            vehicle=ascent.Vehicle(dry_mass_kg=3000), keep="summary")
        self.assertEqual(flight.printed["sc_m_kg"], best.group(4))


@unittest.skipIf(SCIPY, SCIPY)
class TargetOrbitTest(unittest.TestCase):
    def test_the_tune_aims_where_the_programs_recommendation_aims(self):
        """With the vehicle's target orbit at 250 km the answer averages
        250 km, the program's recommended angle for that very flight is
        the angle flown (it aims there too), and a turn time without a
        valid orbit says so of 250 km."""
        import ascent
        vehicle = ascent.Vehicle(target_altitude_m=250000)
        result = opt.optimize(turn_time=(5.0, 6.0), scan=3, vehicle=vehicle,
                              profile=str(SHIPPED))
        best = result.best
        self.assertLessEqual(abs(best.average - 250.0), 0.05 + 1e-9, best)
        flight = ascent.fly(f"{best.turn_time:.4f}", f"{best.maxa:.4f}",
                            profile=str(SHIPPED), vehicle=vehicle)
        self.assertEqual(flight.printed["average_km"], f"{best.average:.1f}")
        self.assertAlmostEqual(
            float(flight.printed["recommended_maxa_deg"]), best.maxa,
            delta=0.01)
        missed = [e for e in result.evaluations if not e.converged]
        self.assertTrue(missed)
        for e in missed:
            self.assertIn("average altitude of 250 km", e.reason)
            self.assertIn("no valid orbit at 250 km",
                          record.row(e, (), False))


@unittest.skipIf(SCIPY, SCIPY)
class RobustTest(unittest.TestCase):
    def test_wilson_interval(self):
        # Wilson's 95 % score interval, from its closed form.
        for valid, n, low, high in ((0, 10, 0.0, 0.27753),
                                    (10, 10, 0.72247, 1.0),
                                    (5, 10, 0.23659, 0.76341),
                                    (620, 1000, 0.58951, 0.64958)):
            with self.subTest(valid=valid, n=n):
                got = robust.wilson(valid, n)
                self.assertAlmostEqual(got[0], low, places=4)
                self.assertAlmostEqual(got[1], high, places=4)

    def test_candidates_share_their_draws_and_the_interval_rule_stops(self):
        spread = (robust.Dispersion("thrust", 1.0),
                  robust.Dispersion("burn-rate", 1.0))
        e = opt.Evaluation(1, 7.5, maxa=25.7993)

        def assessed(plan, evaluation):
            robust.assess(evaluation, plan, str(SHIPPED), None, 120.0, None)
            return evaluation

        fixed = opt.Plan(spread, seed=7, flights=120)
        once = assessed(fixed, opt.Evaluation(1, 7.5, maxa=25.7993))
        again = assessed(fixed, e)
        self.assertEqual((once.probability, once.mc_flights),
                         (again.probability, 120))
        # The same seeds at a neighbouring design: the same draws, so only
        # the design moves the share, by a few flights at most.
        near = assessed(fixed, opt.Evaluation(2, 7.5001, maxa=25.8003))
        self.assertLessEqual(abs(near.probability - once.probability),
                             3 / 120)
        wide = assessed(opt.Plan(spread, 7, 1000, ci_width=0.25),
                        opt.Evaluation(3, 7.5, maxa=25.7993))
        self.assertEqual(wide.mc_flights, robust.BATCH)
        self.assertLess(wide.ci[1] - wide.ci[0], 0.25)

    def test_a_dispersed_vehicle_field_reaches_the_campaign(self):
        # Without dispersions this design reaches orbit every time; a core
        # stage whose inert mass varies by 3 % does not.
        shares = []
        for spread in ((), (robust.Dispersion("core_inert_mass_kg", 3.0),)):
            e = opt.Evaluation(1, 7.9111, maxa=29.8154)
            robust.assess(e, opt.Plan(spread, 1, 100), str(SHIPPED), None,
                          120.0, None)
            shares.append(e.probability)
        self.assertEqual(shares[0], 1.0)
        self.assertLess(shares[1], 0.95)

    def test_the_robust_optimum_keeps_the_probability_asked(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "e.csv"
            run = run_tool(OPTIMIZE, "--confidence", 0.6, "--thrust-sigma", 1,
                           "--burn-rate-sigma", 1, "--flights", 100, "--scan",
                           5, "--turn-time", "5:8.2", "--trade", "--csv", path)
            rows = list(csv.DictReader(path.read_text().splitlines()[1:]))
        self.assertEqual(run.returncode, 0, run.stderr)
        share = re.search(r"P\(valid orbit\) = (\S+) %", run.stdout)
        self.assertGreaterEqual(float(share.group(1)), 60.0)
        self.assertIn("Trade: SC_M against the probability", run.stdout)
        # A refined design no heavier than the best before it is not worth
        # its Monte Carlo; every other design that kept the nominal limits
        # has one.
        best = None
        for r in rows:
            skipped = "not flown under dispersions" in r["reason"]
            if r["converged"] == "1":
                self.assertEqual(skipped, best is not None and r["phase"] !=
                                 "scan" and float(r["sc_m_kg"]) <= best, r)
                self.assertEqual(r["p_valid"] == "", skipped, r)
            best = float(r["best_sc_m_kg"]) if r["best_sc_m_kg"] else None
        self.assertIn(True, ["not flown" in r["reason"] for r in rows])


@unittest.skipIf(SCIPY, SCIPY)
class StopTest(unittest.TestCase):
    def test_sigterm_keeps_the_evaluations_and_prints_the_best_so_far(self):
        with tempfile.TemporaryDirectory() as tmp:
            proc = subprocess.Popen(
                [sys.executable, str(OPTIMIZE), "--confidence", "0.5",
                 "--thrust-sigma", "1", "--flights", "3000", "--turn-time",
                 "7:8", "--csv", "e.csv"], cwd=tmp, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True)
            seen = ""
            deadline = time.monotonic() + 120
            while "  scan  " not in seen and time.monotonic() < deadline:
                seen += proc.stdout.readline()
            # A feasible design with its Monte Carlo is in: stop the next.
            while not re.search(r"scan .* \d+\.\d\s+\d+\s*$", seen,
                                re.M) and time.monotonic() < deadline:
                seen += proc.stdout.readline()
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
            self.assertEqual(err, "optimize: interrupted by SIGTERM\n")
            self.assertIn("Interrupted after", out)
            self.assertIn("Heaviest spacecraft: turn time", out)
            rows = (Path(tmp) / "e.csv").read_text().splitlines()[2:]
            shown = len(re.findall(r"^ +\d+  scan", seen + out, re.M))
            self.assertEqual(len(rows), shown)
            self.assertEqual(sorted(os.listdir(tmp)), ["e.csv"])


sys.path.insert(0, str(SOURCE_DIR / "tests" / "tools"))
import browser  # noqa: E402
import reaped  # noqa: E402
from pages_browser_test import PHONE, PageCase  # noqa: E402

# The optimiser's colour of an infeasible design (#c0392b), loosely: a
# pixel of a cross drawn in it.
RED = "d => d[0] > 150 && d[1] < 110 && d[2] < 110"


@unittest.skipIf(SCIPY, SCIPY)
@unittest.skipIf(browser.missing(), browser.missing())
class PageTest(PageCase):
    """Both pages on a range whose scan has a turn time with no valid
    orbit (4 s) and, under dispersions with 80 % asked, designs that fly
    but miss the probability or were not assessed."""

    def test_every_design_is_drawn_and_every_chart_saves_and_fits(self):
        from ascent.optimize.page import write_page
        plan = opt.Plan((opt.Dispersion("thrust", 1.0),), 1, flights=20)
        for name, dispersed, limits, charts in (
                ("plain", None, opt.Limits(), 2),
                ("robust", plan, opt.Limits(confidence=0.8), 3)):
            with self.subTest(page=name):
                result = opt.optimize(turn_time=(3.0, 5.0), scan=3,
                                      plan=dispersed, limits=limits,
                                      profile=str(SHIPPED))
                path = self.tmp / f"{name}.html"
                write_page(str(path), result, "optimize")
                self.open(path, f"optimize-{name}.png")
                self.assertEqual(self.browser.js(
                    "return window.ascent.plots.length"), charts)
                # Every design is a point of the first chart.
                self.assertEqual(self.browser.js(
                    "return window.ascent.plots[0].data[0].length"),
                    result.nfev)
                self.assertIn("Heaviest spacecraft: turn time",
                              self.browser.js("return document.body"
                                              ".innerText"))
                self.infeasible_designs_are_drawn(result, charts)
                self.saves_every_chart_as_png()
                with self.fits_phone(path, f"optimize-{name}-phone.png"):
                    self.assertLessEqual(self.browser.js(
                        "return document.documentElement.clientWidth"),
                        PHONE)

    def infeasible_designs_are_drawn(self, result, charts):
        """An infeasible design with SC_M is a point of the infeasible
        series (one that kept every nominal limit but was not assessed, of
        a series of its own), one without a cross on the x axis of the
        first two charts; pointing at it says why it is no answer."""
        evaluations = result.evaluations
        flown = [e for e in evaluations
                 if not e.feasible and e.sc_m and not e.skipped]
        skipped = [e for e in evaluations if e.skipped]
        unflown = [e for e in evaluations if e.sc_m is None]
        self.assertTrue(unflown)
        points = self.browser.js("""
            const count = (u, label) => {
              const k = u.series.findIndex(s => s.label.startsWith(label));
              return k < 0 ? 0 : u.data[k].filter(v => v != null).length;
            };
            return window.ascent.plots.map(u => [count(u, 'infeasible'),
                                                 count(u, 'no Monte')]);""")
        assessed = [e for e in flown if e.probability is not None]
        self.assertEqual(points, [[len(flown), len(skipped)]] * 2
                         + [[len(assessed), 0]] * (charts - 2))
        if charts == 3:
            self.assertTrue(assessed and skipped)
        crosses = self.browser.js(f"""
            const red = {RED};
            return window.ascent.plots.slice(0, 2).map(u => {{
              const y = Math.round(u.bbox.top + u.bbox.height
                                   - 7 * devicePixelRatio);
              const masses = u.series.map((s, k) => k).filter(
                k => k > 0 && u.series[k].label !== 'best so far');
              return u.data[0].filter((x, i) => masses.every(
                  k => u.data[k][i] == null))
                .map(x => red(u.ctx.getImageData(
                  Math.round(u.valToPos(x, 'x', true)), y, 1, 1).data));
            }});""")
        self.assertEqual(crosses, [[True] * len(unflown)] * 2)
        for e in (unflown[0], *flown[:1], *skipped[:1]):
            with self.subTest(design=e.number):
                line = self.browser.js("""
                    const u = window.ascent.plots[0];
                    const i = arguments[0];
                    const y = u.data[2][i];
                    u.setCursor({left: u.valToPos(u.data[0][i], 'x'),
                                 top: y == null ? 10 : u.valToPos(y, 'y')});
                    return document.querySelector(
                      '[data-design="history"]').textContent;""",
                    e.number - 1)
                self.assertIn(f"Evaluation {e.number} ", line)
                self.assertIn("infeasible: " + (
                    "no valid orbit at 200 km" if e.sc_m is None else
                    "no heavier than the best" if e.skipped else "breaks "),
                    line)


def has_dask():
    try:
        importlib.import_module("distributed")
    except ImportError:
        return False
    return True


@unittest.skipIf(SCIPY, SCIPY)
@unittest.skipUnless(has_dask(), f"python3-distributed is missing for "
                     f"{sys.executable}")
class ClusterTest(unittest.TestCase):
    """A scheduler and a worker of two threads on 127.0.0.1, stopped by the
    test: the designs evaluated there are the ones evaluated here."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = Path(tmp.name)
        info = self.folder / "scheduler.json"
        # Every port on 127.0.0.1, the HTTP servers' too (the dashboard's,
        # which listens on every address unless told otherwise).
        self.start("distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                   "--port", "0", "--no-dashboard", "--dashboard-address",
                   "127.0.0.1:0", "--scheduler-file", str(info))
        self.address = self.wait(lambda: info.exists() and info.stat()
                                 .st_size > 0 and _address(info),
                                 "the scheduler's address in its file")
        self.start("distributed.cli.dask_worker", self.address, "--host",
                   "127.0.0.1", "--nthreads", "2", "--no-nanny",
                   "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                   "--local-directory", str(self.folder))

    def start(self, module, *args):
        log = open(self.folder / f"{module.rsplit('.', 1)[1]}.log", "wb")
        with log:
            proc = reaped.popen(
                [sys.executable, "-m", module, *args], cwd=self.folder,
                stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT,
                env=dict(os.environ, PYTHONPATH=str(
                    EXE.resolve().parent / "python")))
        self.addCleanup(reaped.kill, proc)

    @staticmethod
    def wait(found, what, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got = found()
            if got:
                return got
            time.sleep(0.1)
        raise AssertionError(f"waited {seconds} s for {what}")

    def test_the_cluster_evaluates_the_designs_evaluated_here(self):
        args = ("--turn-time", "7:8.5", "--scan", 4)
        there = run_tool(OPTIMIZE, *args, "--scheduler", self.address)
        here = run_tool(OPTIMIZE, *args)
        self.assertEqual(there.returncode, 0, there.stderr)
        untimed = re.compile(r" in \d+\.\d s\.$", re.M)
        self.assertEqual(untimed.sub("", there.stdout),
                         untimed.sub("", here.stdout))


def _address(info):
    import json
    try:
        return json.loads(info.read_text()).get("address")
    except ValueError:
        return None


if __name__ == "__main__":
    unittest.main()
