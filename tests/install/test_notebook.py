#!/usr/bin/env python3
"""The example notebooks, examples/*.ipynb, executed end to end in a
Jupyter kernel, as a user opens them in a source tree with a build: the
kernel without PYTHONPATH, the notebook finding the build's package (the
one on this test's PYTHONPATH) itself.  Fails on any cell's error; what the
first flights show is checked, also in the page nbconvert renders of the
executed notebook, where the charts are images that Jupyter shows in a
notebook it does not trust.  Runs under Debian's interpreter, whose
python3-nbclient, python3-nbconvert and python3-ipykernel it uses; exit
code 77 (skipped) without them."""

import base64
import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR") or Path(__file__).resolve().parents[2])
BUILD_PYTHON = next((Path(p) for p in os.environ.get("PYTHONPATH", "").split(":")
                     if p and (Path(p) / "ascent").is_dir()), SOURCE / "build" / "python")
NOTEBOOKS = sorted((SOURCE / "examples").glob("*.ipynb"))
# Each cell's longest run, and the kernel's start.
CELL_TIMEOUT = 300
STARTUP_TIMEOUT = 120


def missing():
    for module, package in (("nbclient", "python3-nbclient"), ("nbformat", "python3-nbformat"),
                            ("nbconvert", "python3-nbconvert"), ("ipykernel", "python3-ipykernel")):
        try:
            __import__(module)
        except ModuleNotFoundError:
            return f"{package} (the module {module} of {sys.executable})"
    return None


def executed(path, folder):
    """The notebook at path after every cell ran, in folder; raises
    nbclient's CellExecutionError naming the cell that failed."""
    import nbclient
    import nbformat

    notebook = nbformat.read(path, as_version=4)
    client = nbclient.NotebookClient(notebook, timeout=CELL_TIMEOUT, startup_timeout=STARTUP_TIMEOUT,
                                     kernel_name="python3", resources={"metadata": {"path": str(folder)}})
    client.execute()
    return notebook


def outputs(notebook):
    """Each code cell's source with the texts of its outputs, by MIME type."""
    cells = []
    for cell in notebook.cells:
        if cell.cell_type != "code":
            continue
        shown = {}
        for out in cell.outputs:
            if out.output_type == "stream":
                shown["stream"] = shown.get("stream", "") + out.text
            for mime, data in out.get("data", {}).items():
                shown[mime] = shown.get(mime, "") + (data if isinstance(data, str) else "".join(data))
        cells.append((cell.source, shown))
    return cells


class Notebooks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = Path(cls.tmp.name)
        # The kernel's debugger says it sees frozen modules, in every log.
        os.environ["PYDEVD_DISABLE_FILE_VALIDATION"] = "1"
        # The kernel's connection files and IPython's profile in the test's
        # folder, not the user's.
        for name, sub in (("JUPYTER_RUNTIME_DIR", "runtime"), ("IPYTHONDIR", "ipython"),
                          ("MPLCONFIGDIR", "matplotlib")):
            os.environ[name] = str(folder / sub)
        # Each notebook run once, in a tree of its own laid out as the
        # source tree (examples/ beside build/python, the build's package):
        # the notebook after its run, or why it failed, and the files it
        # left in its folder.
        cls.runs = {}
        os.environ.pop("PYTHONPATH", None)
        for path in NOTEBOOKS:
            tree = folder / path.stem
            (tree / "examples").mkdir(parents=True)
            (tree / "build").mkdir()
            (tree / "build" / "python").symlink_to(BUILD_PYTHON.resolve())
            work = tree / "examples"
            try:
                cls.runs[path.name] = executed(path, work), sorted(os.listdir(work))
            except Exception as e:
                cls.runs[path.name] = e, []

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_notebook_runs_without_error(self):
        self.assertTrue(NOTEBOOKS)
        for name, (run, left) in self.runs.items():
            with self.subTest(notebook=name):
                if isinstance(run, Exception):
                    self.fail(str(run))
                self.assertEqual(left, [], "files the notebook left in its folder")

    def test_first_flights_shows_the_flights(self):
        run, _ = self.runs["first_flights.ipynb"]
        if isinstance(run, Exception):
            self.fail(str(run))
        cells = outputs(run)
        html = [shown["text/html"] for _, shown in cells if 'class="ascent-flight"' in shown.get("text/html", "")]
        self.assertEqual(len(html), 3)
        self.assertIn("169.3 km", html[0])
        self.assertIn("stopped: Runtime error 207 at $", html[2])
        pictures = [source for source, shown in cells if "image/png" in shown]
        self.assertEqual(pictures, ["figure = flight.plot()"])
        tables = [shown["text/html"] for source, shown in cells if "to_pandas" in source]
        self.assertIn("altitude_m", tables[0])
        self.assertIn("sc_m_kg", tables[1])
        self.assertIn("thrust_factor", tables[2])
        batches = [shown["text/html"] for _, shown in cells if 'class="ascent-flights"' in shown.get("text/html", "")]
        self.assertEqual(len(batches), 1)
        self.assertIn("7 flights", batches[0])
        # The chart an image, not inline SVG, which Jupyter strips from
        # the output of a notebook it does not trust.
        self.assertNotIn("<svg", html[0])
        self.assertRegex(html[0], r'<img src="data:image/png;base64,')
        streams = [shown["stream"] for _, shown in cells if "stream" in shown]
        self.assertRegex(streams[0], r"^Runtime error 207 at \$[0-9A-F]{8}\n$")
        self.assertIn("Flights: 40, seed 7", streams[1])


    def test_the_rendered_page_shows_the_charts(self):
        import nbconvert
        run, _ = self.runs["first_flights.ipynb"]
        if isinstance(run, Exception):
            self.fail(str(run))
        page, _ = nbconvert.HTMLExporter().from_notebook_node(run)
        flights = re.findall(r'<div class="ascent-flight">.*?</div>', page, re.S)
        self.assertEqual(len(flights), 3)
        # The two flights that completed, each with its chart; the one that
        # stopped without.
        charts = [re.findall(r'<img src="data:image/png;base64,([^"]+)"', f) for f in flights]
        self.assertEqual([len(c) for c in charts], [1, 1, 0])
        for [chart] in charts[:2]:
            png = base64.b64decode(chart, validate=True)
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")),
                             (520, 150))
        self.assertNotIn("<svg", "".join(flights))
        # The panels of flight.plot(), matplotlib's own PNG output.
        self.assertEqual(len(re.findall(r'<img src="data:image/png;base64,', page)), 3)
        if os.environ.get("ASCENT_KEEP_PAGE"):
            Path(os.environ["ASCENT_KEEP_PAGE"]).write_text(page)


if __name__ == "__main__":
    lacking = missing()
    if lacking:
        print(f"needs {lacking}: skipped")
        sys.exit(77)
    unittest.main()
