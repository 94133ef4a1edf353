#!/usr/bin/env python3
"""The names of a flight's values come from the engine's one table: the
package's attributes, the engine's type stub and a flight's dicts all hold
its names, in its order, with its units."""

import importlib
import ast
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
importlib.import_module("program")  # the module under test on the path

import ascent  # noqa: E402
from ascent import _ascent  # noqa: E402


def stub_class(name):
    """The attribute and property names of one class of the engine's type
    stub, which stubgen writes from the built engine."""
    tree = ast.parse((Path(ascent.__file__).parent / "_ascent.pyi").read_text())
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name)
    return {node.name for node in cls.body
            if isinstance(node, ast.FunctionDef) and any(getattr(d, "id", "") == "property"
                                                         for d in node.decorator_list)}


class Schema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.flight = ascent.fly(6, 20)

    def test_summary_values_are_the_tables(self):
        names = [name for name, _, _ in _ascent.summary_fields]
        self.assertEqual(list(self.flight.printed), names)
        self.assertLessEqual(set(self.flight.printed_maxima), set(names))
        self.assertEqual(len(set(names)), len(names))
        stub, summary_stub = stub_class("Flight"), stub_class("Summary")
        for name, unit, doc in _ascent.summary_fields:
            with self.subTest(name=name):
                self.assertEqual(getattr(type(self.flight), name).__doc__,
                                 f"{doc} [{unit}]. None unless the flight completed.")
                self.assertIsInstance(getattr(self.flight, name), float)
                self.assertIn(name, stub)
                self.assertIn(name, summary_stub)
                self.assertEqual(getattr(ascent.Summary, name).__doc__, f"{doc} [{unit}].")
                self.assertEqual(getattr(self.flight.summary, name), getattr(self.flight, name))

    def test_telemetry_columns_are_the_tables(self):
        names = [name for name, _, _ in _ascent.telemetry_fields]
        self.assertEqual(ascent.TELEMETRY_COLUMNS, (*names, "replaced"))
        stub = stub_class("Telemetry")
        self.assertEqual(stub, set(ascent.TELEMETRY_COLUMNS))
        self.assertEqual(self.flight.telemetry.keys(), ascent.TELEMETRY_COLUMNS)
        for name, unit, doc in _ascent.telemetry_fields:
            with self.subTest(name=name):
                self.assertEqual(getattr(ascent.Telemetry, name).__doc__, f"{doc} [{unit}].")
                self.assertEqual(len(self.flight.telemetry[name]), len(self.flight.telemetry))


if __name__ == "__main__":
    unittest.main()
