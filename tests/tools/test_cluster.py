#!/usr/bin/env python3
"""Tests of `campaign --scheduler`: a real Dask scheduler and two workers,
processes on 127.0.0.1 with only the built package on their path, against
the local in-process campaign (the same rows, summary and kept flights), a
worker killed in the middle, the only worker killed under a nanny, Ctrl-C,
a worker of another build before and during a campaign, a chunk that
raises, more workers dying than the scheduler allows, and the errors a user
meets before any flight.  Every log goes to a temporary folder.

Exit code 77 (skipped) when this interpreter has no Dask distributed.
"""

import gc
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
SKIPPED = 77

try:
    import distributed
except ImportError:
    print(f"skipped: {sys.executable} has no Dask distributed (apt-get "
          f"install python3-distributed)")
    sys.exit(SKIPPED)

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
BUILD_PYTHON = next((p for p in os.environ.get("PYTHONPATH", "").split(":")
                     if p and (Path(p) / "ascent").is_dir()),
                    str(SOURCE / "build" / "python"))
TOOL = SOURCE / "tools" / "campaign"
NARROW = SOURCE / "tests" / "tools" / "fixtures" / "narrow_window.dat"
SHIPPED = SOURCE / "data" / "s1.dat"
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
import reaped  # noqa: E402
import sessions  # noqa: E402

WAIT = 60.0   # [s] bound of every wait for a process or the cluster

# Dispersed flights of the shipped profile: most complete, some stop. Long
# enough (several seconds on two cores) to kill a worker or press Ctrl-C in
# the middle.
LONG = ["monte-carlo", "1500", "--turn-time", "6", "--maxa", "20",
        "--seed", "5", "--thrust-sigma", "2", "--maxa-sigma", "1",
        "--profile", str(SHIPPED)]


def campaign(*args, python=sys.executable, **kwargs):
    return subprocess.run([python, str(TOOL), *args],
                          capture_output=True, text=True, timeout=300,
                          env=client_env(), **kwargs)


def client_env():
    return {**os.environ, "PYTHONPATH": BUILD_PYTHON}


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.communicate(timeout=WAIT)


def wait_until(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"waited {timeout:g} s for {what}")


class Cluster:
    """A scheduler and workers, each in a process group of its own, on
    127.0.0.1 at ports they choose themselves (their HTTP servers too,
    which listen on every address unless told otherwise)."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.workers = {}
        self.scheduler = None
        self.client = None

    def start_scheduler(self, env=None):
        info = self.folder / "scheduler.json"
        self.scheduler = self._start(
            "distributed.cli.dask_scheduler", "scheduler",
            ["--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--dashboard-address", "127.0.0.1:0",
             "--scheduler-file", str(info)], {**os.environ, **(env or {})})
        wait_until(lambda: info.exists() and info.stat().st_size > 0,
                   "the scheduler's address")
        wait_until(lambda: "address" in _json(info), "the scheduler's file")
        self.address = _json(info)["address"]
        assert self.address.startswith("tcp://127.0.0.1:"), self.address
        self.client = distributed.Client(self.address, timeout=WAIT,
                                         set_as_default=False)

    def _start(self, module, name, args, env, shell=()):
        log = open(self.folder / f"{name}.log", "wb")
        with log:
            return reaped.popen(
                [*shell, sys.executable, "-m", module, *args], env=env,
                cwd=self.folder, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)

    def start_worker(self, name, nthreads=1, pythonpath=None, nanny=False,
                     shell=()):
        """A worker; under a nanny, which starts it again when it dies;
        started by the shell command shell followed by its own command.
        The temporary files of a worker killed in the middle of a chunk
        stay in this cluster's folder."""
        tmp = self.folder / name / "tmp"
        tmp.mkdir(parents=True, exist_ok=True)
        env = {**os.environ, "PYTHONPATH": pythonpath or BUILD_PYTHON,
               "TMPDIR": str(tmp)}
        self.workers[name] = self._start(
            "distributed.cli.dask_worker", name,
            [self.address, "--host", "127.0.0.1", "--name", name,
             "--nthreads", str(nthreads),
             "--nanny" if nanny else "--no-nanny", "--no-dashboard",
             "--dashboard-address", "127.0.0.1:0",
             "--local-directory", str(self.folder / name)], env, shell)

    def wait_for(self, names):
        wait_until(lambda: sorted(self.names().values()) == sorted(names),
                   f"the workers {names}")

    def names(self):
        """Address -> name of the workers the scheduler has."""
        return {address: w["name"] for address, w in
                self.client.scheduler_info()["workers"].items()}

    def kill(self, name):
        kill_group(self.workers.pop(name))

    def address_of(self, name):
        return next(a for a, n in self.names().items() if n == name)

    def kill_worker_process(self, name, before=None):
        """SIGKILL to the process of the worker of this name (not to its
        nanny) while it flies a chunk, once it is at another address than
        before; its address."""
        def flying():
            return [a for a, n in self.names().items() if n == name and
                    a != before and self.client.processing().get(a)]
        wait_until(flying, f"worker {name} to fly")
        address = flying()[0]
        pid = self.client.run(os.getpid, workers=[address])[address]
        os.kill(pid, signal.SIGKILL)
        return address

    def tasks(self):
        return self.client.run_on_scheduler(
            lambda dask_scheduler: len(dask_scheduler.tasks))

    def stop(self):
        if self.client is not None:
            self.client.close(timeout=10)
        for proc in list(self.workers.values()) + [self.scheduler]:
            if proc is not None:
                kill_group(proc)


def collected_and_idle():
    # A Dask future the caller no longer holds is released on the
    # scheduler once Python frees it, which for one held in a reference
    # cycle (a done-callback's) is at a garbage collection.
    gc.collect()
    return CLUSTER.tasks() == 0


def _json(path):
    try:
        return json.loads(path.read_text())
    except ValueError:
        return {}


CLUSTER = None


def setUpModule():
    global CLUSTER
    tmp = tempfile.TemporaryDirectory(prefix="ascent-cluster-test-")
    unittest.addModuleCleanup(tmp.cleanup)
    # Workers of one and of two threads: the rows may not depend on it.
    CLUSTER = Cluster(tmp.name)
    unittest.addModuleCleanup(CLUSTER.stop)
    CLUSTER.start_scheduler()
    CLUSTER.start_worker("one", 1)
    CLUSTER.start_worker("two", 2)
    CLUSTER.wait_for(["one", "two"])


def rows_by_flight(text):
    return {line.split(",", 1)[0]: line
            for line in text.splitlines()[2:]}


REFERENCE = []   # the CSV of the local run of LONG, once made


def long_reference():
    if not REFERENCE:
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "local.csv"
            done = campaign(*LONG, "--csv", str(path), "--jobs", "2")
            assert done.returncode == 0, done.stderr
            REFERENCE.append(path.read_text())
    return REFERENCE[0]


WORKER_WAIT = 3.0   # [s] a campaign waits for a worker to come back

# The campaign of the command line LONG ..., --csv FILE --scheduler
# ADDRESS, by the library, waiting WORKER_WAIT seconds for a worker.
WAITING_CAMPAIGN = f"""
import sys
from ascent import campaign
from ascent.campaign.cluster import ClusterExecutor
from ascent.errors import ToolError
args = sys.argv[1:]
try:
    executor = ClusterExecutor(args[-1], worker_wait={WORKER_WAIT})
    try:
        campaign.monte_carlo(
            flights=int(args[1]), turn_time=6, maxa=20, seed=5,
            thrust_sigma=2, maxa_sigma=1, profile=args[args.index(
                "--profile") + 1], csv=args[args.index("--csv") + 1],
            executor=executor)
    finally:
        executor.shutdown(wait=False, cancel_futures=True)
except ToolError as e:
    print(f"campaign: {{e}}", file=sys.stderr)
    sys.exit(2)
"""


def start_long_campaign(test, address, path,
                        tool=(sys.executable, str(TOOL))):
    """LONG on the cluster into path, stopped at the end of the test."""
    proc = reaped.popen(
        [*tool, *LONG, "--csv", str(path), "--scheduler", address],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=client_env())
    test.addCleanup(kill_group, proc)
    return proc


class ClusterTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)

    def fly_both(self, name, args):
        """The campaign locally and on the cluster: CSV, stdout, kept
        folder of each."""
        got = {}
        for where, extra in (("local", ["--jobs", "2"]),
                             ("cluster", ["--scheduler", CLUSTER.address])):
            folder = self.tmp / name / where
            folder.mkdir(parents=True)
            done = campaign(*args, *extra, "--csv", "flights.csv", "--keep",
                            "kept", "--keep-worst", "2", cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "")
            got[where] = ((folder / "flights.csv").read_bytes(), done.stdout,
                          folder / "kept")
        return got["local"], got["cluster"]

    def assert_same_folders(self, local, cluster):
        names = sorted(p.relative_to(local) for p in local.rglob("*"))
        self.assertEqual(names,
                         sorted(p.relative_to(cluster)
                                for p in cluster.rglob("*")))
        for name in names:
            a, b = (local / name), (cluster / name)
            if a.is_dir():
                continue
            if a.name == "ascent-stderr.txt":
                # A stop's line names a code address that differs from
                # process to process; the code is what counts.
                a, b = (re.sub(r"\$[0-9A-F]+", "$", p.read_text())
                        for p in (a, b))
                self.assertEqual(a, b, name)
            else:
                self.assertEqual(a.read_bytes(), b.read_bytes(), name)

    def test_the_function_flies_on_a_client_given_as_the_command_does(self):
        args = ["monte-carlo", "60", "--turn-time", "6", "--maxa", "20",
                "--seed", "3", "--thrust-sigma", "3", "--maxa-sigma", "1",
                "--profile", str(NARROW)]
        local = self.tmp / "local.csv"
        done = campaign(*args, "--jobs", "2", "--csv", str(local))
        self.assertEqual(done.returncode, 0, done.stderr)
        sys.path.insert(0, BUILD_PYTHON)
        self.addCleanup(sys.path.remove, BUILD_PYTHON)
        import ascent.campaign
        client = distributed.Client(CLUSTER.address, set_as_default=False)
        self.addCleanup(client.close)
        for name, executor in (("client", client),
                               ("its executor", client.get_executor())):
            with self.subTest(name):
                path = self.tmp / f"{name}.csv"
                result = ascent.campaign.monte_carlo(
                    60, turn_time=6, maxa=20, seed=3, thrust_sigma=3,
                    maxa_sigma=1, profile=str(NARROW), executor=executor,
                    csv=str(path))
                self.assertEqual(path.read_bytes(), local.read_bytes())
                self.assertEqual(result.summary, done.stdout.split(
                    "\nCSV written to")[0].splitlines())
        del result
        wait_until(collected_and_idle, "the queue to empty")

    def test_the_cluster_listens_on_the_loopback_only(self):
        # A scheduler and each worker: their own port and their HTTP
        # server's.
        procs = [CLUSTER.scheduler, *CLUSTER.workers.values()]
        listening = [a for p in procs for a in reaped.listening(p.pid)]
        self.assertGreaterEqual(len(listening), 2 * len(procs))
        self.assertEqual({ip for ip, _ in listening}, {"127.0.0.1"})

    def test_the_recipe_of_the_docs_listens_on_the_loopback_only(self):
        # The scheduler and a worker (under its nanny) as docs/cluster.md
        # prints them, at ports free here.
        scheduler, worker = recipe()
        port, dashboard = free_port(), free_port()
        folder = self.tmp / "recipe"
        folder.mkdir()
        cluster = Cluster(folder)
        self.addCleanup(cluster.stop)

        def start(name, line, env):
            args = (line.replace("8786", str(port))
                    .replace("8787", str(dashboard)).split())
            self.assertEqual(args[0], "dask")
            module = f"distributed.cli.dask_{args[1]}"
            return cluster._start(module, name, args[2:], env)
        cluster.scheduler = start("scheduler", scheduler, os.environ)
        address = f"tcp://127.0.0.1:{port}"
        wait_until(lambda: _answers(port), f"the scheduler at {address}")
        cluster.client = distributed.Client(address, timeout=WAIT,
                                            set_as_default=False)
        env, line = worker
        cluster.workers["worker"] = start(
            "worker", line, {**os.environ, **env, "PYTHONPATH": BUILD_PYTHON})
        wait_until(lambda: len(cluster.names()) == 1,
                   f"a worker to join {address}")
        procs = [cluster.scheduler, cluster.workers["worker"]]
        listening = [a for p in procs for a in reaped.listening(p.pid)]
        # The scheduler's two, the nanny's and the worker's two.
        self.assertGreaterEqual(len(listening), 5, listening)
        self.assertEqual({ip for ip, _ in listening}, {"127.0.0.1"})

    def test_same_rows_summary_and_kept_flights_as_locally(self):
        # Flights that complete and flights that stop; a grid and a Monte
        # Carlo campaign whose chunks come back in any order.
        cases = {
            "grid": ["grid", "--turn-times", "5", "7", "0.5", "--maxa", "18",
                     "22", "1", "--profile", str(SHIPPED)],
            "monte carlo": ["monte-carlo", "60", "--turn-time", "6",
                            "--maxa", "20", "--seed", "3", "--thrust-sigma",
                            "3", "--burn-rate-sigma", "2", "--maxa-sigma",
                            "1", "--profile", str(NARROW)],
        }
        for name, args in cases.items():
            with self.subTest(name):
                (csv_l, out_l, kept_l), (csv_c, out_c, kept_c) = \
                    self.fly_both(name, args)
                self.assertEqual(csv_l, csv_c)
                self.assertEqual(out_l, out_c)
                self.assertIn("Kept ", out_c)
                self.assert_same_folders(kept_l, kept_c)

    def test_a_vehicle_flies_on_the_workers_as_locally(self):
        # The chunks carry the vehicle to the workers: a worker flying the
        # vehicle as it is would give other rows.
        vehicle = self.tmp / "lighter.toml"
        vehicle.write_text("core_mass_kg = 1072288\n"
                           "core_inert_mass_kg = 113314\n")
        args = ["monte-carlo", "40", "--turn-time", "6", "--maxa", "20",
                "--seed", "5", "--thrust-sigma", "3", "--profile",
                str(NARROW), "--vehicle", str(vehicle)]
        (csv_l, out_l, kept_l), (csv_c, out_c, kept_c) = \
            self.fly_both("vehicle", args)
        self.assertIn(b'; vehicle={"core_mass_kg":1072288.0,', csv_l)
        self.assertEqual(csv_l, csv_c)
        self.assertEqual(out_l, out_c)
        self.assert_same_folders(kept_l, kept_c)

    def test_dispersed_fields_fly_on_the_workers_as_locally(self):
        # Each flight's own vehicle goes with its plan: a worker flying the
        # campaign's one vehicle would give other rows.
        args = ["monte-carlo", "40", "--turn-time", "6", "--maxa", "20",
                "--seed", "5", "--thrust-sigma", "1", "--profile",
                str(NARROW), "--disperse", "core_mass_kg=0.5",
                "--disperse", "main_exhaust_velocity_m_s=0.3"]
        (csv_l, out_l, kept_l), (csv_c, out_c, kept_c) = \
            self.fly_both("disperse", args)
        self.assertIn(b",core_mass_kg_factor,", csv_l)
        self.assertEqual(csv_l, csv_c)
        self.assertEqual(out_l, out_c)
        self.assert_same_folders(kept_l, kept_c)
        tables = [(self.tmp / "disperse" / where /
                   "flights.sensitivity.csv").read_bytes()
                  for where in ("local", "cluster")]
        self.assertEqual(tables[0], tables[1])

    def test_a_worker_killed_in_the_middle_changes_no_row(self):
        reference = long_reference()
        CLUSTER.start_worker("doomed", 1)
        CLUSTER.wait_for(["one", "two", "doomed"])
        self.addCleanup(self.restore_workers)
        path = self.tmp / "long.csv"
        proc = self.start_long_campaign(path)
        doomed = next(a for a, n in CLUSTER.names().items()
                      if n == "doomed")
        # In the middle: rows are out and the worker is flying a chunk.
        wait_until(lambda: proc.poll() is not None or (
            sessions.rows_so_far(self.tmp, "long.csv") > 0
            and CLUSTER.client.processing().get(doomed)),
            "the campaign's first rows")
        CLUSTER.kill("doomed")
        self.assertIsNone(proc.poll(), "the campaign ended before the kill")
        out, err = proc.communicate(timeout=WAIT)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(path.read_text(), reference)

    def start_long_campaign(self, path):
        return start_long_campaign(self, CLUSTER.address, path)

    def restore_workers(self):
        if "doomed" in CLUSTER.workers:
            CLUSTER.kill("doomed")
        CLUSTER.wait_for(["one", "two"])

    def test_ctrl_c_cancels_the_queue_and_keeps_finished_rows(self):
        reference = rows_by_flight(long_reference())
        path = self.tmp / "long.csv"
        proc = self.start_long_campaign(path)
        wait_until(lambda: proc.poll() is not None or
                   sessions.rows_so_far(self.tmp, "long.csv") >= 5,
                   "the campaign's first rows")
        self.assertIsNone(proc.poll(), "the campaign ended before Ctrl-C")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=WAIT)
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(err.splitlines(), ["campaign: interrupted"])
        rows = rows_by_flight(path.read_text())
        self.assertGreaterEqual(len(rows), 5)
        self.assertLess(len(rows), 1500)
        self.assertEqual(list(rows), sorted(rows, key=int))
        for number, row in rows.items():
            self.assertEqual(row, reference[number])
        self.assertIn(f"Flights: {len(rows)} of 1500 (interrupted)", out)
        # Nothing of the campaign is left queued on the cluster.
        wait_until(lambda: CLUSTER.tasks() == 0, "the queue to empty")

    def test_a_worker_of_another_build_is_refused_before_any_flight(self):
        CLUSTER.start_worker("other", 1, other_build(self.tmp))
        self.addCleanup(self.restore_workers_after_other)
        CLUSTER.wait_for(["one", "two", "other"])
        address = next(a for a, n in CLUSTER.names().items() if n == "other")
        done = campaign(*LONG, "--csv", "long.csv", "--scheduler",
                        CLUSTER.address, cwd=self.tmp)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stderr.splitlines(), [
            f"campaign: worker other ({address}) has another build of "
            f"ascent (ascent 0.9 elsewhere; here {ascent_build()}): one "
            f"campaign flies one build"])
        self.assertEqual(list(self.tmp.iterdir()), [self.tmp / "other"])
        self.assertEqual(CLUSTER.tasks(), 0)

    def restore_workers_after_other(self):
        if "other" in CLUSTER.workers:
            CLUSTER.kill("other")
        CLUSTER.wait_for(["one", "two"])


def recipe():
    """The scheduler's command line of docs/cluster.md and its worker's
    (the variables it sets, the command line)."""
    text = (SOURCE / "docs" / "cluster.md").read_text()
    lines = " ".join(line.strip() for line in text.replace("\\\n", " ")
                     .splitlines() if line.startswith("    "))
    scheduler = re.search(r"(dask scheduler .*?)(?= PYTHONPATH=|$)", lines)
    worker = re.search(r"PYTHONPATH=(\S+) +(dask worker .*?)(?= /usr/bin|$)",
                       lines)
    assert scheduler and worker, "no dask scheduler and worker in the docs"
    return scheduler.group(1).strip(), (
        {"PYTHONPATH": worker.group(1)}, worker.group(2).strip())


def _answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
    except OSError:
        return False
    return True


def other_build(folder):
    """A package `ascent` of another build, without the tools: its path."""
    fake = folder / "other" / "ascent"
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text(
        "def build_id():\n    return 'ascent 0.9 elsewhere'\n")
    return str(fake.parent)


# A worker's process may write no byte to a file: a full disk, as far as a
# flight's temporary files go.
NO_FILE_WRITES = ("sh", "-c", 'ulimit -f 0 && exec "$@"', "sh")


def solo_cluster(test, nanny=False, scheduler_env=None):
    """A scheduler of its own whose only worker, "solo", has one thread:
    LONG takes it several seconds.  Stopped at the end of the test."""
    tmp = tempfile.TemporaryDirectory(prefix="ascent-cluster-test-")
    test.addCleanup(tmp.cleanup)
    cluster = Cluster(tmp.name)
    test.addCleanup(cluster.stop)
    cluster.start_scheduler(scheduler_env)
    cluster.start_worker("solo", 1, nanny=nanny)
    cluster.wait_for(["solo"])
    return cluster


class FaultTest(unittest.TestCase):
    """Workers lost, of another build or failing while a campaign flies."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)
        self.csv = self.tmp / "long.csv"

    def start_after_first_rows(self, cluster, tool=(sys.executable,
                                                    str(TOOL))):
        """LONG on the cluster, once its first rows are out."""
        proc = start_long_campaign(self, cluster.address, self.csv, tool)
        wait_until(lambda: proc.poll() is not None or
                   sessions.rows_so_far(self.tmp, self.csv.name) > 0,
                   "the campaign's first rows")
        self.assertIsNone(proc.poll(), "the campaign ended already")
        return proc

    def assert_ended(self, proc, line):
        """Exit code 2, one line matching line, and the rows finished
        before in the CSV: the local run's, from the first flight on."""
        _, err = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 2, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, f"^campaign: {line}\n$")
        reference = long_reference().splitlines()
        rows = self.csv.read_text().splitlines()
        self.assertLess(len(rows), len(reference))
        self.assertEqual(rows, reference[:len(rows)])

    def test_the_only_worker_killed_under_its_nanny_changes_no_row(self):
        cluster = solo_cluster(self, nanny=True)
        proc = self.start_after_first_rows(cluster)
        cluster.kill_worker_process("solo")
        out, err = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(self.csv.read_text(), long_reference())

    def test_with_every_worker_gone_for_the_wait_the_rows_are_kept(self):
        # The library's campaign with a wait of seconds, not the
        # command's minute.
        cluster = solo_cluster(self)
        proc = self.start_after_first_rows(
            cluster, [sys.executable, "-c", WAITING_CAMPAIGN])
        cluster.kill("solo")
        self.assert_ended(proc, re.escape(
            f"--scheduler {cluster.address}: every worker is gone and none "
            f"joined within {WORKER_WAIT:g} s"))

    def test_a_worker_of_another_build_joining_later_ends_the_campaign(self):
        cluster = solo_cluster(self)
        proc = self.start_after_first_rows(cluster)
        cluster.start_worker("other", 1, other_build(self.tmp))
        cluster.wait_for(["solo", "other"])
        self.assert_ended(proc, re.escape(
            f"worker other ({cluster.address_of('other')}) has another "
            f"build of ascent (ascent 0.9 elsewhere; here "
            f"{ascent_build()}): one campaign flies one build"))
        wait_until(lambda: cluster.tasks() == 0, "the queue to empty")

    def test_a_chunk_that_raises_names_its_worker_and_flights(self):
        cluster = solo_cluster(self)
        cluster.start_worker("full", 1, shell=NO_FILE_WRITES)
        cluster.wait_for(["solo", "full"])
        proc = start_long_campaign(self, cluster.address, self.csv)
        self.assert_ended(proc, (
            rf"flights \d+ to \d+ failed on worker full "
            rf"\({re.escape(cluster.address_of('full'))}\): \w+Error: .+"))

    def test_more_workers_dying_than_the_scheduler_allows(self):
        cluster = solo_cluster(self, nanny=True, scheduler_env={
            "DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "1"})
        proc = start_long_campaign(self, cluster.address, self.csv)
        first = cluster.kill_worker_process("solo")
        cluster.kill_worker_process("solo", before=first)
        self.assert_ended(proc, r"flights \d+ to \d+: 2 workers died flying "
                          r"them, more than the scheduler's allowed-failures "
                          r"\(1\)")


def ascent_build():
    done = subprocess.run([sys.executable, "-c",
                           "import ascent; print(ascent.build_id())"],
                          capture_output=True, text=True, env=client_env(),
                          timeout=WAIT)
    return done.stdout.strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ErrorTest(unittest.TestCase):
    def test_one_line_and_exit_2_before_any_flight(self):
        port = free_port()
        grid = ["grid", "--turn-times", "6", "7", "1", "--maxa", "20", "21",
                "1"]
        cases = [
            ([f"tcp://127.0.0.1:{port}"],
             f"--scheduler tcp://127.0.0.1:{port}: no Dask scheduler "
             f"answers there (Connection refused)"),
            # HOST:PORT is taken as tcp://HOST:PORT, as the docs say.
            ([f"localhost:{port}"],
             f"--scheduler localhost:{port}: no Dask scheduler answers "
             f"there (Connection refused)"),
            (["127.0.0.1"], "--scheduler 127.0.0.1: not an address "
             "HOST:PORT (tcp://127.0.0.1:8786)"),
            (["udp://127.0.0.1:8786"], "--scheduler udp://127.0.0.1:8786: "
             "the address of a Dask scheduler is tcp://HOST:PORT"),
            ([f"127.0.0.1:{port}", "--jobs", "2"], "--jobs and --scheduler: "
             "on a cluster the workers' threads fly the flights"),
            ([f"127.0.0.1:{port}", "--program", sys.executable],
             "--program and --scheduler: the workers fly in-process with "
             "their ascent package"),
        ]
        million = ["monte-carlo", "1000001", "--turn-time", "6", "--maxa",
                   "20"]
        cases.append(([f"127.0.0.1:{port}"], "at most 1000000 flights per "
                      "campaign", million))
        for args, line, *command in cases:
            with self.subTest(args[0]):
                with tempfile.TemporaryDirectory() as tmp:
                    done = campaign(*(command[0] if command else grid),
                                    "--csv", "grid.csv", "--scheduler", *args,
                                    cwd=tmp)
                    self.assertEqual(os.listdir(tmp), [])
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stderr.splitlines(),
                                 [f"campaign: {line}"])

    def test_a_wait_for_workers_that_is_no_time_is_refused_first(self):
        # Before any connection: no scheduler answers at this port.
        from ascent.campaign.cluster import ClusterExecutor
        from ascent.errors import ToolError
        address = f"127.0.0.1:{free_port()}"
        for wait, error in [(0, ToolError), (-1.0, ToolError),
                            (float("nan"), ToolError),
                            (float("inf"), ToolError), ("3", TypeError),
                            (True, TypeError)]:
            with self.subTest(wait=wait):
                with self.assertRaisesRegex(error, "^worker_wait: "):
                    ClusterExecutor(address, worker_wait=wait)

    def test_a_campaign_without_scheduler_imports_no_dask(self):
        code = ("import sys\n"
                "from ascent.cli import campaign\n"
                "campaign.main(['grid', '--turn-times', '6', '6', '1', "
                "'--maxa', '20', '20', '1', '--jobs', '1'])\n"
                "print(sorted(m for m in sys.modules\n"
                "             if m.split('.')[0] in ('dask', 'distributed')))")
        done = subprocess.run([sys.executable, "-c", code],
                              capture_output=True, text=True,
                              env=client_env(), timeout=WAIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Flights: 1", done.stdout)
        self.assertEqual(done.stdout.splitlines()[-1], "[]")

    def test_an_interpreter_without_dask_names_the_one_with_it(self):
        other = shutil.which("python3")
        if os.path.realpath(sys.executable) != \
                os.path.realpath("/usr/bin/python3"):
            self.skipTest("Dask here is not Debian's")
        if other is None or subprocess.run(
                [other, "-c", "import distributed"], capture_output=True,
                timeout=WAIT).returncode == 0:
            self.skipTest("every python3 here has Dask")
        done = campaign("grid", "--turn-times", "6", "7", "1", "--maxa", "20",
                        "21", "1", "--scheduler", "127.0.0.1:8786",
                        python=other)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertRegex(done.stderr, r"^campaign: --scheduler: Dask is "
                         r"installed for /usr/bin/python3, not for \S+; run "
                         r"/usr/bin/python3 \S+campaign \.\.\.$")


if __name__ == "__main__":
    unittest.main()
