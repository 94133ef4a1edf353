#!/usr/bin/env python3
"""Tests of tools/fly with a fake build: a copy of the script in a tree of
its own, and a cmake that leaves a stand-in program, which shows where it
runs and what s1.dat it finds there, then stops with run-time error 207."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])



def profile(thrust, note=""):
    """A profile the program can fly, one record a second up to booster
    separation."""
    return b"".join(b"%d %d%s\r\n" % (t, thrust, note.encode())
                    for t in range(1, 130))


SHIPPED = profile(1000)
OTHER = profile(2000)
MINE = profile(3000, " my own")
# Ends long before booster separation: the program would stop with 106.
SHORT = b"1 1000\r\n2 1000\r\n"

FAKE_CMAKE = r"""#!/bin/sh
echo "$*" >> "$FAKE_CMAKE_LOG"
if [ "$1" = --build ]; then
  [ -z "$FAKE_BUILD_FAILS" ] || { echo "error: it broke"; exit 1; }
  cat > "$2/ascent" <<'EOF'
#!/bin/sh
echo "running in $(pwd)"
cat s1.dat
echo 'Runtime error 207 at $00401234' >&2
exit 207
EOF
  chmod +x "$2/ascent"
fi
"""


class FlyTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        self.tmp = Path(tmp)
        self.root = self.tmp / "src"
        (self.root / "tools").mkdir(parents=True)
        (self.root / "data").mkdir()
        shutil.copy(SOURCE / "tools" / "fly", self.root / "tools" / "fly")
        # The package's source, without an engine, as before a build.
        shutil.copytree(SOURCE / "python" / "ascent",
                        self.root / "python" / "ascent",
                        ignore=shutil.ignore_patterns("__pycache__"))
        (self.root / "src" / "mission").mkdir(parents=True)
        shutil.copy(SOURCE / "src" / "mission" / "vehicle.h",
                    self.root / "src" / "mission" / "vehicle.h")
        (self.root / "data" / "s1.dat").write_bytes(SHIPPED)
        (self.tmp / "other.dat").write_bytes(OTHER)
        (self.tmp / "short.dat").write_bytes(SHORT)
        bin_dir = self.tmp / "bin"
        bin_dir.mkdir()
        for name, text in (("cmake", FAKE_CMAKE), ("g++", "#!/bin/sh\n")):
            (bin_dir / name).write_text(text)
            (bin_dir / name).chmod(0o755)
        self.cmake_log = self.tmp / "cmake.log"
        self.env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
                        HOME=str(self.tmp / "home"),
                        FAKE_CMAKE_LOG=str(self.cmake_log))
        self.env.pop("FAKE_BUILD_FAILS", None)
        self.env.pop("CXX", None)

    def fly(self, *args, env=None, cpus=None):
        def restrict():
            if cpus is not None:
                os.sched_setaffinity(0, cpus)
        return subprocess.run([str(self.root / "tools" / "fly"), *args],
                              cwd=self.tmp, env=dict(self.env, **(env or {})),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60, preexec_fn=restrict)

    def built(self):
        return self.cmake_log.read_text().splitlines() \
            if self.cmake_log.exists() else []

    def test_flights(self):
        home = self.tmp / "home" / "ascent-flight"
        # name, s1.dat already there, arguments, folder, s1.dat flown, said
        cases = [
            ("the user's own s1.dat is flown as it is", MINE, ["w"],
             "w", MINE, "flying the s1.dat already in"),
            ("the shipped profile into a new folder", None, ["w"],
             "w", SHIPPED, "copying the thrust profile"),
            ("another profile into a new folder", None,
             ["--profile", "other.dat", "w"], "w", OTHER, "copying"),
            ("another profile that is already there", OTHER,
             ["w", "--profile=other.dat"], "w", OTHER, "the same as"),
            ("the default folder", None, [], str(home), SHIPPED, "copying"),
        ]
        for name, there, args, folder, flown, said in cases:
            with self.subTest(name):
                work = self.tmp / folder
                shutil.rmtree(work, ignore_errors=True)
                if there is not None:
                    work.mkdir()
                    (work / "s1.dat").write_bytes(there)
                run = self.fly(*args)
                self.assertEqual(run.returncode, 207, run.stderr)
                self.assertEqual(run.stdout, b"running in %s\n%s" % (
                    str(work.resolve()).encode(), flown))
                self.assertEqual((work / "s1.dat").read_bytes(), flown)
                said_lines = run.stderr.decode().splitlines()
                self.assertIn("fly: configuring the build", said_lines[0])
                self.assertIn("fly: building the program", said_lines[1])
                self.assertTrue(any(said in line for line in said_lines))
                kept = (work / "ascent-stderr.txt").read_text()
                self.assertTrue(kept.startswith("# ascent-fly"))
                self.assertIn("Runtime error 207 at $00401234", kept)
        # No tests or benchmarks to wait for; all the rest, so that the
        # tools fly on the build's engine and cmake --install finds it all.
        configures = [line for line in self.built() if line.startswith("-S")]
        builds = [line for line in self.built() if line.startswith("--build")]
        self.assertEqual(len(builds), len(cases))
        self.assertTrue(all("-DASCENT_TESTS=OFF -DASCENT_BENCH=OFF" in line
                            for line in configures))
        self.assertFalse(any("--target" in line for line in builds))

    def test_refusals_before_any_build(self):
        work = self.tmp / "w"
        work.mkdir()
        (work / "s1.dat").write_bytes(MINE)
        (self.tmp / "a file").write_bytes(b"")
        # arguments, phrase
        cases = [
            (["--profile", "other.dat", "w"],
             "w/s1.dat exists and differs from other.dat"),
            (["--profile", "gone.dat", "w"], "not found or not readable"),
            (["--profile"], "--profile needs a file"),
            (["--fast", "w"], "unknown option --fast"),
            (["-j", "0", "w"], "-j: a number of jobs from 1 to 1024, not '0'"),
            (["--jobs=many"], "not 'many'"),
            (["w", "-j"], "-j needs a number of jobs"),
            (["w", "v"], "one working folder only"),
            (["a file"], "a file is not a folder"),
            (["--profile", "short.dat", "v"], "fly: thrust profile short.dat: "
             "it ends at 2.0 s; the boosters need records up to separation"),
            (["u"], "fly: thrust profile u/s1.dat: line 1: not a number: "
             "garbage"),
        ]
        (self.tmp / "u").mkdir()
        (self.tmp / "u" / "s1.dat").write_bytes(b"garbage\n")
        for args, phrase in cases:
            with self.subTest(args=args):
                run = self.fly(*args)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, b"")
                [line] = run.stderr.decode().splitlines()
                self.assertIn(phrase, line)
        self.assertEqual(self.built(), [])
        self.assertEqual((work / "s1.dat").read_bytes(), MINE)
        self.assertEqual(os.listdir(work), ["s1.dat"])
        self.assertFalse((self.tmp / "v").exists())
        self.assertEqual(os.listdir(self.tmp / "u"), ["s1.dat"])

    def test_help_and_jobs(self):
        run = self.fly("--help")
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertTrue(run.stdout.startswith(b"usage: tools/fly [-j N] "))
        self.assertEqual(self.built(), [])
        # By default the cores this process may use, not the machine's (nor
        # what OMP_NUM_THREADS says).
        one_cpu = {min(os.sched_getaffinity(0))}
        for args, cpus, jobs in ((["-j", "3"], None, 3), (["-j2"], None, 2),
                                 ([], one_cpu, 1)):
            with self.subTest(args):
                self.cmake_log.unlink(missing_ok=True)
                run = self.fly(*args, "w", cpus=cpus,
                               env={"OMP_NUM_THREADS": "7"})
                self.assertEqual(run.returncode, 207, run.stderr)
                [build] = [line for line in self.built()
                           if line.startswith("--build")]
                self.assertTrue(build.endswith(f" -j {jobs}"), build)

    def test_failed_build_shows_its_log_and_starts_nothing(self):
        run = self.fly("w", env={"FAKE_BUILD_FAILS": "1"})
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout, b"")
        self.assertIn(b"building failed", run.stderr)
        self.assertIn(b"error: it broke", run.stderr)
        self.assertFalse((self.tmp / "w").exists())

    def test_users_file_named_like_the_kept_standard_error(self):
        work = self.tmp / "w"
        work.mkdir()
        (work / "ascent-stderr.txt").write_bytes(b"my notes\n")
        run = self.fly("w")
        self.assertEqual(run.returncode, 207)
        self.assertIn(b"not keeping the program's standard error",
                      run.stderr)
        self.assertIn(b"Runtime error 207", run.stderr)
        self.assertEqual((work / "ascent-stderr.txt").read_bytes(),
                         b"my notes\n")


if __name__ == "__main__":
    unittest.main()
