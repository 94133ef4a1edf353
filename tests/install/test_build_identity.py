#!/usr/bin/env python3
"""The build's identity (`ascent.build_id()`, the C++ `ascent::build_id()`)
names what decides a flight's bytes: the sources and the result-deciding
flags, not where the source tree lies. A cluster refuses workers of
another identity, and every machine builds its own copy of the commit."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from fresh_tree import copy_tree  # noqa: E402

CMAKE = shutil.which("cmake")


def identity(source, *options):
    """The identity a build of source with options gets (configured and the
    identity generated, nothing compiled)."""
    build = source.parent / (source.name + "-build")
    for args in ([CMAKE, "-S", str(source), "-B", str(build), "-DASCENT_TESTS=OFF", "-DASCENT_BENCH=OFF",
                  "-DASCENT_PYTHON=OFF", *options],
                 [CMAKE, "--build", str(build), "--target", "ascent_build_id"]):
        run = subprocess.run(args, capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, run.stdout + run.stderr
    return (build / "generated" / "build_id.h").read_text()


@unittest.skipUnless(CMAKE, "no cmake")
class BuildIdentity(unittest.TestCase):
    def test_one_commit_one_identity_and_what_changes_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            a = copy_tree(tmp / "a" / "ascent")
            b = copy_tree(tmp / "somewhere" / "else" / "clone")
            first = identity(a)
            self.assertIn("ASCENT_BUILD_ID", first)
            self.assertEqual(identity(b), first)

            # One byte of a source in one clone.
            real = b / "src" / "numeric" / "real.h"
            real.write_bytes(real.read_bytes() + b"\n")
            self.assertNotEqual(identity(b), first)

            # The flags that decide the results: another optimisation level,
            # another build type, extra compile flags; back to the first
            # flags, the first identity.
            changed = set()
            for options in (["-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"], ["-DCMAKE_BUILD_TYPE=Debug"],
                            ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG",
                             "-DCMAKE_CXX_FLAGS=-mfpmath=sse"]):
                with self.subTest(options=options):
                    other = identity(a, *options)
                    self.assertNotEqual(other, first)
                    changed.add(other)
            self.assertEqual(len(changed), 3)
            self.assertEqual(identity(a, "-DCMAKE_CXX_FLAGS="), first)


if __name__ == "__main__":
    unittest.main()
