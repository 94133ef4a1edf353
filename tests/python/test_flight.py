#!/usr/bin/env python3
"""The module's flights against the built program: the same answers give
the same report and files, byte for byte, and the values the module hands
over are those the report prints."""

import pickle
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import program  # noqa: E402

import ascent  # noqa: E402


def decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


class OneFlight(unittest.TestCase):
    def assert_same_as_program(self, flight, answers, profile=program.SHIPPED):
        run = program.run(answers, profile)
        self.assertEqual(flight.report, run.report)
        self.assertEqual(flight.files, run.files)
        return run

    def test_report_and_files_are_the_programs(self):
        # (turn time, maxa as given to the module, the answers typed)
        cases = [
            (6, 20, ("6", "20", "-1")),
            ("6", "20.0052", ("6", "20.0052", "-1")),
            (7.5, Decimal("22.5"), ("7.5", "22.5", "-1")),
            (Fraction(13, 2), 19, ("6.5", "19", "-1")),
            ("  6 and more", "2e1", ("6 and more", "2e1", "-1")),
            (0.5, 20, ("0.5", "-1")),  # refused: the angle is never asked
            (-1, 20, ("-1",)),  # ends the session at once
        ]
        for turn_time, maxa, answers in cases:
            with self.subTest(turn_time=turn_time, maxa=maxa):
                flight = ascent.fly(turn_time, maxa)
                run = self.assert_same_as_program(flight, answers)
                self.assertEqual(run.code, 0)
                self.assertIsNone(flight.stop)

    def test_outcomes(self):
        self.assertEqual(ascent.fly(6, 20).outcome, "completed")
        self.assertEqual(ascent.fly(0.5, 20).outcome, "refused")
        self.assertEqual(ascent.fly(-1, 20).outcome, "ended")

    def test_a_stop_is_data_with_the_programs_report(self):
        # Too small an angle falls back (207); an angle beyond the double
        # range stops when the program reads it, after the boosters (205).
        for maxa, answers in ((5, ("6", "5")), ("1e400", ("6", "1e400"))):
            with self.subTest(maxa=maxa):
                flight = ascent.fly(6, maxa)
                run = self.assert_same_as_program(flight, answers)
                self.assertEqual(flight.outcome, "stopped")
                self.assertEqual(flight.stop.code, run.code)
                self.assertIn(f"Runtime error {run.code} at $".encode(), run.stderr)
                self.assertTrue(flight.stop.message.startswith(f"Runtime error {run.code} at $"))
                last = program.telemetry_lines(run.report)[-1]
                self.assertEqual((flight.stop.time_text, flight.stop.altitude_text), (last[0], last[3]))
                self.assertEqual(float(flight.stop.time_text), flight.stop.time_s)
                self.assertAlmostEqual(flight.stop.altitude_m, float(last[3]), delta=0.5)
                self.assertIsNone(flight.perigee_km)
                self.assertEqual(flight.printed, {})
                # The engine's own Stop, which crosses to another process whole.
                self.assertIsInstance(flight.stop, ascent.Stop)
                again = pickle.loads(pickle.dumps(flight.stop))
                self.assertEqual(repr(again), repr(flight.stop))
                for name in ("code", "time_s", "altitude_m", "time_text", "altitude_text", "message"):
                    self.assertEqual(getattr(again, name), getattr(flight.stop, name), name)
        self.assertEqual(ascent.fly(6, 5).stop.code, 207)
        # A turn time beyond the double range stops before any line.
        early = pickle.loads(pickle.dumps(ascent.fly("1e400", 20).stop))
        self.assertEqual((early.code, early.time_s, early.altitude_m, early.time_text, early.altitude_text),
                         (205, None, None, None, None))
        self.assertEqual(repr(early), "Stop(code=205, time_s=None, altitude_m=None)")

    def test_every_form_of_profile_flies_the_same(self):
        with tempfile.TemporaryDirectory() as folder:
            # Turn times of about 1 to 1.6 s reach orbit on this profile.
            narrow = program.SOURCE / "tests" / "tools" / "fixtures" / "narrow_window.dat"
            records = [tuple(float(x) for x in line.split()) for line in narrow.read_text().splitlines()]
            expected = program.run(("1.5", "30", "-1"), narrow).report
            for profile in (str(narrow), narrow, records, tuple(records)):
                with self.subTest(profile=type(profile).__name__):
                    self.assertEqual(ascent.fly(1.5, 30, profile).report, expected)
            shipped = ascent.fly(6, 20).report
            self.assertEqual(ascent.fly(6, 20, ascent.shipped_profile()).report, shipped)
            copy = Path(folder) / "mine.dat"
            copy.write_bytes(program.SHIPPED.read_bytes())
            self.assertEqual(ascent.fly(6, 20, copy).report, shipped)

    def test_summary_values_are_what_the_report_prints(self):
        flight = ascent.fly(6, 20)
        text = flight.report.decode("latin-1")
        self.assertIn(f"Perigee = {flight.printed['perigee_km']} km, Apogee = {flight.printed['apogee_km']} km", text)
        self.assertIn(f"Recommended maxa = {flight.printed['recommended_maxa_deg']}\xb0", text)
        self.assertEqual(flight.printed["perigee_km"], "169.3")
        for name, printed in flight.printed.items():
            with self.subTest(name=name):
                value = getattr(flight, name)
                self.assertIsInstance(value, float)
                self.assertLessEqual(abs(value - float(printed)), 0.5 * 10 ** -decimals(printed) * (1 + 1e-9))
        self.assertEqual(flight.mass_budget["SC_M"], float(flight.printed["sc_m_kg"]))
        self.assertEqual((flight.turn_time_s, flight.maxa_deg), (6.0, 20.0))

    def test_telemetry_is_the_reports_at_full_precision(self):
        flight = ascent.fly(6, 20)
        t = flight.telemetry
        lines = program.telemetry_lines(flight.report)
        self.assertEqual(len(t), len(lines))
        for i, name in enumerate(ascent.TELEMETRY_COLUMNS[:-1]):
            column = getattr(t, name)
            self.assertEqual(column.format, "d")
            self.assertTrue(column.readonly)
            self.assertEqual(t[name].tolist(), column.tolist())
            # Each value rounds to the printed one (a loose bound: the
            # widest fields print no decimals).
            worst = max(abs(v - float(line[i])) for v, line in zip(column, lines))
            self.assertLessEqual(worst, 0.5 + 1e-6, name)
        self.assertEqual(t.replaced.format, "?")
        self.assertNotEqual(t.time_s.tolist(), [round(x, 2) for x in t.time_s], "values are not rounded")

    def test_replaced_rows_are_those_a_step_back_returns_over(self):
        times = ascent.fly(6, 20).telemetry.time_s.tolist()
        replaced = ascent.fly(6, 20).telemetry.replaced.tolist()
        self.assertTrue(any(replaced))
        for i, flag in enumerate(replaced):
            stepped_back = any(times[j] <= times[i] for j in range(i + 1, len(times)))
            self.assertEqual(flag, stepped_back, f"row {i} at {times[i]} s")

    def test_events_follow_their_rows(self):
        flight = ascent.fly(6, 20)
        names = [e.name for e in flight.events]
        for expected in ("liftoff", "pitch_over", "end_turn", "booster_sep", "cutoff", "separation"):
            self.assertIn(expected, names)
        for event in flight.events:
            self.assertEqual(event.time_s, flight.telemetry.time_s[event.row], event)
        self.assertEqual(sorted(e.time_s for e in flight.events), [e.time_s for e in flight.events])
        text = flight.report.decode("latin-1")
        self.assertIn("Pitch over", text)


class SessionFlights(unittest.TestCase):
    def test_several_flights_are_the_programs_session(self):
        # None: type back the angle the last flight recommended.
        flights = [(6, 20), (6, "20.0052"), (0.5, 20), (7, 22.5), (6, None), ("6", "19.7111")]
        answers = []
        last = None
        with ascent.Session() as s:
            for turn_time, maxa in flights:
                if maxa is None:
                    maxa = last.printed["recommended_maxa_deg"]
                last = s.fly(turn_time, maxa)
                answers.append(turn_time)
                if last.outcome == "completed":
                    answers.append(maxa)
                self.assertIsNone(last.report)
            self.assertTrue(s.is_open)
        answers.append("-1")
        self.assertFalse(s.is_open)
        run = program.run(answers)
        self.assertEqual(run.code, 0)
        self.assertEqual(s.report, run.report)
        self.assertEqual(s.files, run.files)
        self.assertEqual(sorted(s.files), sorted(program.FILE_NAMES))

    def test_the_recommended_angle_refines_as_in_the_program(self):
        with ascent.Session() as s:
            first = s.fly(6, 20)
            second = s.fly(6, first.printed["recommended_maxa_deg"])
        self.assertEqual(second.maxa_deg, 19.4966)
        self.assertEqual(second.printed["recommended_maxa_deg"], "19.7239")
        # A fresh session does not know the first flight.
        alone = ascent.fly(6, "19.4966")
        self.assertNotEqual(alone.printed["recommended_maxa_deg"], "19.7239")
        self.assertEqual(alone.perigee_km, second.perigee_km)

    def test_maxima_are_each_flights_own(self):
        # The 8 s flight has the larger dynamic pressure; the report's
        # summary of the 6 s flight after it prints the session's largest.
        alone = ascent.fly(6, 20)
        with ascent.Session() as s:
            higher = s.fly(8, 31)
            after = s.fly(6, 20)
        self.assertGreater(higher.max_q_pa, alone.max_q_pa)
        self.assertEqual((after.max_q_pa, after.max_accel_m_s2), (alone.max_q_pa, alone.max_accel_m_s2))

    def test_a_stopped_session_is_the_programs_and_flies_no_more(self):
        s = ascent.Session()
        s.fly(6, 20)
        stopped = s.fly(6, 5)
        run = program.run(("6", "20", "6", "5"))
        self.assertEqual(stopped.stop.code, run.code)
        self.assertEqual(s.stop.code, run.code)
        self.assertFalse(s.is_open)
        self.assertEqual(s.report, run.report)
        self.assertEqual(s.files, run.files)
        with self.assertRaisesRegex(RuntimeError, "run-time error 207"):
            s.fly(6, 20)
        s.close()
        self.assertEqual(s.report, run.report)

    def test_a_closed_session_flies_no_more(self):
        s = ascent.Session()
        s.close()
        s.close()
        self.assertEqual(s.report, program.run(("-1",)).report)
        with self.assertRaisesRegex(RuntimeError, "closed"):
            s.fly(6, 20)
        ended = ascent.Session()
        self.assertEqual(ended.fly(-2, 20).outcome, "ended")
        self.assertFalse(ended.is_open)
        self.assertEqual(ended.report, program.run(("-2",)).report)


class Classes(unittest.TestCase):
    def test_the_packages_names_are_there_and_its_classes_the_engines(self):
        for name in ascent.__all__:
            self.assertIsNotNone(getattr(ascent, name), name)
        # Named as the package's, so that pickles of them name ascent.
        for name in ("Event", "Flight", "FlightTable", "Stop", "Summary", "Telemetry"):
            with self.subTest(name=name):
                self.assertIs(getattr(ascent, name), getattr(ascent._ascent, name))
                self.assertEqual(getattr(ascent, name).__module__, "ascent")
                self.assertIn(name, ascent.__all__)

    def test_a_flight_pickles_whole(self):
        for flight in (ascent.fly(6, 20), ascent.fly(6, 5), ascent.fly(6, 20, keep="summary")):
            with self.subTest(flight=flight):
                again = pickle.loads(pickle.dumps(flight))
                for name in ("outcome", "turn_time_s", "maxa_deg", "printed", "printed_maxima", "mass_budget",
                             "events", "report", "files", "perigee_km"):
                    self.assertEqual(getattr(again, name), getattr(flight, name), name)
                self.assertEqual(repr(again), repr(flight))
                self.assertEqual(again.telemetry.altitude_m.tolist(), flight.telemetry.altitude_m.tolist())
                self.assertEqual(again.telemetry.replaced.tolist(), flight.telemetry.replaced.tolist())

    def test_every_object_is_whole_and_pickles_at_every_protocol(self):
        flight = ascent.fly(6, 20)
        stopped = ascent.fly(6, "1e400")
        objects = [ascent.Vehicle(main_thrust_N=5), flight, flight.orbit, flight.summary, flight.telemetry,
                   flight.events[1], stopped.stop, stopped, ascent.fly(6, 20, keep="summary")]
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            for x in objects:
                with self.subTest(protocol=protocol, kind=type(x).__name__):
                    self.assertEqual(repr(pickle.loads(pickle.dumps(x, protocol=protocol))), repr(x))
            with self.subTest(protocol=protocol, kind="FlightTable"):
                with self.assertRaisesRegex(TypeError, "cannot pickle an ascent.FlightTable"):
                    pickle.dumps(ascent.fly_many([(6, 20)]), protocol=protocol)
        # Made without its constructor, an object is the default one, never
        # uninitialised memory.
        for name, empty in (("Vehicle", "Vehicle()"), ("Stop", "Stop(code=0, time_s=None, altitude_m=None)"),
                            ("Event", "Event(time_s=0.0, name='', row=0)"), ("FlightTable", "<FlightTable: 0 flights>"),
                            ("Flight", "Flight(turn_time_s=0.0: completed)")):
            with self.subTest(new=name):
                cls = getattr(ascent, name)
                self.assertEqual(repr(cls.__new__(cls)), empty)
        self.assertEqual(len(ascent.Telemetry.__new__(ascent.Telemetry)), 0)
        self.assertEqual(ascent.Vehicle(main_thrust_N=5).main_thrust_N, 5)
        self.assertEqual(ascent.Event(1.5, "x", 2), (1.5, "x", 2))
        with self.assertRaises(TypeError):
            ascent.Flight()

    def test_a_flight_that_stored_no_angle_shows_none(self):
        for flight in (ascent.fly(6, "1e400"), ascent.fly("1e400", 20), ascent.fly(0.5, 20)):
            with self.subTest(flight=flight):
                self.assertIsNone(flight.maxa_deg)
                if flight.outcome == "stopped":
                    self.assertIn("maxa_deg=None", repr(flight))
                self.assertNotIn("maxa", flight._repr_html_().split("</strong>")[0])
        table = ascent.fly_many([(6, "1e400"), (6, 0)])
        self.assertEqual(table.column("maxa_deg"), [None, 0.0])
        self.assertEqual(ascent.fly(6, 0).maxa_deg, 0.0)

    def test_events_are_tuples_by_name_and_by_place(self):
        event = ascent.fly(6, 20).events[1]
        time_s, name, row = event
        self.assertEqual((time_s, name, row), (event.time_s, event.name, event.row))
        self.assertEqual(event, (time_s, name, row))
        self.assertEqual((event[0], event[-1], len(event)), (time_s, row, 3))
        self.assertEqual(hash(event), hash((time_s, name, row)))
        self.assertEqual(repr(event), f"Event(time_s={time_s!r}, name={name!r}, row={row})")
        self.assertNotEqual(event, (time_s, name, row + 1))


class StepBound(unittest.TestCase):
    """A vehicle too weak for orbit speed ends after MAX_STEPS steps."""

    WEAK = ascent.Vehicle(main_thrust_N=11)

    def test_it_ends_as_no_orbit_with_the_state_reached(self):
        for keep in ("all", "summary"):
            with self.subTest(keep=keep):
                flight = ascent.fly(8, 90, vehicle=self.WEAK, keep=keep)
                self.assertEqual(flight.outcome, "no_orbit")
                self.assertIsNone(flight.stop)
                self.assertIsNone(flight.perigee_km)
                bound = flight.no_orbit
                self.assertEqual(bound.steps, ascent.MAX_STEPS)
                self.assertEqual((bound.time_text, round(bound.altitude_m)), ("99972.00", 203085))
                self.assertRegex(bound.text, r"^no orbit: 100000 steps without reaching the target speed; the last "
                                             r"line at 99972\.00 s, altitude 203\.085 km, inertial speed 7161\.2 m/s$")
                self.assertEqual(repr(pickle.loads(pickle.dumps(flight))), repr(flight))
                self.assertIn("no orbit: ", flight._repr_html_())
        table = ascent.fly_many([{"turn_time": 8, "maxa": 90, "vehicle": self.WEAK}, (6, 20)])
        self.assertEqual(repr(table), "<FlightTable: 2 flights: 1 completed, 1 no_orbit>")
        row = table[0]
        self.assertEqual((row["outcome"], row["stop_code"], row["stop_time_text"]), ("no_orbit", 0, "99972.00"))
        with ascent.Session(vehicle=self.WEAK, keep="summary") as session:
            self.assertEqual(session.fly(8, 90).outcome, "no_orbit")
            self.assertTrue(session.is_open)
            self.assertEqual(session.fly(0.5, 90).outcome, "refused")

    def test_its_memory_is_bounded(self):
        # A summary-only flight of the weak vehicle once grew to gigabytes.
        run = subprocess.run([sys.executable, "-c", textwrap.dedent("""
            import resource, ascent
            weak = ascent.Vehicle(main_thrust_N=11)
            for _ in range(3):
                ascent.fly(8, 90, vehicle=weak, keep="summary")
            print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
            """)], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLess(int(run.stdout), 200, "MB at most")


class BatchSignals(unittest.TestCase):
    def test_ctrl_c_stops_a_batch_at_once_with_the_rows_flown(self):
        # A real SIGINT to a process flying a batch that would take minutes.
        script = textwrap.dedent("""
            import sys, time, ascent
            print("flying", flush=True)
            started = time.monotonic()
            try:
                ascent.fly_many([(6, 20)] * 200000, threads=2)
                print("finished")
            except KeyboardInterrupt as e:
                rows = e.table
                print(len(rows) > 0, rows[len(rows) - 1]["perigee_km_text"], time.monotonic() - started)
            """)
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(child.stdout.readline(), "flying\n")
            # Into the batch: its two threads have started (the plans are
            # checked before, which a loaded machine may take seconds for).
            tasks = Path(f"/proc/{child.pid}/task")
            before = len(list(tasks.iterdir()))
            deadline = time.monotonic() + 120
            while len(list(tasks.iterdir())) < before + 2:
                self.assertLess(time.monotonic(), deadline, "the batch's threads never started")
                time.sleep(0.01)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            out, _ = child.communicate(timeout=60)
            waited = time.monotonic() - sent
        finally:
            child.kill()
        flown, perigee, _ = out.split()
        self.assertEqual((flown, perigee), ("True", "169.3"))
        self.assertLess(waited, 5, "seconds after the signal (a whole batch takes minutes)")

    def test_more_threads_than_flights_fly_as_many_as_there_are(self):
        table = ascent.fly_many([(6, 20)], threads=10**20)
        self.assertEqual(table[0]["perigee_km_text"], "169.3")


if __name__ == "__main__":
    unittest.main()
