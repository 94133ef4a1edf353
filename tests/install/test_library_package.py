#!/usr/bin/env python3
"""The installed library as a CMake package: the example program builds
against `cmake --install` of the build in a fresh prefix (find_package(ascent),
ascent::ascent) and flies the orbit the program's own report gives."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from prefix import CMAKE, EXE, SOURCE, build_dir, run  # noqa: E402


@unittest.skipUnless(CMAKE and os.path.isfile(EXE) and build_dir(), "no configured build with cmake")
class LibraryPackage(unittest.TestCase):
    def test_example_builds_against_the_installed_package_and_flies(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            prefix = tmp / "prefix"
            run([CMAKE, "--install", str(build_dir()), "--prefix", str(prefix)])
            self.assertTrue((prefix / "include" / "ascent" / "ascent.h").is_file())
            example = tmp / "example"
            run([CMAKE, "-S", str(SOURCE / "examples" / "fly_one"), "-B", str(example),
                 f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_BUILD_TYPE=Release"])
            run([CMAKE, "--build", str(example)])
            profile = prefix / "share" / "ascent" / "s1.dat"
            out = run([str(example / "fly_one"), str(profile), "6", "20"])

            # The same flight by the program, from its report.
            work = tmp / "work"
            work.mkdir()
            shutil.copy(profile, work / "s1.dat")
            subprocess.run([EXE], input=b"r.txt\n6\n20\n-1\n", cwd=work, check=True,
                           capture_output=True, timeout=60)
            report = (work / "r.txt").read_bytes().decode("cp1252")
            orbit = next(line for line in report.splitlines() if line.startswith("Perigee = "))
            perigee = orbit.split("Perigee = ")[1].split(" km")[0].strip()
            apogee = orbit.split("Apogee = ")[1].split(" km")[0].strip()
            self.assertTrue(out.startswith(f"perigee {perigee} km, apogee {apogee} km, "), out)

            stopped = subprocess.run([str(example / "fly_one"), str(profile), "6", "5"],
                                     capture_output=True, text=True, timeout=60)
            self.assertEqual(stopped.returncode, 1)
            self.assertTrue(stopped.stdout.startswith("stopped: run-time error 207 at "), stopped.stdout)


if __name__ == "__main__":
    unittest.main()
