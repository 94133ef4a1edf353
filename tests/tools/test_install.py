#!/usr/bin/env python3
"""Test of `cmake --install BUILD --prefix P`: the installed tools run from
anywhere and use the installed package, program and profile, not the
source tree's or the build's."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import sessions  # noqa: E402

CMAKE = shutil.which("cmake")
TOOLS = ("ascent-tune", "ascent-plot", "ascent-export", "ascent-campaign",
         "ascent-optimize")

# Stands in for the installed program: notes the s1.dat of the folder it is
# started in, then becomes the real one.
RECORDER = """#!/bin/sh
cat s1.dat > "$ASCENT_TEST_RECORD"
exec "$(dirname "$0")/ascent.real" "$@"
"""


def build_dir():
    """The build folder of the program under test (where CMakeCache.txt
    is, at or above the program)."""
    for folder in Path(sessions.EXE).resolve().parents:
        if (folder / "CMakeCache.txt").is_file():
            return folder
    return None


@unittest.skipUnless(CMAKE and os.path.isfile(sessions.EXE) and build_dir(),
                     "no configured build with cmake")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp())
        cls.prefix = cls.tmp / "prefix"
        run = subprocess.run([CMAKE, "--install", str(build_dir()),
                              "--prefix", str(cls.prefix)],
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, run.stdout + run.stderr
        cls.installed_profile = (cls.prefix / "share" / "ascent"
                                 / "s1.dat").read_bytes()
        # Nothing of the source tree on the way: run from elsewhere, with
        # a clean environment.
        cls.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                   "HOME": str(cls.tmp)}
        if "ASAN_OPTIONS" in os.environ:  # a sanitizer build's program
            cls.env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_layout(self):
        bin_dir = self.prefix / "bin"
        share = self.prefix / "share" / "ascent"
        for path in [bin_dir / "ascent"] + [bin_dir / t for t in TOOLS]:
            with self.subTest(path=path.name):
                self.assertTrue(os.access(path, os.X_OK))
        self.assertEqual(self.installed_profile,
                         (sessions.SOURCE / "data" / "s1.dat").read_bytes())
        # The tools are the package's, beside its engine; the build's note
        # of where its program is stays in the build.
        package = share / "python" / "ascent"
        source = sessions.SOURCE / "python" / "ascent"
        self.assertEqual(
            sorted(p.relative_to(package).as_posix()
                   for p in package.rglob("*.py")),
            sorted(p.relative_to(source).as_posix()
                   for p in source.rglob("*.py")))
        self.assertFalse((package / "program" / "_build.py").exists())
        self.assertTrue((package / "pages" / "vendor" / "uplot"
                         / "uPlot.iife.min.js").is_file())

    def test_tools_use_the_installed_program_and_profile(self):
        session = self.tmp / "session"
        session.mkdir()
        # The installed program flies the fall-back session.
        sessions.fall_back_session(session, str(self.prefix / "bin" / "ascent"))
        for tool, args, made in (
                ("ascent-plot", ["report.txt", "-o", "f.svg"], "f.svg"),
                # The page inlines the installed chart library.
                ("ascent-plot", ["report.txt", "-o", "f.html"], "f.html"),
                ("ascent-export", ["report.txt", "-o", "f.csv"], "f.csv")):
            with self.subTest(tool=tool):
                run = subprocess.run([str(self.prefix / "bin" / tool), *args],
                                     cwd=session, env=self.env,
                                     capture_output=True, text=True,
                                     timeout=300)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(str(session / made), run.stdout)
                if made.endswith(".html"):
                    self.assertIn("uPlot.",
                                  (session / made).read_text("utf-8"))
        # The tuner and the campaign, with no --program or --profile, fly
        # the installed package's engine on the installed profile, told
        # apart from the source tree's by a blank line at its end, which
        # the program never reads; with --program, the program flies it.
        profile = self.prefix / "share" / "ascent" / "s1.dat"
        profile.write_bytes(profile.read_bytes() + b"\r\n")
        sha = hashlib.sha256(profile.read_bytes()).hexdigest()
        for tool, args in (("ascent-tune", ["1.5", "--max-flights", "1"]),
                           ("ascent-campaign", ["grid", "--turn-times", "6",
                                                "6", "1", "--maxa", "20",
                                                "20", "1"])):
            with self.subTest(tool=tool):
                csv = self.tmp / f"{tool}.csv"
                run = subprocess.run(
                    [str(self.prefix / "bin" / tool), *args, "--csv",
                     str(csv)], cwd=self.tmp, env=self.env,
                    capture_output=True, text=True, timeout=300)
                self.assertNotIn("Traceback", run.stderr)
                self.assertIn(f"profile_sha256={sha}",
                              csv.read_text().splitlines()[0])
        program = self.prefix / "bin" / "ascent"
        program.rename(program.with_name("ascent.real"))
        program.write_text(RECORDER)
        program.chmod(0o755)
        record = self.tmp / "record"
        run = subprocess.run([str(self.prefix / "bin" / "ascent-tune"), "1.5",
                              "--program", str(program)],
                             cwd=self.tmp, env=dict(
                                 self.env, ASCENT_TEST_RECORD=str(record)),
                             capture_output=True, text=True, timeout=300)
        self.assertNotIn("Traceback", run.stderr)
        self.assertEqual(record.read_bytes(), profile.read_bytes())

if __name__ == "__main__":
    unittest.main()
