#!/usr/bin/env python3
"""The vehicle as a frozen record of the module, flown by fly, Session and
fly_many: the default vehicle flies the program's bytes, a changed one
moves the flight as physics says the same way by every path, and one that
cannot fly is refused, naming its field, before any flight. The orbit at
cutoff is the summary's orbit."""

import math
import pickle
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import program  # noqa: E402

import ascent  # noqa: E402

LIGHTER_CORE = ascent.Vehicle(core_mass_kg=1074288 - 2000, core_inert_mass_kg=115314 - 2000)


def summary_values(flight):
    return {name: getattr(flight, name) for name, _, _ in ascent._ascent.summary_fields}


class Record(unittest.TestCase):
    def test_fields_are_the_records_with_their_defaults(self):
        fields = ascent.vehicle_fields()
        names = [name for name, _, _, _ in fields]
        self.assertEqual(len(names), 33)
        self.assertEqual(len(set(names)), 33)
        default = ascent.Vehicle()
        for name, unit, doc, value in fields:
            with self.subTest(name=name):
                self.assertEqual(getattr(default, name), value)
                self.assertIn(f"[{unit}]", getattr(ascent.Vehicle, name).__doc__)
                self.assertTrue(doc)
        self.assertEqual(default.core_mass_kg, 1074288.0)
        self.assertIsInstance(default.dry_mass_kg, int)
        self.assertEqual(default.main_exhaust_velocity_m_s, 4535.6)

    def test_frozen_replace_eq_hash_repr_pickle(self):
        v = ascent.Vehicle(main_exhaust_velocity_m_s=4565.6)
        with self.assertRaises(AttributeError):
            v.core_mass_kg = 1.0
        w = v.replace(dry_mass_kg=3800, air_density_scale=1.1)
        self.assertEqual(v.dry_mass_kg, 3831)  # the original is unchanged
        self.assertEqual((w.dry_mass_kg, w.air_density_scale, w.main_exhaust_velocity_m_s), (3800, 1.1, 4565.6))
        self.assertEqual(repr(ascent.Vehicle()), "Vehicle()")
        self.assertEqual(repr(w), "Vehicle(main_exhaust_velocity_m_s=4565.6, dry_mass_kg=3800, air_density_scale=1.1)")
        self.assertEqual(w.changes(), {"main_exhaust_velocity_m_s": 4565.6, "dry_mass_kg": 3800,
                                       "air_density_scale": 1.1})
        self.assertEqual(eval(repr(w), {"Vehicle": ascent.Vehicle}), w)
        # A field set to its default is the default vehicle.
        self.assertEqual(ascent.Vehicle(core_mass_kg=1074288), ascent.Vehicle())
        self.assertNotEqual(v, w)
        self.assertNotEqual(ascent.Vehicle(), "Vehicle()")
        self.assertEqual(hash(ascent.Vehicle(core_mass_kg=1074288)), hash(ascent.Vehicle()))
        self.assertEqual(len({v, w, v.replace()}), 2)
        for x in (ascent.Vehicle(), w):
            self.assertEqual(pickle.loads(pickle.dumps(x)), x)

    def test_wrong_keywords_and_types(self):
        cases = [
            (dict(core_mass=1.0), TypeError, "core_mass"),
            (dict(core_mass_kg="1e6"), TypeError, "core_mass_kg"),
            (dict(core_mass_kg=True), TypeError, "core_mass_kg"),
            (dict(dry_mass_kg=3800.5), ValueError, "dry_mass_kg: expected a whole number of kg, not 3800.5"),
            (dict(dry_mass_kg=2**40), ValueError, "dry_mass_kg"),
            (dict(unusable_propellant_kg=-2**70), ValueError, "unusable_propellant_kg"),
        ]
        for changes, error, name in cases:
            with self.subTest(changes=changes):
                for make in (lambda: ascent.Vehicle(**changes), lambda: ascent.Vehicle().replace(**changes)):
                    with self.assertRaisesRegex(error, name):
                        make()
        # A whole field given as a float without a fraction is that number.
        self.assertEqual(ascent.Vehicle(dry_mass_kg=3832.0).dry_mass_kg, 3832)
        for wrong in ("default", {"core_mass_kg": 1e6}, 1):
            with self.subTest(vehicle=wrong):
                with self.assertRaisesRegex(TypeError, "^vehicle: expected an ascent.Vehicle"):
                    ascent.fly(6, 20, vehicle=wrong)
                with self.assertRaisesRegex(TypeError, "^plans\\[0\\]: vehicle"):
                    ascent.fly_many([{"turn_time": 6, "maxa": 20, "vehicle": wrong}])


class DefaultVehicle(unittest.TestCase):
    def test_flies_the_programs_bytes_by_every_path(self):
        run = program.run(("6", "20", "-1"))
        for vehicle in (None, ascent.Vehicle(), ascent.Vehicle(core_nozzle_exit_area_m2=16.673713298791018,
                                                               air_density_scale=1.0)):
            with self.subTest(vehicle=vehicle):
                flight = ascent.fly(6, 20, vehicle=vehicle)
                self.assertEqual(flight.report, run.report)
                self.assertEqual(flight.files, run.files)
                with ascent.Session(vehicle=vehicle) as s:
                    s.fly(6, 20)
                self.assertEqual(s.report, run.report)
                self.assertEqual(s.files, run.files)
                row = ascent.fly_many([(6, 20)], vehicle=vehicle)[0]
                self.assertEqual(row["perigee_km_text"], flight.printed["perigee_km"])
                self.assertEqual(row["sc_m_kg"], flight.sc_m_kg)


class ChangedVehicle(unittest.TestCase):
    def test_what_ifs_move_the_flight_as_physics_says(self):
        base = ascent.fly(6, 20, keep="summary")
        better_engine = ascent.Vehicle(main_exhaust_velocity_m_s=4535.6 + 30)
        denser = ascent.Vehicle(air_density_scale=1.1)
        for name, vehicle in (("lighter core", LIGHTER_CORE), ("better engine", better_engine)):
            with self.subTest(name):
                self.assertGreater(ascent.fly(6, 20, keep="summary", vehicle=vehicle).sc_m_kg, base.sc_m_kg)
        self.assertGreater(ascent.fly(6, 20, keep="summary", vehicle=denser).max_q_pa, base.max_q_pa)

    def test_every_path_flies_the_vehicle_given(self):
        # fly, Session and fly_many (the batch's vehicle and a plan's own)
        # carry the vehicle to the flight: the same summary each way.
        flown = ascent.fly(6, 20, vehicle=LIGHTER_CORE)
        self.assertNotEqual(flown.report, ascent.fly(6, 20).report)
        expected = summary_values(flown)
        self.assertEqual(summary_values(ascent.fly(6, 20, keep="summary", vehicle=LIGHTER_CORE)), expected)
        with ascent.Session(vehicle=LIGHTER_CORE, keep="summary") as s:
            self.assertEqual(summary_values(s.fly(6, 20)), expected)
        batch = ascent.fly_many([(6, 20), {"turn_time": 6, "maxa": 20, "vehicle": None},
                                 {"turn_time": 6, "maxa": 20, "vehicle": LIGHTER_CORE}],
                                vehicle=LIGHTER_CORE, threads=2)
        default = ascent.fly(6, 20, keep="summary")
        self.assertEqual([row["sc_m_kg"] for row in batch], [flown.sc_m_kg, default.sc_m_kg, flown.sc_m_kg])
        mixed = ascent.fly_many([{"turn_time": 6, "maxa": 20, "vehicle": LIGHTER_CORE}, (6, 20)])
        self.assertEqual([row["sc_m_kg"] for row in mixed], [flown.sc_m_kg, default.sc_m_kg])

    def test_a_vehicle_that_cannot_fly_is_refused_naming_its_field(self):
        cases = [
            ("core_mass_kg", -1.0),
            ("fairing_mass_kg", math.nan),
            ("dry_mass_kg", -5),
            ("core_exhaust_velocity_m_s", 0.0),
            ("main_exhaust_velocity_m_s", -4535.6),
            ("drag_coefficient_scale", math.inf),
            ("main_propellant_kg", 110000.0),
            ("booster_propellant_kg", 730000.0),
            ("core_inert_mass_kg", 2e6),
        ]
        # What a flight says, beyond naming the field: the value as Python
        # writes it, and the field whose value makes a derived one overflow.
        said = [
            ("core_mass_kg", math.inf, "must be a finite number, not inf"),
            ("core_mass_kg", -1e-9, "a mass must be zero or more, not -1e-09"),
            ("fairing_mass_kg", math.nan, "must be a finite number, not nan"),
            ("main_nozzle_exit_diameter_m", 1e300,
             "1e\\+300 makes a value the flight computes from it beyond the range of numbers"),
        ]
        for field, value, words in [(f, v, "") for f, v in cases] + said:
            vehicle = ascent.Vehicle(**{field: value})
            with self.subTest(field=field, value=value):
                if field != "main_nozzle_exit_diameter_m":
                    with self.assertRaisesRegex(ValueError, f"^vehicle {field}: "):
                        vehicle.check()
                message = f"^vehicle {field}: {words}"
                with self.assertRaisesRegex(ValueError, message):
                    ascent.fly(6, 20, vehicle=vehicle)
                with self.assertRaisesRegex(ValueError, message):
                    ascent.Session(vehicle=vehicle)
                with self.assertRaisesRegex(ValueError, message):
                    ascent.fly_many([(6, 20)], vehicle=vehicle)
                # A plan's own, refused before the batch flies anything.
                with self.assertRaisesRegex(ValueError, f"^plans\\[1\\]: vehicle {field}: {words}"):
                    ascent.fly_many([(6, 20), {"turn_time": 6, "maxa": 20, "vehicle": vehicle}])


class OrbitAtCutoff(unittest.TestCase):
    def test_perigee_and_apogee_are_the_summarys_to_its_digits(self):
        for maxa, vehicle in ((20, None), (19.7113, None), (15, None), (20, LIGHTER_CORE)):
            flight = ascent.fly(6, maxa, keep="summary", vehicle=vehicle)
            orbit = flight.orbit
            with self.subTest(maxa=maxa, vehicle=vehicle):
                self.assertIsInstance(orbit, ascent.Orbit)
                for which in ("perigee", "apogee"):
                    printed = flight.printed[f"{which}_km"]
                    decimals = len(printed.split(".")[1]) if "." in printed else 0
                    km = (getattr(orbit, f"{which}_radius_m") - orbit.earth_radius_m) / 1000
                    self.assertEqual(f"{km:.{decimals}f}", printed)
                self.assertEqual(pickle.loads(pickle.dumps(flight)).orbit.period_s, orbit.period_s)
                self.assertEqual(pickle.loads(pickle.dumps(orbit)).eccentricity, orbit.eccentricity)
        self.assertIsNone(ascent.fly(0.5, 20).orbit)
        self.assertIsNone(ascent.fly(6, 5).orbit)  # stopped

    def test_a_batchs_table_has_the_orbit_of_each_completed_flight(self):
        # One thread, whose result is reused from flight to flight: a
        # flight without an orbit after one with keeps none.
        names = ("radius_m", "inertial_speed_m_s", "flight_path_angle_deg", "semi_major_axis_m", "eccentricity",
                 "period_s", "perigee_radius_m", "apogee_radius_m", "earth_radius_m")
        table = ascent.fly_many([(6, 20), (6, 5), (7, 22), (0.5, 20)], threads=1)
        self.assertEqual(list(table.columns[-len(names):]), list(names))
        for row, (t, a) in zip(table, [(6, 20), (6, 5), (7, 22), (0.5, 20)]):
            orbit = ascent.fly(t, a, keep="summary").orbit
            with self.subTest(turn_time=t, maxa=a):
                self.assertEqual([row[n] for n in names],
                                 [None] * len(names) if orbit is None else [getattr(orbit, n) for n in names])


if __name__ == "__main__":
    unittest.main()
