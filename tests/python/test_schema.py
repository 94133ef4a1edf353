#!/usr/bin/env python3
"""The names of a flight's values come from the engine's one table: the
package's attributes, the type stub and a flight's dicts all hold its
names, in its order, with its units."""

import ast
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import program  # noqa: F401,E402

import ascent  # noqa: E402
from ascent import _ascent  # noqa: E402


def stub_class(name):
    """Attribute or property name -> its docstring, in order, of one class
    of the package's type stub."""
    tree = ast.parse((Path(ascent.__file__).parent / "__init__.pyi").read_text())
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name)
    members, body = {}, cls.body
    for i, node in enumerate(body):
        if isinstance(node, ast.AnnAssign):
            nxt = body[i + 1] if i + 1 < len(body) else None
            doc = nxt.value.value if isinstance(nxt, ast.Expr) and isinstance(nxt.value, ast.Constant) else ""
            members[node.target.id] = doc
        elif isinstance(node, ast.FunctionDef) and any(getattr(d, "id", "") == "property" for d in node.decorator_list):
            members[node.name] = ast.get_docstring(node) or ""
    return members


class Schema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.flight = ascent.fly(6, 20)

    def test_summary_values_are_the_tables(self):
        names = [name for name, _, _ in _ascent.summary_fields]
        self.assertEqual(list(self.flight.printed), names)
        self.assertLessEqual(set(self.flight.printed_maxima), set(names))
        self.assertEqual(len(set(names)), len(names))
        stub = stub_class("Flight")
        for name, unit, doc in _ascent.summary_fields:
            with self.subTest(name=name):
                self.assertEqual(getattr(type(self.flight), name).__doc__,
                                 f"{doc} [{unit}]. None unless the flight completed.")
                self.assertIsInstance(getattr(self.flight, name), float)
                self.assertIn(name, stub)
                self.assertTrue(stub[name].endswith(f"[{unit}]."), stub[name])

    def test_telemetry_columns_are_the_tables(self):
        names = [name for name, _, _ in _ascent.telemetry_fields]
        self.assertEqual(ascent.TELEMETRY_COLUMNS, (*names, "replaced"))
        stub = stub_class("Telemetry")
        self.assertEqual(list(stub), list(ascent.TELEMETRY_COLUMNS))
        for name, unit, doc in _ascent.telemetry_fields:
            with self.subTest(name=name):
                self.assertEqual(getattr(ascent.Telemetry, name).__doc__, f"{doc} [{unit}].")
                self.assertEqual(stub[name], f"{doc} [{unit}].")
                self.assertEqual(len(self.flight.telemetry[name]), len(self.flight.telemetry))


if __name__ == "__main__":
    unittest.main()
