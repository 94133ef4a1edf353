#!/usr/bin/env python3
"""The README's examples flown again on the shipped profile: the session by
hand and the edges of the turn time windows it states, and from the tools'
manual docs/tools.md `tools/tune 6` and the sweep of whole seconds.  A
change of the program, the tools or the profile that moves one of their
numbers fails here until the text says the new one.  (The manual's
1000-flight campaigns are left out: they take minutes; the README's, in
process, takes seconds.)  And every relative link of the
README and of docs/*.md leads to a file and a heading that are there."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
README = (SOURCE / "README.md").read_text(encoding="utf-8")
TOOLS = (SOURCE / "docs" / "tools.md").read_text(encoding="utf-8")
SHIPPED = SOURCE / "data" / "s1.dat"

# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(os.environ.get("ASCENT_EXE") or SOURCE / "build"
                              / "ascent").resolve().parent / "python"))
from ascent.cli import tune as at  # noqa: E402


def block_after(marker, text=README):
    """The indented block of text (the README unless given) that follows
    the line marker, or starts with it, as lines without their indent."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if marker in line)
    if not lines[start].startswith("    "):
        start += 1
        while not lines[start].strip():
            start += 1
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    while block and not block[-1]:
        block.pop()
    return block


def prose():
    """The README's text with every run of blanks and line ends as one
    blank, so that sentences can be searched across lines."""
    return " ".join(README.split())


def tool(name, *args, cwd):
    # As the README gives them, in-process; through the program where the
    # build has no engine.
    program = [] if at.engine.ascent.engine_error() is None \
        else ["--program", EXE]
    return subprocess.run([sys.executable, str(SOURCE / "tools" / name),
                           *map(str, args), *program],
                          capture_output=True, text=True, cwd=cwd,
                          timeout=600)


@unittest.skipUnless(os.path.isfile(EXE), "the program is not built")
class ReadmeTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)

    def test_session_by_hand(self):
        session = block_after("## A session")
        answers = [line.rsplit(": " if ": " in line else "? ", 1)[1]
                   for line in session]
        (self.dir / "s1.dat").write_bytes(SHIPPED.read_bytes())
        run = subprocess.run([EXE], input="\n".join(answers) + "\n",
                             cwd=self.dir, capture_output=True, text=True,
                             timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        report = (self.dir / answers[0]).read_bytes().decode("cp1252")
        said = [line for line in report.splitlines()
                if line.startswith(("Perigee =", "Recommended maxa"))]
        self.assertEqual(said, block_after("The four summaries in"))

    def test_a_reader_gone_from_the_pipe_ends_with_the_code_the_table_gives(self):
        (self.dir / "s1.dat").write_bytes(SHIPPED.read_bytes())
        (self.dir / "answers.txt").write_text("\n6\n20\n-1\n")
        run = subprocess.run(["bash", "-c", '"$0" < answers.txt | head -1 > first.txt; exit "${PIPESTATUS[0]}"',
                              EXE], cwd=self.dir, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 32, run.stderr)
        self.assertTrue(run.stderr.startswith("Runtime error 32 at $"), run.stderr)
        table = (SOURCE / "docs" / "exit-codes.md").read_text(encoding="utf-8")
        self.assertIn("| 32 | broken pipe |", table)

    def test_the_python_quickstart_prints_what_the_readme_says(self):
        code = "\n".join(block_after("import ascent"))
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=self.dir,
                             timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        printed = run.stdout.splitlines()[-1]
        self.assertIn(f"prints `{printed}`", prose())
        # Its valid orbits are not tuned ones: heavier than the heaviest
        # tuned orbit the README's optimiser finds.
        self.assertIn("valid orbits;", printed)
        self.assertGreater(float(printed.split(": ")[1].split()[0]), 89272)

    def test_tune_one_turn_time(self):
        shown = block_after("$ tools/tune 6", TOOLS)
        run = tool("tune", *shown[0].split()[2:], cwd=self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), shown[1:])

    def test_sweep_and_its_csv(self):
        shown = block_after("$ tools/tune --sweep 2 8 1", TOOLS)
        run = tool("tune", *shown[0].split()[2:], cwd=self.dir)
        self.assertEqual(run.returncode, 1, run.stderr)  # 4 s: no orbit
        self.assertEqual(run.stdout.splitlines(), shown[1:])
        csv_lines = (self.dir / "flights.csv").read_text().splitlines()
        self.assertEqual(csv_lines[1:4],
                         block_after("turn_time_s,flight,maxa_deg", TOOLS))

    @unittest.skipUnless(at.engine.ascent.engine_error() is None,
                         "the package's engine is not built")
    def test_a_tune_from_python_prints_what_the_manual_says(self):
        code = "\n".join(block_after("import ascent.tune", TOOLS))
        run = subprocess.run([sys.executable, "-c", code],
                             capture_output=True, text=True, cwd=self.dir,
                             timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         block_after("and the flights of the sweep:", TOOLS))

    @unittest.skipUnless(at.engine.ascent.engine_error() is None,
                         "the package's engine is not built")
    def test_a_campaign_from_python_prints_the_commands_summary(self):
        code = "\n".join(block_after("import ascent.campaign", TOOLS))
        run = subprocess.run([sys.executable, "-c", code],
                             capture_output=True, text=True, cwd=self.dir,
                             timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        command = tool("campaign", "monte-carlo", 100, "--turn-time", 6,
                       "--maxa", 19.7113, "--seed", 7, "--thrust-sigma", 1,
                       cwd=self.dir)
        self.assertEqual(command.returncode, 0, command.stderr)
        self.assertEqual(run.stdout, command.stdout)
        self.assertTrue(run.stdout.startswith("Flights: 100, seed 7\n"))

    @unittest.skipUnless(at.engine.ascent.engine_error() is None,
                         "the package's engine is not built")
    def test_what_drives_the_misses(self):
        # In-process, a thousand flights take a second or two.
        shown = block_after("tools/campaign monte-carlo 1000 ")
        words = " ".join(line.rstrip("\\") for line in shown).split()
        self.assertIn("--disperse", words)
        run = tool("campaign", *words[1:], cwd=self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        table = block_after("perigee (km): 959 flights")
        lines = run.stdout.splitlines()
        at_ = lines.index(table[0])
        self.assertEqual(lines[at_:at_ + len(table)], table)
        valid = re.search(r"\((\d+) of its 1000 flights reach a valid orbit",
                          prose()).group(1)
        self.assertIn(f"Valid orbit (perigee at least 120 km): {valid} of "
                      f"1000 ", run.stdout)
        self.assertTrue((self.dir / "mc.sensitivity.csv").exists())

    def test_turn_time_windows(self):
        text = prose()
        valid = re.search(r"- ([\d.]+) to ([\d.]+) s reach a tuned orbit .*? "
                          r"angles of ([\d.]+) to ([\d.]+) degrees and a "
                          r"spacecraft of (\d+) kg \(at ([\d.]+) s\) to "
                          r"(\d+) kg \(the heaviest, at ([\d.]+) s\)", text)
        lofted = re.search(r"from ([\d.]+) to ([\d.]+) s only large angles "
                           r"of ([\d.]+) to ([\d.]+) degrees .*? \((\d+) to "
                           r"(\d+) kg\), and from ([\d.]+) to ([\d.]+) s no "
                           r"angle does", text)
        flat = re.search(r"from ([\d.]+) s on no angle lifts", text)
        self.assertTrue(valid and lofted and flat, "the README's wording "
                        "of the windows changed; update this test")
        # The edges of each window and the heaviest spacecraft: turn time,
        # whether it reaches a valid orbit, and its angle and SC_M as the
        # README gives them (None: not given).
        cases = [
            (lofted[1], True, lofted[3], lofted[5]),
            (lofted[2], True, lofted[4], lofted[6]),
            (lofted[7], False, None, None), (lofted[8], False, None, None),
            (valid[1], True, valid[3], valid[5]),
            (valid[2], True, valid[4], None),
            (valid[8], True, None, valid[7]),
            (flat[1], False, None, None),
        ]
        self.assertEqual(valid[1], valid[6])
        profile = SHIPPED.read_bytes()
        for turn_time, converged, maxa, sc_m in cases:
            with self.subTest(turn_time=turn_time):
                with at.Pilot(EXE, profile) as pilot:
                    tuning = at.converge(pilot, float(turn_time),
                                         at.DEFAULT_MAXA, at.DEFAULT_TOL,
                                         at.DEFAULT_MAX_FLIGHTS)
                self.assertEqual(tuning.converged, converged)
                if maxa is not None:
                    self.assertEqual(at.fmt_angle(tuning.final.maxa), maxa)
                if sc_m is not None:
                    self.assertEqual(f"{tuning.final.sc_m:.0f}", sc_m)


def anchors(page):
    """The anchors of a page's headings as GitHub makes them: lower case,
    blanks as hyphens, nothing else but letters, digits, '-' and '_'."""
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#{1,6} (.*)$",
                                      page.read_text(encoding="utf-8"), re.M)}


def links(page):
    """The targets of a page's links and pictures, its code left out."""
    text = "\n".join(line for line in
                     page.read_text(encoding="utf-8").splitlines()
                     if not line.startswith("    "))
    text = re.sub(r"`[^`]*`", "", text)
    return re.findall(r"\[[^\]]*\]\(([^)\s]+)\)", text)


class LinksTest(unittest.TestCase):
    PAGES = [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]

    def test_every_relative_link_leads_to_a_file_and_its_heading(self):
        for page in self.PAGES:
            for target in links(page):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=page.name, target=target):
                    name, _, anchor = target.partition("#")
                    to = page.parent / name if name else page
                    self.assertTrue(to.is_file(), f"no file {to}")
                    if anchor:
                        self.assertIn(anchor, anchors(to))

    def test_the_readme_links_every_page_of_docs(self):
        linked = {(SOURCE / target.partition("#")[0]).resolve()
                  for target in links(SOURCE / "README.md")}
        self.assertEqual([page.name for page in self.PAGES[1:]
                          if page.resolve() not in linked], [])


class LayoutTest(unittest.TestCase):
    def test_the_design_notes_name_every_module_and_tool(self):
        notes = (SOURCE / "docs" / "design.md").read_text(encoding="utf-8")
        layout = notes.split("## Layout", 1)[1].split("\n## ", 1)[0]
        package = SOURCE / "python" / "ascent"
        files = [p for p in package.rglob("*") if p.is_file() and p.suffix in (".py", ".js", ".css")
                 and "vendor" not in p.relative_to(package).parts]
        # A folder is named as `name/`, each file by its name, as often as
        # files of that name are there (sweep.py is a tune's and a
        # picture's).
        for folder in sorted({p.parent for p in files} - {package}):
            with self.subTest(folder=folder.name):
                self.assertIn(f"`{folder.name}/`", layout)
        names = [p.name for p in files if p.name != "__init__.py"]
        for name in sorted(set(names)):
            with self.subTest(module=name):
                self.assertGreaterEqual(layout.count(f"`{name}`"), names.count(name))
        for tool in sorted(p.name for p in (SOURCE / "tools").iterdir()):
            with self.subTest(tool=tool):
                self.assertIn(f"`{tool}`", layout)


if __name__ == "__main__":
    unittest.main()
