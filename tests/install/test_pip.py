#!/usr/bin/env python3
"""`pip install .` as a new user runs it, without network: a fresh virtual
environment of this interpreter (Debian's, with --system-site-packages),
the source tree as a fresh clone has it, `pip install --no-build-isolation
--no-index`. The engine it builds has the identity of a CMake build of the
tree; the tools' commands fly from any folder as the build's tools do; the
README's Python example runs with the environment's interpreter. Exit code
77 (skipped) when venv, pip, setuptools or wheel are missing."""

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
from fresh_tree import copy_tree  # noqa: E402
from prefix import CMAKE, SOURCE, build_dir, run  # noqa: E402

COMMANDS = ("ascent-tune", "ascent-campaign", "ascent-plot", "ascent-export", "ascent-optimize")
# A build of the whole engine on a shared machine.
PIP_TIMEOUT = 1500


def missing():
    """What this test needs and this interpreter lacks, or None."""
    if CMAKE is None:
        return "cmake"
    if build_dir() is None:
        return "a configured build (ASCENT_EXE)"
    for module, package in (("venv", "python3-venv"), ("ensurepip", "python3-venv"),
                            ("setuptools", "python3-setuptools"), ("wheel", "python3-wheel")):
        if subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True).returncode != 0:
            return f"{package} (the module {module} of {sys.executable})"
    return None


def clean_env(**extra):
    """The environment of a user with nothing of the build on the way."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ASCENT_", "PYTHON", "PIP_", "VIRTUAL_ENV"))}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1", **extra)
    return env


def readme_example():
    """The README's Python example: the indented block that imports ascent
    under "### From Python"."""
    text = (SOURCE / "README.md").read_text().split("\n### From Python\n", 1)[1]
    text = re.split(r"\n#{1,3} ", text, maxsplit=1)[0]
    for block in re.findall(r"(?:\n {4}.*|\n)+", text):
        code = "\n".join(line[4:] for line in block.split("\n"))
        if "import ascent" in code:
            return code
    raise AssertionError("no Python example in the README under ### From Python")


def tree_identity(tree, folder):
    """The identity a plain optimised CMake build of tree gets (configured
    and the identity generated, nothing compiled)."""
    run([CMAKE, "-S", str(tree), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release", "-DASCENT_TESTS=OFF",
         "-DASCENT_BENCH=OFF", "-DASCENT_PYTHON=OFF"])
    run([CMAKE, "--build", str(folder), "--target", "ascent_build_id"])
    return re.search(r'ASCENT_BUILD_ID "([^"]*)"', (folder / "generated" / "build_id.h").read_text()).group(1)


class PipInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp())
        cls.tree = copy_tree(cls.tmp / "ascent")
        cls.venv = cls.tmp / "env"
        cls.bin = cls.venv / "bin"
        made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(cls.venv)],
                              capture_output=True, text=True, timeout=300)
        if made.returncode != 0 or not (cls.bin / "pip").is_file():
            shutil.rmtree(cls.tmp, ignore_errors=True)
            print(f"no virtual environment with pip ({made.stderr.strip()}): apt-get install python3-venv "
                  "python3-pip; skipped")
            sys.exit(77)
        cls.env = clean_env(CMAKE_BUILD_PARALLEL_LEVEL="2")
        installed = subprocess.run([str(cls.bin / "pip"), "install", "--no-build-isolation", "--no-index",
                                    str(cls.tree)], capture_output=True, text=True, timeout=PIP_TIMEOUT,
                                   env=cls.env, cwd=cls.tmp)
        cls.pip = installed
        cls.elsewhere = cls.tmp / "elsewhere"
        cls.elsewhere.mkdir()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.pip.returncode, 0, self.pip.stdout + self.pip.stderr)

    def venv_python(self, code):
        return run([str(self.bin / "python"), "-c", code], cwd=self.elsewhere, env=self.env)

    def test_the_engine_is_the_environments_with_the_trees_identity(self):
        out = self.venv_python("import ascent; print(ascent.__file__); print(ascent.build_id())")
        where, identity = out.split("\n")[:2]
        self.assertTrue(Path(where).is_relative_to(self.venv), where)
        self.assertEqual(identity, tree_identity(self.tree, self.tmp / "cmake-build"))

    def test_the_commands_run_under_the_environments_interpreter(self):
        for name in COMMANDS:
            with self.subTest(command=name):
                command = self.bin / name
                first = command.read_text().split("\n", 1)[0]
                self.assertEqual(Path(first[2:]).parent, self.bin)
                usage = subprocess.run([str(command), "--help"], capture_output=True, text=True, cwd=self.elsewhere,
                                       env=self.env, timeout=300)
                self.assertEqual(usage.returncode, 0, usage.stderr)
                self.assertIn("usage:", usage.stdout)

    def test_tune_flies_as_the_builds_tune(self):
        # In a folder without s1.dat: the installed tool flies the profile
        # installed with it.
        mine = subprocess.run([str(self.bin / "ascent-tune"), "6"], capture_output=True, cwd=self.elsewhere,
                              env=self.env, timeout=600)
        build = subprocess.run([sys.executable, str(SOURCE / "tools" / "tune"), "6"], capture_output=True,
                               cwd=self.elsewhere, timeout=600,
                               env=clean_env(PYTHONPATH=str(build_dir() / "python")))
        self.assertEqual(build.returncode, 0, build.stderr.decode())
        self.assertIn(b"Converged: turn time 6 s", build.stdout)
        self.assertEqual((mine.returncode, mine.stdout, mine.stderr), (0, build.stdout, build.stderr))

    def test_the_readme_example_runs(self):
        out = self.venv_python(readme_example())
        self.assertIn("orbit 169.3 x 241.0 km", out)
        self.assertRegex(out, r"\d+ valid orbits; the heaviest spacecraft on one: \d+\.\d+ kg at [\d.]+ km average")


if __name__ == "__main__":
    lacking = missing()
    if lacking:
        print(f"needs {lacking}: skipped")
        sys.exit(77)
    unittest.main()
