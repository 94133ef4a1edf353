#!/usr/bin/env python3
"""`cmake --install BUILD --prefix P` as a new user meets it: the package
in P/share/ascent/python imports from any folder under every interpreter
given (ASCENT_PYTHONS, separated by ':'; the first python3 and Debian's by
default), with nothing of the source or build tree on the way, and the
Python examples of the README and of docs/library.md run under those that
have pandas."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import program  # noqa: E402

import ascent  # noqa: E402

CMAKE = shutil.which("cmake")
BUILD = Path(program.EXE).resolve().parent
PYTHONS = [p for p in (os.environ.get("ASCENT_PYTHONS") or "python3:/usr/bin/python3").split(":")
           if shutil.which(p)]

FIRST_FLIGHT = """
import ascent, sys
flight = ascent.fly(6, 20)
print(ascent.__file__)
print(ascent.build_id())
sys.stdout.flush()
sys.stdout.buffer.write(flight.report)
"""


def section(page, heading):
    """The text of a page of the source tree under heading, up to the next
    heading of the same level or above."""
    text = (program.SOURCE / page).read_text()
    level = len(heading.split()[0])
    return re.split(r"\n#{1,%d} " % level, text.split(f"\n{heading}\n", 1)[1], maxsplit=1)[0]


def readme_examples():
    """The indented code blocks that import ascent: the README's first
    flight from Python, then those of the library reference's Python
    section."""
    blocks = []
    for page, heading in [("README.md", "### From Python"), ("docs/library.md", "## Python")]:
        codes = ["\n".join(line[4:] for line in block.split("\n"))
                 for block in re.findall(r"(?:\n {4}.*|\n)+", section(page, heading))]
        codes = [code for code in codes if "import ascent" in code]
        assert codes, f"no example in {page} under {heading}"
        blocks += codes
    return blocks


@unittest.skipUnless(CMAKE and (BUILD / "CMakeCache.txt").is_file(), "no configured build with cmake")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp())
        cls.prefix = cls.tmp / "prefix"
        run = subprocess.run([CMAKE, "--install", str(BUILD), "--prefix", str(cls.prefix)],
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, run.stdout + run.stderr
        cls.elsewhere = cls.tmp / "elsewhere"
        cls.elsewhere.mkdir()
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith(("ASCENT_", "PYTHON"))}
        cls.env["PYTHONPATH"] = str(cls.prefix / "share" / "ascent" / "python")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def python(self, interpreter, code):
        return subprocess.run([interpreter, "-c", code], cwd=self.elsewhere, env=self.env,
                              capture_output=True, timeout=300)

    def test_the_package_is_installed_whole(self):
        package = self.prefix / "share" / "ascent" / "python" / "ascent"
        names = sorted(p.name for p in package.iterdir() if p.name != "__pycache__")
        self.assertEqual([n for n in names if not n.startswith("_ascent.")],
                         ["__init__.py", "arguments.py", "campaign", "cli", "errors.py", "formats.py", "notebook.py", "optimize",
                          "outputs.py", "pages", "pictures", "program", "py.typed", "report.py", "stops.py", "telemetry_csv.py",
                          "tune", "vehicles.py"])
        self.assertEqual(len([n for n in names if n.startswith("_ascent.") and n.endswith(".so")]), 1)

    def test_every_interpreter_imports_the_installed_module(self):
        self.assertTrue(PYTHONS)
        expected = ascent.fly(6, 20).report
        for interpreter in PYTHONS:
            with self.subTest(interpreter=interpreter):
                run = self.python(interpreter, FIRST_FLIGHT)
                self.assertEqual(run.returncode, 0, run.stderr.decode())
                where, build_id, report = run.stdout.split(b"\n", 2)
                self.assertTrue(Path(where.decode()).is_relative_to(self.prefix), where)
                self.assertEqual(build_id.decode(), ascent.build_id())
                self.assertEqual(report, expected)

    def test_the_readme_examples_run_under_every_interpreter(self):
        # Under an interpreter without pandas, the example that needs it
        # says so in its last line, not with a bare "No module named".
        examples = readme_examples()
        self.assertEqual(len(examples), 2)
        for interpreter in PYTHONS:
            has_pandas = self.python(interpreter, "import pandas").returncode == 0
            for example in examples:
                with self.subTest(interpreter=interpreter, example=example.strip().splitlines()[-1]):
                    run = self.python(interpreter, example)
                    if "pandas" not in example:
                        self.assertEqual(run.returncode, 0, run.stderr.decode())
                        self.assertIn(b"orbit 169.3 x 241.0 km", run.stdout)
                        self.assertRegex(run.stdout, rb"\d+ valid orbits; the heaviest spacecraft on one: \d+\.\d+ kg at [\d.]+ km average")
                    elif has_pandas:
                        self.assertEqual(run.returncode, 0, run.stderr.decode())
                        self.assertIn(b"altitude_m", run.stdout)
                    else:
                        self.assertEqual(run.returncode, 1)
                        self.assertTrue(run.stderr.decode().splitlines()[-1].startswith(
                            "ModuleNotFoundError: Telemetry.to_pandas needs pandas, which this interpreter"),
                            run.stderr.decode())

if __name__ == "__main__":
    unittest.main()
