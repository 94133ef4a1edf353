#!/usr/bin/python3
"""Speed of a campaign on a Dask cluster of two local workers.

1. A flight's cost in-process: the campaign's dispersed flights flown by
   `chunks.fly_chunk` in one thread, ms a flight.
2. Dask's cost per task: no-op tasks through the same scheduler and
   workers, ms a task (what a chunk pays on top of its flights).
3. Flights per second of the same Monte Carlo campaign (tools/campaign, as
   a user runs it, with --csv):
   - on the cluster: a scheduler and two workers of one thread each,
     processes on 127.0.0.1 (--scheduler);
   - in-process, --jobs 2;
   - through the program, --jobs 2 (--program).

The runs take turns, best of --repeat, so that a busy machine hurts them
alike.  The machine may be shared: the figures are as measured, for a
person to read, never a test.  Needs Dask's distributed (Debian's, for
/usr/bin/python3).

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_cluster.py \
        [--flights N] [--repeat N]
"""

import argparse
import itertools
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(HERE, os.pardir, "build", "python"))

import ascent  # noqa: E402
from ascent.campaign import chunks, cluster, sampling  # noqa: E402
from ascent.cli import campaign as camp  # noqa: E402
from ascent.cli import common as cli  # noqa: E402
from ascent.program import places  # noqa: E402
from ascent.program import profile as prof  # noqa: E402

TOOL = os.path.join(HERE, os.pardir, "tools", "campaign")
SEED = 2024
WAIT = 60.0   # [s] for the scheduler and the workers to come up


def campaign_args(n, profile):
    return ["monte-carlo", str(n), "--turn-time", "6", "--maxa", "19.7111",
            "--seed", str(SEED), "--thrust-sigma", "1", "--burn-rate-sigma",
            "1", "--turn-time-sigma", "0.05", "--maxa-sigma", "1",
            "--profile", profile]


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def _die_with_parent():
    """In a scheduler or worker before its start: SIGKILL when the bench
    dies, however it dies (prctl's parent-death signal); no nanny, so
    nothing else of the cluster would outlive it."""
    import ctypes
    pr_set_pdeathsig = 1
    ctypes.CDLL(None).prctl(pr_set_pdeathsig, int(signal.SIGKILL), 0, 0, 0)


class LocalCluster:
    """A scheduler and two one-thread workers on 127.0.0.1, with only the
    package on their path."""

    def __init__(self, folder, pythonpath):
        self.procs = []
        info = os.path.join(folder, "scheduler.json")
        # Every port chosen free, every one on the loopback (the HTTP
        # servers listen on every address unless told otherwise).
        self._start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                     "--port", "0", "--no-dashboard", "--dashboard-address",
                     "127.0.0.1:0", "--scheduler-file", info], folder)
        deadline = time.monotonic() + WAIT
        while not _address(info):
            if time.monotonic() > deadline:
                self.stop()
                raise cli.ToolError("the scheduler did not start")
            time.sleep(0.1)
        self.address = _address(info)
        for name in ("one", "two"):
            self._start(["distributed.cli.dask_worker", self.address,
                         "--host", "127.0.0.1", "--nthreads", "1",
                         "--no-nanny", "--no-dashboard",
                         "--dashboard-address", "127.0.0.1:0", "--name", name,
                         "--local-directory", os.path.join(folder, name)],
                        folder, {"PYTHONPATH": pythonpath})
        import distributed
        self.client = distributed.Client(self.address, timeout=WAIT,
                                         set_as_default=False)
        self.client.wait_for_workers(2, timeout=WAIT)

    def _start(self, args, folder, env=None):
        log = open(os.path.join(folder, f"{len(self.procs)}.log"), "wb")
        with log:
            self.procs.append(subprocess.Popen(
                [sys.executable, "-m", *args],
                env={**os.environ, **(env or {})}, stdin=subprocess.DEVNULL,
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=_die_with_parent))

    def task_overhead(self, tasks):
        """Seconds a no-op task, mapped and streamed back as the campaign
        maps and streams its chunks."""
        import distributed
        start = time.perf_counter()
        futures = self.client.map(_noop, range(tasks), pure=False)
        for _ in distributed.as_completed(futures, loop=self.client.loop,
                                          with_results=True):
            pass
        return (time.perf_counter() - start) / tasks

    def stop(self):
        client = getattr(self, "client", None)
        if client is not None:
            client.close(timeout=10)
        for proc in self.procs:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait(timeout=WAIT)


def _noop(i):
    return i


def _address(path):
    try:
        with open(path) as f:
            return json.load(f).get("address")
    except (OSError, ValueError):
        return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flights", type=cli.positive_int, default=4000)
    parser.add_argument("--repeat", type=cli.positive_int, default=3)
    parser.add_argument("--program", default=places.default_program())
    parser.add_argument("--profile", default=places.default_profile())
    args = parser.parse_args(argv)
    cluster.import_distributed()
    program = places.check_program(args.program)
    nominal = places.read_profile(args.profile)
    prof.check_profile(nominal, args.profile)
    plans = sampling.sample_flights(
        args.flights, sampling.dispersions(**camp.dispersion_args(camp.parse_args(
            campaign_args(args.flights, args.profile)))), SEED)
    context = chunks.FlightContext(nominal, 120.0)

    sample = plans[:min(len(plans), 500)]
    per_flight = best(lambda: chunks.fly_chunk(sample, context),
                      args.repeat) / len(sample)
    size = chunks.chunk_size(len(plans), 2)
    package = os.path.dirname(os.path.dirname(ascent.__file__))
    with tempfile.TemporaryDirectory(prefix="ascent-bench-") as tmp:
        dask = LocalCluster(tmp, package)
        try:
            overhead = min(dask.task_overhead(1000)
                           for _ in range(args.repeat))
            runs_so_far = itertools.count()

            def tool(*extra):
                def go():
                    csv = os.path.join(tmp, f"{next(runs_so_far)}.csv")
                    subprocess.run(
                        [sys.executable, TOOL, *campaign_args(
                            len(plans), args.profile), "--csv", csv, *extra],
                        check=True, stdout=subprocess.DEVNULL,
                        env={**os.environ, "PYTHONPATH": package})
                return go

            runs = {"cluster": tool("--scheduler", dask.address),
                    "in-process": tool("--jobs", "2"),
                    "program": tool("--jobs", "2", "--program", program)}
            times = {name: [] for name in runs}
            for _ in range(args.repeat):
                for name, fn in runs.items():
                    times[name].append(best(fn, 1))
        finally:
            dask.stop()
    print(f"{ascent.build_id()}, {len(plans)} flights, best of "
          f"{args.repeat} (as measured on a machine that may be shared)")
    print(f"a flight in-process, one thread:  {per_flight * 1e3:.2f} ms "
          f"({1 / per_flight:.0f} flights/s)")
    print(f"Dask, a no-op task:               {overhead * 1e3:.2f} ms")
    print(f"chunk of this campaign:           {size} flights "
          f"(at most {chunks.CHUNK_FLIGHTS})")
    for name, label in (("cluster", "two local workers (--scheduler)"),
                        ("in-process", "in-process, --jobs 2"),
                        ("program", "the program, --jobs 2")):
        t = min(times[name])
        print(f"{label + ':':34}{len(plans) / t:6.0f} flights/s "
              f"({t:.2f} s)")
    return 0


if __name__ == "__main__":
    cli.tool_main("bench_cluster", main)
