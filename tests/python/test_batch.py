#!/usr/bin/env python3
"""Summary-only flights and batches: a flight that keeps only its summary
(alone or in a session), and each row of fly_many, hold the values and
texts of the same flight flown whole, whatever the thread count; a wrong
plan raises, naming it, before anything flies."""

import dataclasses
import errno
import math
import os
import resource
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import program  # noqa: E402

import ascent  # noqa: E402
from ascent.campaign import flying  # noqa: E402
from ascent.campaign.chunks import FlightContext, fly_chunk  # noqa: E402
from ascent.campaign.sampling import FlightPlan  # noqa: E402
from ascent.program import pool  # noqa: E402
from ascent.program.profile import check_profile  # noqa: E402

SHIPPED = program.SOURCE / "data" / "s1.dat"
NARROW = program.SOURCE / "tests" / "tools" / "fixtures" / "narrow_window.dat"
RECORDS = [tuple(float(x) for x in line.split()) for line in NARROW.read_text().splitlines()]
SUMMARY = [name for name, _, _ in ascent._ascent.summary_fields]
LIGHTER = ascent.Vehicle(core_mass_kg=1072288, core_inert_mass_kg=113314)
# What a row has of the stop's last line, and of the printed maxima.
STOP_LINE = ("time_s", "time_text", "altitude_m", "altitude_text")
PEAKS = ("max_q_pa", "max_accel_m_s2")

# (turn time, maxa, profile): completed flights, stops in and before the
# flight, a refusal and an end.
CASES = [
    (6, 20, None),
    (8, 31, None),  # the larger dynamic pressure
    ("6", "20.0052", None),
    (1.5, 30, RECORDS),
    (6, 5, None),  # 207 after the boosters
    (6, "1e400", None),  # 205 where the angle is read
    ("1e400", 20, None),  # 205 before any line
    (0.5, 20, None),
    (-1, 20, None),
]


def stop_of(flight):
    s = flight.stop
    return s and (s.code, s.time_s, s.altitude_m, s.time_text, s.altitude_text, s.message)


class SummaryOnly(unittest.TestCase):
    def test_a_summary_only_flight_holds_the_whole_flights_summary(self):
        for turn_time, maxa, profile in CASES:
            with self.subTest(turn_time=turn_time, maxa=maxa):
                whole = ascent.fly(turn_time, maxa, profile)
                only = ascent.fly(turn_time, maxa, profile, keep="summary")
                self.assertEqual((only.outcome, only.turn_time_s, only.maxa_deg),
                                 (whole.outcome, whole.turn_time_s, whole.maxa_deg))
                self.assertEqual(only.printed, whole.printed)
                self.assertEqual([getattr(only, n) for n in SUMMARY], [getattr(whole, n) for n in SUMMARY])
                self.assertEqual(only.mass_budget, whole.mass_budget)
                self.assertEqual(stop_of(only), stop_of(whole))
                self.assertEqual(repr(only), repr(whole))
                self.assertEqual(only.printed_maxima, whole.printed_maxima)
                self.assertEqual((only.report, only.files, len(only.telemetry), only.events),
                                 (None, None, 0, []))
        self.assertEqual(ascent.fly(6, 20, keep="all").report, ascent.fly(6, 20).report)

    def test_a_summary_only_sessions_flights_are_the_whole_sessions(self):
        # The running maxima and the recommended angle carry from flight
        # to flight; a stop and an end close the session.
        sessions = [
            (None, [(8, 31), (6, 20), (6, "20.0052"), (0.5, 20), (6, 20), (6, 5)]),
            (str(NARROW), [(1.5, 30), (1.5, 25), (2, 30), (-1, 0)]),
            (RECORDS, [(1.5, 30), (6, "1e400")]),
        ]
        for profile, answers in sessions:
            with self.subTest(answers=answers), ascent.Session(profile) as whole, \
                    ascent.Session(profile, keep="summary") as only:
                for turn_time, maxa in answers:
                    a, b = whole.fly(turn_time, maxa), only.fly(turn_time, maxa)
                    self.assertEqual((b.outcome, b.turn_time_s, b.maxa_deg, b.printed, b.mass_budget),
                                     (a.outcome, a.turn_time_s, a.maxa_deg, a.printed, a.mass_budget))
                    self.assertEqual([getattr(b, n) for n in SUMMARY], [getattr(a, n) for n in SUMMARY])
                    self.assertEqual((stop_of(b), b.printed_maxima, repr(b)), (stop_of(a), a.printed_maxima, repr(a)))
                    self.assertEqual((len(b.telemetry), b.events, b.report, b.files), (0, [], None, None))
                self.assertEqual((only.is_open, stop_of(only)), (whole.is_open, stop_of(whole)))
                self.assertNotEqual(whole.report, b"")
            self.assertEqual((only.report, only.files), (b"", {}))

    def test_keep_is_all_or_summary(self):
        for keep in ("none", None, "Summary"):
            with self.subTest(keep=keep), self.assertRaisesRegex(ValueError, "keep: expected 'all' or 'summary'"):
                ascent.fly(6, 20, keep=keep)
            with self.subTest(keep=keep), self.assertRaisesRegex(ValueError, "keep: expected 'all' or 'summary'"):
                ascent.Session(keep=keep)


class Batch(unittest.TestCase):
    def test_rows_are_the_whole_flights_in_plan_order_whatever_the_threads(self):
        plans = [(t, a) for t, a, p in CASES if p is None] + [
            {"turn_time": 1.5, "maxa": 30, "profile": RECORDS},
            {"maxa": "19.7111", "turn_time": 7},
            {"turn_time": 1.5, "maxa": 30, "profile": NARROW},
        ]
        whole = []
        for plan in plans:
            if isinstance(plan, dict):
                whole.append(ascent.fly(plan["turn_time"], plan["maxa"], plan.get("profile")))
            else:
                whole.append(ascent.fly(*plan))
        table = ascent.fly_many(plans, threads=1)
        self.assertEqual(len(table), len(plans))
        for row, flight in zip(table, whole):
            with self.subTest(plan=(flight.turn_time_s, flight.maxa_deg)):
                self.assertEqual(list(row), list(table.columns))
                self.assertEqual((row["turn_time_s"], row["maxa_deg"], row["outcome"], row["stop_code"]),
                                 (flight.turn_time_s, flight.maxa_deg, flight.outcome,
                                  flight.stop.code if flight.stop else 0))
                for name in SUMMARY:
                    self.assertEqual(row[name], getattr(flight, name), name)
                    self.assertEqual(row[f"{name}_text"], flight.printed.get(name), name)
                stop = flight.stop
                self.assertEqual([row[f"stop_{name}"] for name in STOP_LINE],
                                 [stop and getattr(stop, name) for name in STOP_LINE])
                self.assertEqual({name: row[f"{name}_line_text"] for name in PEAKS},
                                 {name: flight.printed_maxima.get(name) for name in PEAKS})
        for threads in (2, 3, None):
            with self.subTest(threads=threads):
                self.assertEqual(list(ascent.fly_many(plans * 3, threads=threads)), list(table) * 3)
        self.assertEqual(table[-1], list(table)[-1])
        self.assertEqual(table.column("perigee_km_text"), [row["perigee_km_text"] for row in table])

    def test_a_batch_profile_is_every_plans_that_names_none(self):
        table = ascent.fly_many([(1.5, 30), {"turn_time": 6, "maxa": 20, "profile": None}], profile=NARROW)
        self.assertEqual(table[0]["perigee_km_text"], ascent.fly(1.5, 30, NARROW).printed["perigee_km"])
        self.assertEqual(table[1]["perigee_km_text"], "169.3")

    def test_plans_naming_one_file_share_one_descriptor(self):
        plans = [{"turn_time": 1.5, "maxa": 30, "profile": str(NARROW)}] * 100
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))
        try:
            table = ascent.fly_many(plans, threads=2)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.assertEqual(table.column("perigee_km_text"),
                         [ascent.fly(1.5, 30, NARROW).printed["perigee_km"]] * 100)

    def test_a_wrong_plan_raises_naming_it(self):
        cases = [
            ([(6, 20), (6, "x")], ValueError, r"^plans\[1\]: maxa: 'x' is not a number the program can read$"),
            ([(6, 20), (" ", 20)], ValueError, r"^plans\[1\]: turn_time: no number in ' '$"),
            ([(6, 20), (6, 20, 1)], TypeError, r"^plans\[1\]: expected a \(turn_time, maxa\) pair or a dict"),
            ([(6, 20), "6 20"], TypeError, r"^plans\[1\]: expected a \(turn_time, maxa\) pair or a dict, not str"),
            ([{"turn_time": 6, "maxa": 20, "max_q": 1}], ValueError, r"^plans\[0\]: 'max_q' is not an input"),
            ([{"turn_time": 6}], ValueError, r"^plans\[0\]: no maxa$"),
            ([(6, 20)] * 3 + [{"turn_time": 6, "maxa": 20, "profile": [(1, "x")]}], TypeError,
             r"^plans\[3\]: profile: record 0 thrust"),
            ([(None, 20)], TypeError, r"^plans\[0\]: turn_time: expected a number or a str, not NoneType$"),
        ]
        for plans, error, message in cases:
            with self.subTest(message=message), self.assertRaisesRegex(error, message):
                ascent.fly_many(plans)
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.dat")
            with self.assertRaisesRegex(FileNotFoundError, r"^\[Errno 2\] plans\[1\]: profile: ") as raised:
                ascent.fly_many([(6, 20), {"turn_time": 6, "maxa": 20, "profile": missing}])
            self.assertEqual(raised.exception.filename, missing)
            with self.assertRaisesRegex(IsADirectoryError, r"^\[Errno 21\] profile: "):
                ascent.fly_many([(6, 20)], profile=folder)
            with self.assertRaisesRegex(OSError, r"^plans\[2\]: profile: '/dev/null' is not a regular file"):
                ascent.fly_many([(6, 20), (6, 20), {"turn_time": 6, "maxa": 20, "profile": "/dev/null"}])
        for threads, error in ((0, ValueError), (-1, ValueError), ("2", TypeError), (2.0, TypeError)):
            with self.subTest(threads=threads), self.assertRaisesRegex(error, "^threads: "):
                ascent.fly_many([(6, 20)], threads=threads)

    def test_an_empty_batch_and_the_tables_face(self):
        self.assertEqual(len(ascent.fly_many([])), 0)
        self.assertEqual(list(ascent.fly_many(iter([]))), [])
        table = ascent.fly_many([(6, 20), (6, 5), (0.5, 20)])
        self.assertEqual(repr(table), "<FlightTable: 3 flights: 1 completed, 1 stopped, 1 refused>")
        self.assertEqual(table[1]["perigee_km"], None)
        with self.assertRaises(IndexError):
            table[3]
        with self.assertRaisesRegex(KeyError, "'perigee' is not a column"):
            table.column("perigee")


class CampaignBatch(unittest.TestCase):
    """A campaign's in-process chunk flies as one batch; its outcomes are
    those of its flights flown one by one, files and all."""

    def plans(self):
        # Nominal and dispersed: completed, a 207 stop after the boosters,
        # a refusal; the dispersed ones fly scaled records.
        return [FlightPlan(n + 1, f, k, t, a) for n, (f, k, t, a) in enumerate([
            (1.0, 1.0, 6.0, 20.0), (1.03, 0.98, 6.0, 20.0), (1.0, 1.0, 6.0, 5.0), (0.99, 1.01, 6.0, 5.0),
            (1.0, 1.0, 0.5, 20.0), (1.0, 1.0, 1.3, 25.0), (0.97, 1.0, 1.3, 25.0), (1.0, 1.0, 7.0, 19.7111),
        ])]

    def one_by_one(self, plans, profile, vehicle):
        """The outcomes of plans flown as the campaign flies a flight whose
        files it keeps."""
        records = check_profile(profile, "profile")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "s1.dat")
            Path(path).write_bytes(profile)
            return [flying.fly_flight(plan, path, records, 120.0, profile, vehicle)[0] for plan in plans]

    def test_a_chunk_flown_as_a_batch_has_the_outcomes_of_its_flights_one_by_one(self):
        plans = self.plans()
        # Each profile's stops show that the batch met the faults.
        for path, stops in ((SHIPPED, [0, 0, 207, 207, 0, 0, 0, 0]), (NARROW, [207, 207, 207, 207, 0, 0, 207, 207])):
            profile = path.read_bytes()
            for vehicle in (None, LIGHTER):
                with self.subTest(profile=path.name, vehicle=vehicle):
                    expected = self.one_by_one(plans, profile, vehicle)
                    self.assertEqual([o.stop_code for o in expected], stops)
                    self.assertEqual([o.complete for o in expected[4:6]], [False, True])
                    context = FlightContext(profile, 120.0, vehicle=vehicle)
                    batch = [f.outcome for f in fly_chunk(plans, context)]
                    self.assertEqual([o.row() for o in batch], [o.row() for o in expected])
                    self.assertEqual(batch, expected)
                    # Kept flights fly one by one, to the same rows.
                    kept = fly_chunk(plans, FlightContext(profile, 120.0, keep_worst=1, vehicle=vehicle))
                    self.assertEqual([f.outcome for f in kept], expected)

    def test_a_plans_own_vehicle_comes_before_the_campaigns(self):
        # Dispersed vehicles, one object a plan, among plans of the
        # campaign's vehicle.
        heavier = ascent.Vehicle(core_mass_kg=1082288)
        plans = [dataclasses.replace(p, vehicle=None if k % 3 == 0 else LIGHTER.replace(core_mass_kg=1072288 + k))
                 for k, p in enumerate(self.plans())]
        profile = SHIPPED.read_bytes()
        batch = [f.outcome for f in fly_chunk(plans, FlightContext(profile, 120.0, vehicle=heavier))]
        self.assertEqual(batch, self.one_by_one(plans, profile, heavier))
        self.assertEqual(batch[1], self.one_by_one(plans[1:2], profile, None)[0])
        self.assertNotEqual(batch[0].sc_m, self.one_by_one(plans[:1], profile, None)[0].sc_m)

    def test_without_files_in_memory_a_chunk_reads_its_profile_from_a_folder_it_removes(self):
        context = FlightContext(NARROW.read_bytes(), 120.0)
        expected = [f.outcome for f in fly_chunk(self.plans(), context)]
        with tempfile.TemporaryDirectory() as folder, mock.patch.object(tempfile, "tempdir", folder), \
                mock.patch.object(os, "memfd_create", side_effect=OSError(errno.ENOSYS, "not here")) as memfd:
            self.assertEqual([f.outcome for f in fly_chunk(self.plans(), context)], expected)
            self.assertEqual(os.listdir(folder), [])
        memfd.assert_called_once()

    def test_a_stopping_chunk_flies_nothing(self):
        with pool.Workers(1) as workers:
            workers.programs.stop()
            flown = workers.submit(fly_chunk, self.plans(), FlightContext(SHIPPED.read_bytes(), 120.0)).result()
        self.assertEqual(flown, [])


try:
    import numpy
    import pandas
except ImportError:
    numpy = pandas = None


@unittest.skipIf(pandas is None, f"numpy or pandas is not installed for {sys.executable}")
class BatchArrays(unittest.TestCase):
    def test_arrays_and_frame_hold_the_rows(self):
        table = ascent.fly_many([(6, 20), (6, 5), (8, 31)])
        arrays = table.to_numpy()
        self.assertEqual(list(arrays), list(table.columns))
        self.assertEqual(arrays["perigee_km"].dtype, numpy.float64)
        self.assertEqual(arrays["stop_code"].tolist(), [0, 207, 0])
        self.assertEqual(arrays["outcome"].tolist(), ["completed", "stopped", "completed"])
        self.assertEqual(arrays["perigee_km_text"].tolist(), [table[0]["perigee_km_text"], "",
                                                              table[2]["perigee_km_text"]])
        self.assertEqual(arrays["stop_time_text"].tolist(), ["", table[1]["stop_time_text"], ""])
        self.assertEqual(arrays["max_q_pa_line_text"].tolist(), [row["max_q_pa_line_text"] for row in table])
        self.assertEqual(arrays["stop_altitude_m"][1], table[1]["stop_altitude_m"])
        self.assertTrue(math.isnan(arrays["stop_altitude_m"][0]))
        self.assertTrue(math.isnan(arrays["sc_m_kg"][1]))
        self.assertEqual(arrays["sc_m_kg"][2], table[2]["sc_m_kg"])
        frame = table.to_pandas()
        self.assertEqual(list(frame.columns), list(table.columns))
        self.assertEqual(frame["max_q_pa"][2], table[2]["max_q_pa"])
        self.assertEqual(len(frame), 3)


if __name__ == "__main__":
    unittest.main()
