#!/usr/bin/env python3
"""A new user on a fresh clone, with no build folder and no PYTHONPATH:
the tools before any build and right after `tools/fly`, then the
Installing recipe of docs/installing.md exactly as printed, on a clean
build folder, and what it installs run from the prefix: the program,
`ascent-tune 6` (under its own interpreter, whatever python3 comes first on
the PATH) and the C++ example."""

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
from fresh_tree import SOURCE, copy_tree  # noqa: E402

CMAKE = shutil.which("cmake")
EXE = os.path.abspath(os.environ.get("ASCENT_EXE", ""))
SESSION = b"flight.txt\n6\n20\n-1\n"
CONVERGED = "Converged: turn time 6 s, maxa = 19.7113 deg, SC_M = 88840 kg"
# Stands first on the PATH in place of python3, as an interpreter that
# sees none of the packages would.
WRONG_PYTHON = "#!/bin/sh\necho 'the python3 on the PATH was run' >&2\nexit 99\n"


def installing_recipe():
    """The commands of the Installing page, as printed."""
    page = (SOURCE / "docs" / "installing.md").read_text(encoding="utf-8")
    section = page.split("# Installing\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"\n\n((?: {4}\S.*\n)+)", section).group(1)
    return [line[4:] for line in block.splitlines()]


def orbit(report):
    line = next(li for li in report.decode("cp1252").splitlines() if li.startswith("Perigee = "))
    return re.match(r"Perigee = +(\S+) km, Apogee = +(\S+) km", line).groups()


@unittest.skipUnless(CMAKE and os.path.isfile(EXE), "no cmake or no built program")
class FreshClone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp())
        cls.tree = copy_tree(cls.tmp / "clone")
        cls.home = cls.tmp / "home"
        cls.home.mkdir()
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith(("ASCENT_", "PYTHON"))}
        cls.env["HOME"] = str(cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_in(self, args, cwd, stdin=b"", env=None, timeout=900):
        return subprocess.run(args, cwd=cwd, input=stdin, env=env or self.env, capture_output=True,
                              timeout=timeout)

    def tool(self, name, *args, cwd=None):
        return self.run_in([str(self.tree / "tools" / name), *args], cwd or self.tmp)

    def test_a_new_user_from_clone_to_prefix(self):
        # One test in order, as the user goes: each step builds on the last.
        self.before_any_build()
        self.after_tools_fly()
        self.installing_recipe_as_printed()

    def before_any_build(self):
        # plot and export need no engine; tune and campaign say what to run.
        work = self.tmp / "before"
        work.mkdir()
        shutil.copy(SOURCE / "data" / "s1.dat", work / "s1.dat")
        self.run_in([EXE], work, SESSION)
        run = self.tool("plot", str(work / "flight.txt"), "-o", str(work / "flight.html"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue((work / "flight.html").is_file())
        run = self.tool("export", str(work / "flight.txt"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith(b"# ascent-export: "), run.stdout[:200])
        for name, args in (("tune", ["6"]), ("campaign", ["grid", "--turn-times", "6", "6", "1",
                                                          "--maxa", "20", "20", "1"])):
            with self.subTest(tool=name):
                run = self.tool(name, *args)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn(b"run tools/fly", run.stderr)
        self.assertFalse((self.tree / "build").exists())

    def after_tools_fly(self):
        run = self.run_in([str(self.tree / "tools" / "fly")], self.tmp, SESSION)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        flight = self.home / "ascent-flight" / "flight.txt"
        self.assertTrue(flight.is_file())
        run = self.tool("plot", str(flight), "-o", str(self.tmp / "after.svg"))
        self.assertEqual(run.returncode, 0, run.stderr)
        run = self.tool("export", str(flight), "-o", str(self.tmp / "after.csv"))
        self.assertEqual(run.returncode, 0, run.stderr)
        run = self.tool("tune", "6")
        built = (self.tree / "build" / "python" / "ascent").glob("_ascent*.so")
        if any(built):
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(CONVERGED, run.stdout.decode())
        else:  # no pybind11 here: the one line names the program to fly
            self.assertEqual(run.returncode, 2)
            self.assertIn(f"--program {self.tree / 'build' / 'ascent'}".encode(), run.stderr)

    def installing_recipe_as_printed(self):
        shutil.rmtree(self.tree / "build")
        for command in installing_recipe():
            with self.subTest(command=command):
                run = self.run_in(["bash", "-c", command], self.tree)
                self.assertEqual(run.returncode, 0, run.stdout.decode() + run.stderr.decode())
        prefix = self.home / ".local"

        # The installed program flies the session as the tested build does.
        mine, theirs = self.tmp / "installed", self.tmp / "tested"
        for folder, program in ((mine, prefix / "bin" / "ascent"), (theirs, EXE)):
            folder.mkdir()
            shutil.copy(prefix / "share" / "ascent" / "s1.dat", folder / "s1.dat")
            run = self.run_in([str(program)], folder, SESSION)
            self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual((mine / "flight.txt").read_bytes(), (theirs / "flight.txt").read_bytes())

        # The launchers name their interpreter; a python3 first on the PATH
        # that sees nothing is never started.
        decoy = self.tmp / "decoy"
        decoy.mkdir()
        (decoy / "python3").write_text(WRONG_PYTHON)
        (decoy / "python3").chmod(0o755)
        env = dict(self.env, PATH=f"{decoy}:{self.env['PATH']}")
        first = (prefix / "bin" / "ascent-tune").read_text().splitlines()[0]
        self.assertTrue(first.startswith("#!/") and " " not in first, first)
        run = self.run_in([str(prefix / "bin" / "ascent-tune"), "6"], self.tmp, env=env)
        if any((prefix / "share" / "ascent" / "python" / "ascent").glob("_ascent*.so")):
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(CONVERGED, run.stdout.decode())
        else:
            self.assertEqual(run.returncode, 2, run.stderr)
        self.assertNotIn(b"the python3 on the PATH was run", run.stderr)

        # The C++ example, built against the prefix.
        example = self.tmp / "example"
        for args in ([CMAKE, "-S", str(self.tree / "examples" / "fly_one"), "-B", str(example),
                      f"-DCMAKE_PREFIX_PATH={prefix}"], [CMAKE, "--build", str(example)]):
            run = self.run_in(args, self.tmp)
            self.assertEqual(run.returncode, 0, run.stdout.decode() + run.stderr.decode())
        run = self.run_in([str(example / "fly_one"), str(prefix / "share" / "ascent" / "s1.dat"), "6", "20"],
                          self.tmp)
        self.assertEqual(run.returncode, 0, run.stderr)
        perigee, apogee = orbit((theirs / "flight.txt").read_bytes())
        self.assertTrue(run.stdout.decode().startswith(f"perigee {perigee} km, apogee {apogee} km"), run.stdout)


if __name__ == "__main__":
    unittest.main()
