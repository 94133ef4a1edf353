#!/usr/bin/env python3
"""The engine's type stub, ascent/_ascent.pyi, is what mypy's stubgen
writes for the built engine: a change of the engine's classes or functions
comes with its stub. Exits 77 (skipped) without Debian's mypy."""

import importlib
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
importlib.import_module("program")  # the module under test on the path

import ascent  # noqa: E402

# ctest runs this file under the interpreters that can import these.
NEEDS = ("mypy.stubgen",)
try:
    importlib.import_module("mypy.stubgen")
except ImportError:
    print("mypy's stubgen is not installed for", sys.executable, "(apt-get install mypy, /usr/bin/python3)")
    sys.exit(77)

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR", Path(__file__).resolve().parents[2]))


class EngineStub(unittest.TestCase):
    def test_the_checked_in_stub_is_a_fresh_one(self):
        with tempfile.TemporaryDirectory() as out:
            env = dict(os.environ, PYTHONPATH=str(Path(ascent.__file__).parent.parent))
            run = subprocess.run([sys.executable, "-c", "import sys; from mypy.stubgen import main; main()",
                                  "-m", "ascent._ascent", "-o", out], env=env, capture_output=True, text=True,
                                 timeout=300)
            self.assertEqual(run.returncode, 0, run.stderr)
            fresh = (Path(out) / "ascent" / "_ascent.pyi").read_text()
        checked_in = (SOURCE / "python" / "ascent" / "_ascent.pyi").read_text()
        self.assertEqual(checked_in, fresh, "regenerate python/ascent/_ascent.pyi with: PYTHONPATH=build/python "
                                            "/usr/bin/python3 -c 'from mypy.stubgen import main; main()' "
                                            "-m ascent._ascent -o python")


if __name__ == "__main__":
    unittest.main()
