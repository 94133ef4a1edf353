"""A campaign's flights on a Dask cluster (`campaign ... --scheduler ADDRESS`).

Dask's distributed scheduler does the scheduling, the retries after a lost
worker and the dashboard; this module only cuts the flights into chunks,
maps them onto the workers, streams the chunks back as they finish and
gives the campaign its flights one by one in flight order, with the
contract of `pool.Pool` (`run` yields (index, (outcome, kept folder)),
`stop` after Ctrl-C returns the finished flights not yet given).

A chunk is flown by `fly_chunk`, a plain top-level function that a worker
imports from this package once its task (`chunk_task`) has found the
worker's build to be the client's: the campaign's own in-process flight
(`flying.fly_flight`) for every plan, the outcome read where it flies.
Each chunk's task carries all it needs, the nominal profile's bytes too
(never a path on the client's disk), so that the scheduler can give it to
any worker, also one that joins or comes back after all the others died:
a campaign outlives the loss of every worker if one joins within
WORKER_RETURN seconds.  With --keep, the files of the flights that may be
kept come back as data and are written on the client, in the folders a
local campaign keeps.

Dask is imported only here, and this module only when a campaign is given
a scheduler.
"""

import logging
import math
import os
import pickle
import socket
import sys
import time
import uuid
from concurrent.futures import CancelledError
from dataclasses import dataclass
from types import ModuleType
from typing import Any, Callable, Iterator, Optional, Sequence

from . import flying
from .cli import ToolError
from .profile import check_profile
from .sampling import FlightPlan

CONNECT_TIMEOUT = 5.0     # [s] without an answer by then, no scheduler there
WORKER_TIMEOUT = 15.0     # [s] for a scheduler without workers to get one
# [s] a campaign whose workers all died waits this long for one to join:
# a nanny restarts its worker within seconds, a machine takes longer.
WORKER_RETURN = 60.0
CHECK_EVERY = 1.0         # [s] between two counts of the workers
POLL = 0.05               # [s] between two looks for finished chunks
RESULT_TIMEOUT = 5.0      # [s] to fetch a finished chunk after Ctrl-C
CLOSE_TIMEOUT = 5.0       # [s] to part from the scheduler
# A chunk is about a second of work: long enough that Dask's overhead per
# task (a few milliseconds) is lost in it, short enough that a lost worker
# costs little and the progress line moves.  A dispersed flight of the
# shipped profile takes about 4.5 ms in-process (bench/bench_cluster.py).
FLIGHT_SECONDS = 0.0045
CHUNK_FLIGHTS = round(1.0 / FLIGHT_SECONDS)
# A small campaign still gives every thread several chunks, so that no
# thread sits idle while another finishes a long last chunk.
CHUNKS_PER_THREAD = 4

DEBIAN_PYTHON = "/usr/bin/python3"
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"


def chunk_size(flights: int, threads: int) -> int:
    return max(1, min(CHUNK_FLIGHTS,
                      math.ceil(flights / (threads * CHUNKS_PER_THREAD))))


# ---- on the workers -----------------------------------------------------

@dataclass
class FlightContext:
    """What every chunk of a campaign needs: the nominal profile's bytes,
    the valid orbit's floor, and how many completed flights of lowest
    perigee may be kept (None: no files come back)."""
    profile_bytes: bytes
    min_perigee: float
    keep_worst: Optional[int] = None


@dataclass
class Flown:
    """One flight flown on a worker: its outcome (a few hundred bytes back
    instead of a report of tens of kilobytes) and, when it may be kept,
    its files, name -> bytes."""
    outcome: flying.Outcome
    files: Optional[dict[str, bytes]] = None


def fly_chunk(plans: Sequence[FlightPlan],
              context: FlightContext) -> list[Flown]:
    """Flies the plans in-process as the local campaign flies them.

    With keep_worst, the files come back for every flight that did not
    complete and for this chunk's keep_worst completed flights of lowest
    perigee (the earlier on a tie): the campaign's worst are among the
    chunks' worst."""
    records = check_profile(context.profile_bytes,
                            "the nominal thrust profile")
    keeping = context.keep_worst is not None
    with flying.nominal_file(context.profile_bytes) as path:
        flown = [Flown(*flying.fly_flight(
                    plan, path, records, context.min_perigee,
                    context.profile_bytes if keeping else None))
                 for plan in plans]
    if context.keep_worst is not None:
        done = sorted((f.outcome.perigee, f.outcome.plan.number, i)
                      for i, f in enumerate(flown) if not f.outcome.failed)
        for _, _, i in done[context.keep_worst:]:
            flown[i].files = None
    return flown


def build_probe() -> Callable[[], str]:
    """A function that tells a worker's build.  Being local, it travels by
    value: a worker whose `ascent` is another build, even one without these
    tools, still answers with its build."""
    def build() -> str:
        import ascent
        return str(ascent.build_id())
    return build


# What a chunk's task answers instead of its flights: (ANOTHER_BUILD or
# FAILED, worker's address, worker's name, its build or the error's line).
ANOTHER_BUILD = "another build"
FAILED = "failed"


def chunk_task() -> Callable[[bytes, str], Any]:
    """The task that flies a chunk on a worker, given the pickled (plans,
    FlightContext) and the client's build.

    Being local, it travels by value, and it opens the chunk only after
    checking the worker's build: a worker of another build, even one
    without these tools, answers with its build.  (Were the plans the
    task's own arguments, such a worker would fail to read the task and
    Dask would drop its connection without a word of why.)  So that a
    worker joining in the middle flies nothing of another build either,
    the check is made for every chunk.  A chunk that raises answers with
    the error's line and the worker's name, which Dask's own errors leave
    out."""
    def fly(chunk: bytes, build: str) -> Any:
        import pickle
        from distributed import get_worker
        me = get_worker()
        where = (str(me.address), None if me.name is None else str(me.name))
        try:
            import ascent
            got = str(ascent.build_id())
            if got != build:
                return (ANOTHER_BUILD, *where, got)
            from ascent.tools.cluster import fly_chunk
            plans, context = pickle.loads(chunk)
            return fly_chunk(plans, context)
        except Exception as e:
            lines = str(e).strip().splitlines()
            line = type(e).__name__ + (f": {lines[0]}" if lines and lines[0]
                                       else "")
            return (FAILED, *where, line)
    return fly


def _worker(address: str, name: Optional[str]) -> str:
    return address if name in (None, address) else f"{name} ({address})"


def _mismatch(worker: str, got: str, build: str) -> str:
    return (f"worker {worker} has another build of ascent ({got}; here "
            f"{build}): one campaign flies one build")


# ---- on the client ------------------------------------------------------

def import_distributed() -> ModuleType:
    """Dask's distributed, or one line saying which interpreter has it."""
    try:
        import distributed
    except ImportError:
        pass
    else:
        return distributed
    if os.path.isdir(os.path.join(DEBIAN_PACKAGES, "distributed")) and \
            os.path.realpath(sys.executable) != \
            os.path.realpath(DEBIAN_PYTHON):
        raise ToolError(f"--scheduler: Dask is installed for "
                        f"{DEBIAN_PYTHON}, not for {sys.executable}; run "
                        f"{DEBIAN_PYTHON} {sys.argv[0]} ...")
    raise ToolError("--scheduler needs Dask's distributed (Debian: apt-get "
                    "install python3-distributed)")


Result = tuple[flying.Outcome, Optional[str]]


class Cluster:
    """A campaign's connection to a Dask scheduler whose workers all fly
    the client's build of `ascent`.

    progress(done, failures, total, seconds_left) is called as chunks come
    back."""

    def __init__(self, address: str,
                 progress: Optional[Callable[[int, int, int, float],
                                             None]] = None) -> None:
        distributed = import_distributed()
        import ascent
        self.build = ascent.build_id()
        _quiet_dask()
        self.address = address
        self.progress = progress
        self.keep_in: Optional[str] = None
        self.client: Any = None
        self.threads = 0
        self._futures: dict[Any, int] = {}
        self._received: dict[int, list[Flown]] = {}
        self._chunks: list[tuple[int, int]] = []
        self._next = 0
        self._leftovers: Optional[list[tuple[int, Result]]] = None
        self._stream: Any = None
        _check_address(address)
        try:
            self.client = distributed.Client(address, timeout=CONNECT_TIMEOUT,
                                             set_as_default=False)
        except Exception as e:
            raise ToolError(f"--scheduler {address}: no Dask scheduler "
                            f"answers there ({_reason(e)})") from None
        try:
            self._check_workers()
        except BaseException:
            self.close()
            raise

    def _check_workers(self) -> None:
        try:
            self.client.wait_for_workers(1, timeout=WORKER_TIMEOUT)
        except Exception:
            raise ToolError(f"--scheduler {self.address}: no worker joined "
                            f"the scheduler within {WORKER_TIMEOUT:g} s") \
                from None
        builds = self.client.run(build_probe(), on_error="return")
        names = {address: info.get("name") for address, info in
                 self.client.scheduler_info()["workers"].items()}
        for address, got in sorted(builds.items()):
            name = names.get(address)
            worker = _worker(address, None if name is None else str(name))
            if isinstance(got, BaseException):
                raise ToolError(
                    f"worker {worker} cannot fly: {_reason(got)} (start it "
                    f"with the ascent package on its PYTHONPATH)")
            if got != self.build:
                raise ToolError(_mismatch(worker, got, self.build))
        self.threads = sum(self.client.nthreads().values())

    def run(self, context: FlightContext, plans: Sequence[FlightPlan],
            keep_in: Optional[str] = None) -> Iterator[tuple[int, Result]]:
        """Yields (index, (outcome, kept folder or None)) for every plan in
        index order, each as soon as it and all before it are back.

        keep_in: where the files of flights that come back with them are
        written, one new folder each."""
        from distributed import as_completed
        self._leftovers = None
        self.keep_in = keep_in
        total = len(plans)
        size = chunk_size(total, self.threads)
        self._chunks = [(a, min(a + size, total))
                        for a in range(0, total, size)]
        campaign = uuid.uuid4().hex[:8]
        width = len(str(total))
        # The context goes with every chunk (1.7 kB of a shipped profile
        # beside 13 kB of 222 plans): data scattered once lived only on
        # the workers that held it, and when the last of them died, every
        # chunk still to fly went with it, although the scheduler was
        # there and a nanny had the worker back within a second.  A task
        # the scheduler keeps whole is flown again wherever a worker is.
        # One call for every chunk (a submit each costs the client about a
        # millisecond); Dask runs a map's tasks about in their order, so
        # rows stream out in order.  The keys name the flights on the
        # dashboard.
        futures = self.client.map(
            chunk_task(), [pickle.dumps((plans[a:b], context))
                           for a, b in self._chunks],
            build=self.build,
            key=[f"ascent-flights-{a + 1:0{width}d}-{b:0{width}d}-{campaign}"
                 for a, b in self._chunks])
        self._futures = {fut: k for k, fut in enumerate(futures)}
        self._received = {}
        self._next = 0
        next_chunk = done = failures = 0
        started = time.monotonic()
        # Results are fetched in the background as chunks finish, not one
        # round trip at a time from here.
        self._stream = as_completed(futures, loop=self.client.loop,
                                    with_results=True, raise_errors=False)
        watch = _Watch(self.client)
        try:
            while self._futures:
                batch = self._stream.next_batch(block=False)
                if not batch:
                    if not watch.workers_back():
                        raise ToolError(
                            f"--scheduler {self.address}: every worker is "
                            f"gone and none joined within "
                            f"{WORKER_RETURN:g} s")
                    time.sleep(POLL)
                    continue
                for fut, got in batch:
                    k = self._take(fut, got)
                    done += len(self._received[k])
                    failures += sum(1 for f in self._received[k]
                                    if f.outcome.stop_code != 0)
                if self.progress:
                    elapsed = time.monotonic() - started
                    self.progress(done, failures, total,
                                  elapsed / done * (total - done))
                while next_chunk in self._received:
                    # Taken off only when given whole: after Ctrl-C, `stop`
                    # gives the rest of a chunk given in part.
                    a, _ = self._chunks[next_chunk]
                    for j, flown in enumerate(self._received[next_chunk]):
                        self._next = a + j + 1
                        yield a + j, self._placed(flown)
                    del self._received[next_chunk]
                    next_chunk += 1
        except KeyboardInterrupt:
            self.stop()
            raise
        finally:
            self._cancel()

    def _take(self, fut: Any, got: Any) -> int:
        """A chunk back: its flights kept until their turn, or the one line
        that says why it has none."""
        k = self._futures.pop(fut)
        fut.release()
        if isinstance(got, list):
            self._received[k] = got
            return k
        a, b = self._chunks[k]
        if _answered(got):
            _, address, name, text = got
            worker = _worker(address, name)
            if got[0] == ANOTHER_BUILD:
                raise ToolError(_mismatch(worker, text, self.build))
            raise ToolError(f"flights {a + 1} to {b} failed on worker "
                            f"{worker}: {text}")
        error = _dask_error(got)
        if type(error).__name__ == "KilledWorker":
            allowed = getattr(error, "allowed_failures", None)
            raise ToolError(
                f"flights {a + 1} to {b}: "
                + (f"{allowed + 1} workers died flying them, more than the "
                   f"scheduler's allowed-failures ({allowed})"
                   if isinstance(allowed, int) else
                   "more workers than the scheduler's allowed-failures died "
                   "flying them"))
        if isinstance(error, CancelledError):
            if self.client is None or self.client.status != "running":
                raise ToolError(f"--scheduler {self.address}: the scheduler "
                                f"went away")
            raise ToolError(f"flights {a + 1} to {b} were cancelled on the "
                            f"scheduler")
        raise ToolError(f"flights {a + 1} to {b} failed on a worker: "
                        f"{_reason(error)}")

    def _placed(self, flown: Flown) -> Result:
        """What the campaign takes of a flight: its outcome, and the folder
        its files were written in, as a local flight's kept folder."""
        if flown.files is None or self.keep_in is None:
            return flown.outcome, None
        try:
            return flown.outcome, flying.write_flight(self.keep_in,
                                                       flown.files)
        except OSError as e:
            raise ToolError(f"--keep: cannot keep flight "
                            f"{flown.outcome.plan.number}: {e.strerror}") \
                from None

    def _cancel(self) -> None:
        pending = [f for f in self._futures if not f.done()]
        if pending and self.client is not None:
            try:
                self.client.cancel(pending)
            except Exception:
                pass

    def stop(self) -> list[tuple[int, Result]]:
        """After Ctrl-C: cancel what is queued; the finished flights not yet
        given, in index order."""
        if self._leftovers is None:
            finished = [f for f in self._futures if f.status == "finished"]
            self._cancel()
            batch = self._stream.next_batch(block=False) if self._stream \
                else []
            for fut, got in batch:
                if fut in self._futures and isinstance(got, list):
                    self._received[self._futures.pop(fut)] = got
            for fut in finished:
                if fut not in self._futures:
                    continue
                try:
                    got = fut.result(timeout=RESULT_TIMEOUT)
                except Exception:
                    continue
                if isinstance(got, list):
                    self._received[self._futures.pop(fut)] = got
            self._leftovers = []
            for k, chunk in sorted(self._received.items()):
                a, _ = self._chunks[k]
                self._leftovers += [(a + j, self._placed(f))
                                    for j, f in enumerate(chunk)
                                    if a + j >= self._next]
            self._received = {}
        return self._leftovers

    def close(self) -> None:
        if self.client is not None:
            client, self.client = self.client, None
            try:
                client.close(timeout=CLOSE_TIMEOUT)
            except Exception:
                pass


class _Watch:
    """Whether a campaign still has, or has again, a worker: none for
    WORKER_RETURN seconds, and it has none."""

    def __init__(self, client: Any) -> None:
        self.client = client
        self.gone_since: Optional[float] = None
        self.next_check = 0.0

    def workers_back(self) -> bool:
        now = time.monotonic()
        if now < self.next_check:
            return True
        self.next_check = now + CHECK_EVERY
        # Without the scheduler Dask cancels every chunk, which ends the
        # campaign with a line of its own; asking would wait for Dask's
        # connect timeout first.
        if self.client.status != "running":
            return True
        try:
            workers = len(self.client.nthreads())
        except Exception:
            return True
        if workers:
            self.gone_since = None
        elif self.gone_since is None:
            self.gone_since = now
        return self.gone_since is None or \
            now - self.gone_since < WORKER_RETURN


def _answered(got: Any) -> bool:
    """Whether a chunk's task answered with why it has no flights."""
    return isinstance(got, tuple) and len(got) == 4 and \
        got[0] in (ANOTHER_BUILD, FAILED)


def _dask_error(got: Any) -> BaseException:
    """The error of a chunk that Dask could not run, from what
    as_completed(with_results=True, raise_errors=False) gives for it: a
    task that raised (KilledWorker among them) as the triple (type,
    exception, traceback), which Future._result(raiseit=False) returns in
    distributed 2022.12 and in later versions alike, and a cancelled one
    as the CancelledError itself (FutureCancelledError, a subclass, in
    later versions)."""
    if isinstance(got, BaseException):
        return got
    if isinstance(got, tuple) and len(got) == 3 and \
            isinstance(got[1], BaseException):
        return got[1]
    return RuntimeError(f"Dask gave {type(got).__name__} for it")


def _quiet_dask() -> None:
    """Dask's own log lines and tracebacks (a lost connection, a worker
    gone) would come between the campaign's lines: what matters reaches the
    user as one line of ours.  Dask's configuration gives some of its
    loggers levels of their own, which a level on "distributed" alone would
    not override; its event loop's failures go to asyncio's and tornado's
    loggers."""
    silent = logging.CRITICAL + 1
    mine = ("distributed", "asyncio", "tornado")
    for name in [*mine, *logging.root.manager.loggerDict]:
        if name.split(".")[0] in mine:
            logging.getLogger(name).setLevel(silent)


def _check_address(address: str) -> None:
    """A scheduler's address, tcp://HOST:PORT or HOST:PORT, checked within
    seconds: Dask itself would try a refused port again until its timeout,
    and its error for a malformed address comes late."""
    scheme, sep, rest = address.rpartition("://")
    if sep and scheme != "tcp":
        raise ToolError(f"--scheduler {address}: the address of a Dask "
                        f"scheduler is tcp://HOST:PORT")
    host, sep, port = rest.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not sep or not host or not port.isdigit() or \
            not 0 < int(port) < 65536:
        raise ToolError(f"--scheduler {address}: not an address HOST:PORT "
                        f"(tcp://127.0.0.1:8786)")
    try:
        socket.create_connection((host, int(port)),
                                 timeout=CONNECT_TIMEOUT).close()
    except OSError as e:
        raise ToolError(f"--scheduler {address}: no Dask scheduler answers "
                        f"there ({e.strerror or e})") from None


def _reason(e: BaseException) -> str:
    text = str(e).strip().splitlines()
    return text[0] if text and text[0] else type(e).__name__
