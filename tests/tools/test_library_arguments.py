#!/usr/bin/env python3
"""Arguments of ascent.campaign and ascent.optimize that cannot be flown:
each is refused before any flight, at once whatever its size, with an
error naming the argument (TypeError for a wrong type, ToolError for a
value out of range), never Python's raw OverflowError or TypeError."""

import importlib
import concurrent.futures
import os
import subprocess
import sys
import textwrap
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
BUILD_PYTHON = str(Path(EXE).resolve().parent / "python")
sys.path.insert(0, BUILD_PYTHON)
import ascent  # noqa: E402
import ascent.campaign  # noqa: E402
from ascent.errors import ToolError  # noqa: E402

if ascent.engine_error() is not None:
    print("the flight engine is not built:", ascent.engine_error())
    sys.exit(77)


class NoFlights(concurrent.futures.Executor):
    """An executor that fails the test if a campaign gives it anything."""

    def __init__(self, threads=2):
        self.threads = threads

    def submit(self, fn, /, *args, **kwargs):
        raise AssertionError("a flight was submitted")


def monte_carlo(**changes):
    kwargs = dict(turn_time=6, maxa=20, executor=NoFlights())
    kwargs.update(changes)
    return ascent.campaign.monte_carlo(kwargs.pop("flights", 3), **kwargs)


def grid(turn_times=("6", "7", "1"), **changes):
    kwargs = dict(turn_times=turn_times, maxa=("20", "20", "1"), executor=NoFlights())
    kwargs.update(changes)
    return ascent.campaign.grid(**kwargs)


class CampaignArguments(unittest.TestCase):
    def test_refused_before_any_flight_naming_the_argument(self):
        cases = [
            (lambda: grid(("1", "inf", "1")), ToolError, "turn_times: 'inf' is not a finite number"),
            (lambda: grid(("1", "1e999999", "1")), ToolError, "turn_times: '1e999999' is not a finite number"),
            (lambda: grid(("1", "9", "1e-300")), ToolError, "has more than 100000 values"),
            (lambda: grid(("1", "9", "1e-999999")), ToolError, "has more than 100000 values"),
            (lambda: grid(("one", "9", "1")), ToolError, "turn_times: 'one' is not a finite number"),
            (lambda: grid(jobs="2"), TypeError, "jobs: expected an int, not str"),
            (lambda: monte_carlo(jobs="2"), TypeError, "jobs: expected an int, not str"),
            (lambda: monte_carlo(jobs=2.0), TypeError, "jobs: expected an int, not float"),
            (lambda: monte_carlo(jobs=10 ** 20), ToolError, "jobs: 100000000000000000000 is not 1 to 1024"),
            (lambda: monte_carlo(jobs=0), ToolError, "jobs: 0 is not 1 to 1024"),
            (lambda: monte_carlo(flights="3"), TypeError, "flights: expected an int, not str"),
            (lambda: monte_carlo(flights=10 ** 20), ToolError, "flights: 100000000000000000000 is not 1 to"),
            (lambda: monte_carlo(seed="7"), TypeError, "seed: expected an int, not str"),
            (lambda: monte_carlo(keep_worst=-1), ToolError, "keep_worst: -1 is not at least 0"),
            (lambda: monte_carlo(turn_time="6"), TypeError, "turn_time: expected a number, not str"),
            (lambda: monte_carlo(thrust_sigma=None), TypeError, "thrust_sigma: expected a number, not NoneType"),
            (lambda: monte_carlo(executor=NoFlights("many")), TypeError,
             "executor: its threads must be a whole number of at least 1, not 'many'"),
            (lambda: grid(executor=NoFlights(0)), TypeError, "executor: its threads must be"),
            (lambda: grid(executor=object()), TypeError, "executor: not an executor"),
            # TO too, even where no value of the grid reaches it.
            (lambda: grid(maxa=("80", "100", "30")), ToolError, "maxa: 100.0 is out of range"),
            (lambda: monte_carlo(keep_worst=2), ToolError, "keep_worst needs keep"),
            (lambda: monte_carlo(disperse={"core_mass_kg": 1}, program=EXE), ToolError,
             "disperse and program: a program flies only its own vehicle"),
            # Refused before any scheduler is asked (none listens there).
            (lambda: monte_carlo(executor="127.0.0.1:1", jobs=2), ToolError,
             "jobs and executor: on a cluster the workers' threads fly the flights"),
            (lambda: grid(executor="127.0.0.1:1", program=EXE), ToolError,
             "program and executor: the workers fly in-process"),
        ]
        for call, kind, words in cases:
            with self.subTest(words):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIn(words, str(caught.exception))

    def test_a_closed_dask_client_is_refused_as_closed(self):
        # Under an interpreter with Dask (Debian's, where this one has
        # none); an in-process cluster, listening on no port.
        script = textwrap.dedent(f"""
            import sys
            sys.path.insert(0, {BUILD_PYTHON!r})
            import distributed, ascent.campaign
            from ascent.errors import ToolError
            client = distributed.Client(processes=False, n_workers=1, threads_per_worker=1,
                                        dashboard_address=None)
            client.close()
            try:
                ascent.campaign.monte_carlo(3, turn_time=6, maxa=20, executor=client)
            except ToolError as e:
                print(e)
        """)
        for python in (sys.executable, "/usr/bin/python3"):
            probe = subprocess.run([python, "-c", "import distributed"], capture_output=True)
            if probe.returncode == 0:
                break
        else:
            self.skipTest("no interpreter here has Dask's distributed (python3-distributed)")
        done = subprocess.run([python, "-c", script], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), "the Dask client given is closed, not running: give one that is "
                                              "connected to its scheduler")


class OptimizeArguments(unittest.TestCase):
    def setUp(self):
        try:
            importlib.import_module("scipy.optimize")
        except ImportError:
            self.skipTest(f"SciPy is missing for {sys.executable}")

    def test_refused_before_any_flight_naming_the_argument(self):
        from ascent import optimize as opt
        cases = [
            (dict(scan=10 ** 9), ToolError, "scan: 1000000000 turn times, more than a scan flies (100000)"),
            (dict(scan="15"), TypeError, "scan: expected an int, not str"),
            (dict(jobs="2"), TypeError, "jobs: expected an int, not str"),
            (dict(jobs=10 ** 20), ToolError, "jobs: 100000000000000000000 is not 1 to 1024"),
            (dict(free=[opt.Free("dry_mass_kg", 3000.5, 4000)]), ToolError,
             "free dry_mass_kg=3000.5: vehicle dry_mass_kg: expected a whole number of kg, not 3000.5"),
            (dict(free=[opt.Free("main_nozzle_exit_diameter_m", 1, 1e300)]), ToolError,
             "vehicle main_nozzle_exit_diameter_m: 1e+300 makes a value the flight computes from it beyond"),
        ]
        for kwargs, kind, words in cases:
            with self.subTest(words):
                with self.assertRaises(kind) as caught:
                    opt.optimize(executor=NoFlights(), **kwargs)
                self.assertIn(words, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
