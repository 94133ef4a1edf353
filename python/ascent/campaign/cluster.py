"""A Dask cluster as a campaign's executor (`campaign ... --scheduler
ADDRESS`, or a `distributed.Client` given to `ascent.campaign`).

Dask's distributed scheduler does the scheduling, the retries after a lost
worker and the dashboard; `ClusterExecutor` is a concurrent.futures
Executor over a client whose workers all fly the client's build of
`ascent`, and adds what a campaign needs of a cluster: each call checks
its worker's build before it opens its arguments, a failed call says
which worker in one line, and every call fails once every worker is gone
and none joined within WORKER_RETURN seconds.  A call carries all it
needs, so that the scheduler can give it to any worker, also one that
joins or comes back after all the others died: a campaign outlives the
loss of every worker if one joins within WORKER_RETURN seconds.

Dask is imported only here, and this module only when a campaign is given
a cluster.
"""

import concurrent.futures
import logging
import os
import pickle
import socket
import sys
import threading
import time
import uuid
from concurrent.futures import CancelledError
from types import ModuleType
from typing import Any, Callable, Optional

from ..errors import ToolError
from .chunks import ChunkError

CONNECT_TIMEOUT = 5.0     # [s] without an answer by then, no scheduler there
WORKER_TIMEOUT = 15.0     # [s] for a scheduler without workers to get one
# [s] a campaign whose workers all died waits this long for one to join:
# a nanny restarts its worker within seconds, a machine takes longer.
WORKER_RETURN = 60.0
CHECK_EVERY = 1.0         # [s] between two counts of the workers
POLL = 0.05               # [s] between two looks for finished calls
SEND_AFTER = 0.02         # [s] without a call submitted, the calls go
CLOSE_TIMEOUT = 5.0       # [s] to part from the scheduler

DEBIAN_PYTHON = "/usr/bin/python3"
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"


def build_probe() -> Callable[[], str]:
    """A function that tells a worker's build.  Being local, it travels by
    value: a worker whose `ascent` is another build, even one without these
    tools, still answers with its build."""
    def build() -> str:
        import ascent
        return str(ascent.build_id())
    return build


# What a call's task answers: (DONE, its result), or (ANOTHER_BUILD or
# FAILED, worker's address, worker's name, its build or the error's line).
DONE = "done"
ANOTHER_BUILD = "another build"
FAILED = "failed"


def checked_task() -> Callable[[bytes, str], Any]:
    """The task that makes a call on a worker, given the pickled (function,
    arguments) and the client's build.

    Being local, it travels by value, and it opens the call only after
    checking the worker's build: a worker of another build, even one
    without these tools, answers with its build.  (Were the function and
    its arguments the task's own, such a worker would fail to read the
    task and Dask would drop its connection without a word of why.)  So
    that a worker joining in the middle flies nothing of another build
    either, the check is made for every call.  A call that raises answers
    with the error's line and the worker's name, which Dask's own errors
    leave out."""
    def call(task: bytes, build: str) -> Any:
        import pickle
        from distributed import get_worker
        me = get_worker()
        where = (str(me.address), None if me.name is None else str(me.name))
        try:
            import ascent
            got = str(ascent.build_id())
            if got != build:
                return (ANOTHER_BUILD, *where, got)
            fn, args, kwargs = pickle.loads(task)
            return (DONE, fn(*args, **kwargs))
        except Exception as e:
            lines = str(e).strip().splitlines()
            line = type(e).__name__ + (f": {lines[0]}" if lines and lines[0]
                                       else "")
            return (FAILED, *where, line)
    return call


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


class _Future(concurrent.futures.Future[Any]):
    """A call's future whose cancelling cancels its task on the cluster."""

    def __init__(self, executor: "ClusterExecutor") -> None:
        super().__init__()
        self.executor = executor
        self.task: Any = None

    def cancel(self) -> bool:
        cancelled = super().cancel()
        if cancelled and self.task is not None:
            self.executor.cancel_later(self.task)
        return cancelled


class ClusterExecutor(concurrent.futures.Executor):
    """An Executor whose calls run on the workers of a Dask cluster, every
    worker of the client's build of `ascent` (checked here for the workers
    there, and by every call for the worker it runs on).

    cluster: the scheduler's address (tcp://HOST:PORT), or a
    distributed.Client (which stays the caller's to close)."""

    def __init__(self, cluster: Any) -> None:
        distributed = import_distributed()
        import ascent
        self.build = str(ascent.build_id())
        _quiet_dask()
        self.client: Any = None
        self._own = isinstance(cluster, str)
        self._tasks: dict[Any, _Future] = {}
        self._lock = threading.Lock()
        self._closing = threading.Event()
        self._loop: Optional[threading.Thread] = None
        self._stream: Any = None
        self._to_cancel: list[Any] = []
        # (future, pickled call, function's name) not yet sent
        self._unsent: list[tuple[_Future, bytes, str]] = []
        self._last_submit = 0.0
        self._name = uuid.uuid4().hex[:8]
        self._count = 0
        if self._own:
            self.address = cluster
            _check_address(cluster)
            try:
                self.client = distributed.Client(
                    cluster, timeout=CONNECT_TIMEOUT, set_as_default=False)
            except Exception as e:
                raise ToolError(f"--scheduler {cluster}: no Dask scheduler "
                                f"answers there ({_reason(e)})") from None
        else:
            # A client closed (or never connected) would have it wait for
            # workers that cannot join it.
            status = getattr(cluster, "status", None)
            if status != "running":
                raise ToolError(f"the Dask client given is {status}, not "
                                f"running: give one that is connected to "
                                f"its scheduler")
            self.client = cluster
            self.address = str(getattr(cluster.scheduler, "address", cluster))
        try:
            self.threads = self._check_workers()
        except BaseException:
            self.shutdown()
            raise

    def _check_workers(self) -> int:
        """The threads of the workers, each checked to fly this build."""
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
        return int(sum(self.client.nthreads().values()))

    def submit(self, fn: Callable[..., Any], /, *args: Any,
               **kwargs: Any) -> "concurrent.futures.Future[Any]":
        """fn(*args, **kwargs) on a worker.  Calls submitted one right
        after another go to the scheduler together, as one graph (`_send`):
        Dask then runs them about in their order, and one that a dying
        worker was running is the first to run again, as a map's would
        be.  The keys name the calls on the dashboard."""
        future = _Future(self)
        with self._lock:
            if self.client is None or self._closing.is_set():
                raise RuntimeError("the cluster's executor is shut down")
            self._unsent.append((future, pickle.dumps((fn, args, kwargs)),
                                 getattr(fn, "__name__", "call")))
            self._last_submit = time.monotonic()
            if self._loop is None:
                self._loop = threading.Thread(target=self._watch,
                                              daemon=True)
                self._loop.start()
        return future

    def _send(self, now: bool = False) -> None:
        """The calls submitted, in one graph, once no call has come for
        SEND_AFTER seconds (or now)."""
        from distributed import as_completed
        with self._lock:
            if not self._unsent or not now and \
                    time.monotonic() - self._last_submit < SEND_AFTER:
                return
            calls = [c for c in self._unsent if not c[0].cancelled()]
            self._unsent = []
            if not calls or self.client is None:
                return
            keys = []
            for _, _, name in calls:
                self._count += 1
                keys.append(f"ascent-{name.replace('_', '-')}-"
                            f"{self._count:06d}-{self._name}")
            tasks = self.client.map(checked_task(), [c[1] for c in calls],
                                    build=self.build, key=keys, pure=False)
            for (future, _, _), task in zip(calls, tasks):
                future.task = task
                self._tasks[task] = future
            if self._stream is None:
                # Results are fetched in the background as calls finish,
                # not one round trip at a time.
                self._stream = as_completed(tasks, loop=self.client.loop,
                                            with_results=True,
                                            raise_errors=False)
            else:
                self._stream.update(tasks)

    def _watch(self) -> None:
        """Settles the futures as their calls come back; fails them all
        once every worker is gone and none joined within WORKER_RETURN."""
        watch = _Watch(self.client)
        while not self._closing.is_set():
            self._send()
            self._cancel_now()
            batch = self._stream.next_batch(block=False) \
                if self._stream is not None else []
            for task, got in batch:
                self._settle(task, got)
            if batch:
                continue
            with self._lock:
                waiting = list(self._tasks.items())
            if waiting and not watch.workers_back():
                gone = ToolError(f"--scheduler {self.address}: every worker "
                                 f"is gone and none joined within "
                                 f"{WORKER_RETURN:g} s")
                for task, future in waiting:
                    self._settle_with(task, future, gone)
            time.sleep(POLL)

    def _settle(self, task: Any, got: Any) -> None:
        with self._lock:
            future = self._tasks.get(task)
        if future is None:
            return
        if isinstance(got, tuple) and len(got) == 2 and got[0] == DONE:
            self._settle_with(task, future, None, got[1])
        else:
            self._settle_with(task, future, self._failure(got))

    def _settle_with(self, task: Any, future: _Future,
                     error: Optional[BaseException],
                     result: Any = None) -> None:
        with self._lock:
            if self._tasks.pop(task, None) is None:
                return
        task.release()
        if not future.set_running_or_notify_cancel():
            return
        if error is None:
            future.set_result(result)
        else:
            future.set_exception(error)

    def _failure(self, got: Any) -> BaseException:
        """Why a call has no result, in one line (a ChunkError names the
        call's flights in front of it)."""
        if _answered(got):
            _, address, name, text = got
            worker = _worker(address, name)
            if got[0] == ANOTHER_BUILD:
                return ToolError(_mismatch(worker, text, self.build))
            return ChunkError(f" failed on worker {worker}: {text}")
        error = _dask_error(got)
        if type(error).__name__ == "KilledWorker":
            allowed = getattr(error, "allowed_failures", None)
            return ChunkError(
                ": " + (f"{allowed + 1} workers died flying them, more than "
                        f"the scheduler's allowed-failures ({allowed})"
                        if isinstance(allowed, int) else
                        "more workers than the scheduler's allowed-failures "
                        "died flying them"))
        if isinstance(error, CancelledError):
            if self.client is None or self.client.status != "running":
                return ToolError(f"--scheduler {self.address}: the "
                                 f"scheduler went away")
            return ChunkError(" were cancelled on the scheduler")
        return ChunkError(f" failed on a worker: {_reason(error)}")

    def cancel_later(self, task: Any) -> None:
        """Cancel the task on the cluster, with the others cancelled about
        then in one call (each call is a round trip to the scheduler)."""
        with self._lock:
            self._to_cancel.append(task)
            self._tasks.pop(task, None)

    def _cancel_now(self) -> None:
        with self._lock:
            tasks, self._to_cancel = self._to_cancel, []
        if tasks and self.client is not None:
            try:
                self.client.cancel(tasks)
            except Exception:
                pass

    def shutdown(self, wait: bool = True, *,
                 cancel_futures: bool = False) -> None:
        """Part from the cluster (closing the client made here): a call
        not finished by then is cancelled, whatever cancel_futures."""
        with self._lock:
            waiting = [f for f, _, _ in self._unsent] + \
                list(self._tasks.values())
        for future in waiting:
            future.cancel()
        self._closing.set()
        if self._loop is not None:
            self._loop.join()
        self._cancel_now()
        if self.client is not None:
            client, self.client = self.client, None
            if self._own:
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
