#!/usr/bin/env python3
"""The telemetry with numpy and pandas: arrays that view the columns, a
DataFrame with the export's column names. Exits 77 (skipped) under an
interpreter without pandas."""

import importlib
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
importlib.import_module("program")  # the module under test on the path

import ascent  # noqa: E402

# ctest runs this file under the interpreters that can import these.
NEEDS = ("numpy", "pandas")
try:
    import numpy
    importlib.import_module("pandas")
except ImportError:
    print("numpy or pandas is not installed for", sys.executable,
          "(apt-get install python3-numpy python3-pandas, for /usr/bin/python3)")
    sys.exit(77)


class Conversions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.flight = ascent.fly(6, 20)

    def test_numpy_arrays_are_the_columns(self):
        arrays = self.flight.telemetry.to_numpy()
        self.assertEqual(tuple(arrays), ascent.TELEMETRY_COLUMNS)
        for name, array in arrays.items():
            with self.subTest(name=name):
                self.assertEqual(array.dtype, numpy.bool_ if name == "replaced" else numpy.float64)
                self.assertEqual(array.tolist(), self.flight.telemetry[name].tolist())
                self.assertFalse(array.flags.writeable)
        # A view, not a copy: it shares the column's memory.
        view = numpy.asarray(self.flight.telemetry.altitude_m)
        self.assertTrue(numpy.shares_memory(view, numpy.asarray(self.flight.telemetry.altitude_m)))

    def test_dataframe(self):
        frame = self.flight.to_pandas()
        self.assertEqual(list(frame.columns), list(ascent.TELEMETRY_COLUMNS))
        self.assertEqual(len(frame), len(self.flight.telemetry))
        self.assertEqual(frame["replaced"].dtype, bool)
        self.assertEqual(frame["time_s"].tolist(), self.flight.telemetry.time_s.tolist())
        kept = frame[~frame["replaced"]]
        self.assertTrue(kept["time_s"].is_monotonic_increasing)

    def test_a_flight_without_telemetry_converts_to_empty_columns(self):
        refused = ascent.fly(0.5, 20)
        self.assertEqual(len(refused.telemetry), 0)
        self.assertEqual(list(refused.to_pandas().columns), list(ascent.TELEMETRY_COLUMNS))
        self.assertEqual(refused.telemetry.to_numpy()["time_s"].shape, (0,))

    def test_numpy_numbers_are_numbers(self):
        self.assertEqual(ascent.fly(numpy.float64(6), numpy.int64(20)).report, self.flight.report)
        records = numpy.array(ascent.shipped_profile())
        self.assertEqual(ascent.fly(6, 20, records).report, self.flight.report)
        with self.assertRaisesRegex(TypeError, "^maxa: "):
            ascent.fly(6, numpy.bool_(True))


if __name__ == "__main__":
    unittest.main()
