#!/usr/bin/env python3
"""The C++ a new user copies, built against `cmake --install` of the build
in a fresh prefix and run: every snippet of the comment that opens
include/ascent/ascent.h, of the README's first flight from C++ and of the
library reference's section on the C++ library (read from the files, so
that none can drift from the library), and
examples/fly_one with every outcome of a flight and arguments that give
none, each ending in one line and its exit code."""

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
from prefix import CMAKE, EXE, SOURCE, build_dir, run  # noqa: E402

HEADER = SOURCE / "include" / "ascent" / "ascent.h"
# The pages and headings whose sections may hold C++ a user copies.
CPP_SECTIONS = [(SOURCE / "README.md", "### From C++"),
                (SOURCE / "docs" / "library.md", "## The flight core as a C++ library")]


def header_snippets():
    """The code blocks of the header's opening comment: its lines indented
    by four blanks or more after the comment mark, each run of them one
    block."""
    blocks, block = [], []
    for line in HEADER.read_text(encoding="utf-8").splitlines():
        if not line.startswith("//"):
            break
        if line.startswith("//     "):
            block.append(line[6:])
        elif block:
            blocks.append(block)
            block = []
    return blocks + ([block] if block else [])


def readme_snippets():
    """The indented blocks of the sections of CPP_SECTIONS that hold C++
    (the shell commands of other sections are not C++), each section up
    to the next heading of its level or above."""
    return [b for page, heading in CPP_SECTIONS for b in cpp_blocks(page, heading)]


def cpp_blocks(page, heading):
    lines = page.read_text(encoding="utf-8").splitlines()
    start = lines.index(heading) + 1
    level = heading.split()[0]
    end = next((i for i in range(start, len(lines))
                if lines[i].startswith("#") and len(lines[i].split()[0]) <= len(level)), len(lines))
    blocks, block = [], []
    for line in lines[start:end] + [""]:
        if line.startswith("    ") or (block and not line.strip()):
            block.append(line[4:])
        elif block:
            while block and not block[-1].strip():
                block.pop()
            blocks.append(block)
            block = []
    return [b for b in blocks if any("ascent::" in line for line in b)]


def program_of(snippet):
    """A snippet as a whole program: its includes at the top, the rest as
    the body of main."""
    includes = [line for line in snippet if line.startswith("#include")]
    body = [line for line in snippet if not line.startswith("#include")]
    return "\n".join(["#include <cstdio>", "#include <string>", "#include <ascent/ascent.h>", *includes,
                      "", "int main() {", *("    " + line for line in body), "    return 0;", "}", ""])


def programs_orbit(profile, work):
    """Perigee and apogee of the 6 s, 20 degree flight, as the program's
    report prints them."""
    work.mkdir()
    shutil.copy(profile, work / "s1.dat")
    subprocess.run([EXE], input=b"r.txt\n6\n20\n-1\n", cwd=work, check=True, capture_output=True, timeout=60)
    report = (work / "r.txt").read_bytes().decode("cp1252")
    orbit = next(line for line in report.splitlines() if line.startswith("Perigee = "))
    return (orbit.split("Perigee = ")[1].split(" km")[0].strip(),
            orbit.split("Apogee = ")[1].split(" km")[0].strip())


@unittest.skipUnless(CMAKE and os.path.isfile(EXE) and build_dir(), "no configured build with cmake")
class InstalledExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = Path(cls.tmp.name)
        cls.prefix = tmp / "prefix"
        run([CMAKE, "--install", str(build_dir()), "--prefix", str(cls.prefix)])
        cls.profile = cls.prefix / "share" / "ascent" / "s1.dat"
        cls.perigee, cls.apogee = programs_orbit(cls.profile, tmp / "program")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def build(self, project, *targets):
        out = Path(self.tmp.name) / (project.name + "-build")
        run([CMAKE, "-S", str(project), "-B", str(out), f"-DCMAKE_PREFIX_PATH={self.prefix}",
             "-DCMAKE_BUILD_TYPE=Release"])
        run([CMAKE, "--build", str(out), "--target", *targets])
        return out

    def test_snippets_of_the_header_and_the_readme_build_and_fly(self):
        snippets = {"header": header_snippets(), "readme": readme_snippets()}
        self.assertEqual([len(snippets["header"]), len(snippets["readme"])], [1, 1], snippets)
        project = Path(self.tmp.name) / "snippets"
        project.mkdir()
        names = []
        for where, blocks in snippets.items():
            for i, block in enumerate(blocks):
                names.append(f"{where}_{i}")
                (project / f"{names[-1]}.cpp").write_text(program_of(block), encoding="utf-8")
        (project / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\nproject(snippets LANGUAGES CXX)\n"
            "find_package(ascent 1.0 REQUIRED)\nadd_compile_options(-Wall -Wextra -Werror)\n"
            + "".join(f"add_executable({n} {n}.cpp)\ntarget_link_libraries({n} PRIVATE ascent::ascent)\n"
                      for n in names), encoding="utf-8")
        out = self.build(project, *names)
        for name in names:
            # From a folder without any s1.dat: the library has its own.
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                done = subprocess.run([str(out / name)], cwd=work, capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, f"perigee {self.perigee} km\n", ""))

    def test_fly_one_ends_every_flight_and_every_answer_in_one_line(self):
        out = self.build(SOURCE / "examples" / "fly_one", "fly_one")
        missing = Path(self.tmp.name) / "no-such.dat"
        # More steps in the booster phase than the bound allows.
        endless = Path(self.tmp.name) / "endless.dat"
        endless.write_text("".join(f"{k / 1000!r} 16790000\n" for k in range(1, 128401)))
        orbit = re.escape(f"perigee {self.perigee} km, apogee {self.apogee} km, ") + r"spacecraft \d+ kg, next maxa "
        # (profile, turn time, maxa, exit code, what stdout or stderr holds)
        cases = [
            (self.profile, "6", "20", 0, orbit),
            (self.profile, "6", "5", 1, r"stopped: run-time error 207 at \d+\.\d\d s, altitude -?\d+ m"),
            (self.profile, "6", "abc", 1, r"stopped: run-time error 106 at "),
            (missing, "6", "20", 1, r"stopped: run-time error 2\b"),
            (endless, "6", "20", 1, r"no orbit: 100000 steps without orbit speed, the last at 101\.98 s, altitude "),
            (self.profile, "0.5", "20", 2, r"fly_one: no flight: the turn time 0\.5 s is under 1 s"),
            (self.profile, "0", "20", 2, r"fly_one: no flight: the turn time 0 s is under 1 s"),
            (self.profile, "-1", "20", 2, r"fly_one: no flight: a negative turn time \(-1 s\) ends the session"),
            (self.profile, "", "20", 2, r"fly_one: turn_time: no number in the text"),
            (self.profile, "6", " ", 2, r"fly_one: maxa: no number in the text"),
        ]
        for profile, turn_time, maxa, code, text in cases:
            with self.subTest(turn_time=turn_time, maxa=maxa, profile=profile.name):
                done = subprocess.run([str(out / "fly_one"), str(profile), turn_time, maxa],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                said = done.stdout + done.stderr
                self.assertEqual(said.count("\n"), 1, said)
                self.assertRegex(said, "^" + text)
                self.assertEqual(done.stderr == "", code < 2, said)


if __name__ == "__main__":
    unittest.main()
