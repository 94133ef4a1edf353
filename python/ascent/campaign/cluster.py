"""A Dask cluster as a campaign's executor (`campaign ... --scheduler
ADDRESS`, or a `distributed.Client` given to `ascent.campaign`).

Dask's distributed does the scheduling, the retries after a lost worker,
the dashboard and the futures (`Client.submit`, their outcomes fetched on
the client's event loop as Dask's own executor does, and the scheduler's
events); `ClusterExecutor` is a concurrent.futures Executor over them
with what a campaign needs of a cluster: a worker plugin
(`build_check`) finds the build of `ascent` every worker flies, as it
starts or joins, and a call opens its arguments only on a worker of the
client's build; a failed call says which worker in one line; and every
call fails once every worker is gone and none joined within
`worker_wait` seconds (WORKER_RETURN unless told), as the scheduler's
events tell.  A call carries all it needs, so that the scheduler can give
it to any worker, also one that joins or comes back after all the others
died: a campaign outlives the loss of every worker if one joins in time.

Dask is imported only here, and this module only when a campaign is given
a cluster.
"""

import asyncio
import concurrent.futures
import logging
import math
import numbers
import os
import pickle
import socket
import sys
import threading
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
CLOSE_TIMEOUT = 5.0       # [s] to part from the scheduler

DEBIAN_PYTHON = "/usr/bin/python3"
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"

def build_check() -> Any:
    """The worker plugin that finds a worker's build of `ascent` as the
    worker starts or joins the cluster (or why it has none).  Its class
    being local, it travels by value: a worker whose `ascent` is another
    build, even one without these tools, sets it up and answers with its
    build."""
    from distributed import WorkerPlugin

    class BuildCheck(WorkerPlugin):
        def __init__(self) -> None:
            self.build: Optional[str] = None
            self.error: Optional[BaseException] = None

        def setup(self, worker: Any) -> None:
            try:
                import ascent
                self.build = str(ascent.build_id())
            except Exception as e:
                self.error = e

    return BuildCheck()


def found_build(name: str) -> Callable[..., str]:
    """A function that tells a worker's build, as its plugin found it
    (raising what it met instead), for `Client.run`."""
    check = build_check()

    def build(dask_worker: Any) -> str:
        found: Any = dask_worker.plugins.get(name)
        if found is None:
            # A worker that joined as the plugin was being registered.
            found = check
            found.setup(dask_worker)
        if found.error is not None:
            raise found.error
        return str(found.build)
    return build


# What a call's task answers: (DONE, its result), or (ANOTHER_BUILD or
# FAILED, worker's address, worker's name, its build or the error's line).
DONE = "done"
ANOTHER_BUILD = "another build"
FAILED = "failed"


def checked_task(name: str) -> Callable[[bytes, str], Any]:
    """The task that makes a call on a worker, given the pickled (function,
    arguments) and the client's build.

    Being local, it travels by value, and it opens the call only once the
    worker's plugin found the client's build there: a worker of another
    build, even one without these tools, answers with its build.  (Were
    the function and its arguments the task's own, such a worker would
    fail to read the task and Dask would drop its connection without a
    word of why.)  So that a worker joining in the middle flies nothing of
    another build either, every call asks.  A call that raises answers
    with the error's line and the worker's name, which Dask's own errors
    leave out."""
    check = build_check()

    def call(task: bytes, build: str) -> Any:
        import pickle
        from distributed import get_worker
        me = get_worker()
        where = (str(me.address), None if me.name is None else str(me.name))
        try:
            found: Any = me.plugins.get(name)
            if found is None:
                found = check
                found.setup(me)
            if found.error is not None:
                raise found.error
            if found.build != build:
                return (ANOTHER_BUILD, *where, found.build)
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


def check_worker_wait(worker_wait: Any) -> float:
    if isinstance(worker_wait, bool) or \
            not isinstance(worker_wait, numbers.Real):
        raise TypeError(f"worker_wait: expected a number, not "
                        f"{type(worker_wait).__name__}")
    if not math.isfinite(worker_wait) or worker_wait <= 0:
        raise ToolError(f"worker_wait: {worker_wait!r} is out of range")
    return float(worker_wait)


class _Future(concurrent.futures.Future[Any]):
    """A call's future; cancelling it cancels its task on the cluster."""

    def __init__(self, executor: "ClusterExecutor") -> None:
        super().__init__()
        self.executor = executor
        self.task: Any = None     # its distributed.Future

    def cancel(self) -> bool:
        cancelled = super().cancel()
        if cancelled and self.task is not None:
            self.executor.cancel_soon(self.task)
        return cancelled


class ClusterExecutor(concurrent.futures.Executor):
    """An Executor whose calls run on the workers of a Dask cluster, every
    worker of the client's build of `ascent` (checked here for the workers
    there, and by every call for the worker it runs on).

    cluster: the scheduler's address (tcp://HOST:PORT), or a
    distributed.Client (which stays the caller's to close); worker_wait:
    how long [s] the calls wait for a worker once every one is gone."""

    def __init__(self, cluster: Any,
                 worker_wait: float = WORKER_RETURN) -> None:
        self.worker_wait = check_worker_wait(worker_wait)
        distributed = import_distributed()
        import ascent
        self.build = str(ascent.build_id())
        _quiet_dask()
        self.client: Any = None
        self._own = isinstance(cluster, str)
        self._lock = threading.Lock()
        self._closed = False
        self._pending: set[_Future] = set()
        self._to_cancel: list[Any] = []
        self._gone: Optional[asyncio.TimerHandle] = None
        self._abandoned = False
        self._name = uuid.uuid4().hex[:8]
        self._plugin = f"ascent-build-{self._name}"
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
        self._task = checked_task(self._plugin)
        try:
            self.threads = self._check_workers()
            self.client.subscribe_topic("all", self._on_event)
            # Workers gone before the events came count too.
            self.client.loop.add_callback(
                self._on_event, (None, {"action": "remove-worker"}))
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
        self.client.register_worker_plugin(build_check(), name=self._plugin)
        builds = self.client.run(found_build(self._plugin), on_error="return")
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
        """fn(*args, **kwargs) on a worker.  Dask runs the calls in their
        order, and one that a dying worker was running is the first to run
        again.  The keys name the calls on the dashboard."""
        future = _Future(self)
        with self._lock:
            if self.client is None or self._closed:
                raise RuntimeError("the cluster's executor is shut down")
            self._count += 1
            key = (f"ascent-{getattr(fn, '__name__', 'call')}-"
                   f"{self._count:06d}-{self._name}").replace("_", "-")
            self._pending.add(future)
            abandoned = self._abandoned
            client = self.client
        if abandoned:
            self._fail(future, self._every_worker_gone())
            return future
        # Each call a generation of its own (no fifo_timeout to share one
        # with the calls submitted about then): a call that a dying worker
        # was running goes before those submitted after it.
        future.task = client.submit(self._task, pickle.dumps(
            (fn, args, kwargs)), self.build, key=key, pure=False,
            fifo_timeout=0)
        # As Dask's own executor does: the outcome is fetched on the
        # client's event loop as soon as it is there.
        client.loop.add_callback(self._settle, future)
        return future

    async def _settle(self, future: _Future) -> None:
        task = future.task
        try:
            got = await task._result(raiseit=False)
        except Exception as e:
            # Its result lost on the way (its worker gone as it finished).
            self._fail(future, self._dask_failure(e))
            return
        if task.status == "cancelled":
            self._fail(future, self._cancelled())
        elif task.status != "finished":
            self._fail(future, self._dask_failure(_dask_error(got)))
        elif isinstance(got, tuple) and len(got) == 2 and got[0] == DONE:
            with self._lock:
                self._pending.discard(future)
            if future.set_running_or_notify_cancel():
                future.set_result(got[1])
        else:
            self._fail(future, self._failure(got))

    def cancel_soon(self, task: Any) -> None:
        """Cancel the task on the cluster, with the others cancelled about
        then in one call (each call is a round trip to the scheduler)."""
        with self._lock:
            self._to_cancel.append(task)
            first = len(self._to_cancel) == 1
            client = self.client
        if first and client is not None:
            client.loop.add_callback(self._cancel_now, client)

    async def _cancel_now(self, client: Any) -> None:
        with self._lock:
            tasks, self._to_cancel = self._to_cancel, []
        if tasks:
            try:
                await client.cancel(tasks, asynchronous=True)
            except Exception:
                pass

    def _fail(self, future: _Future, error: BaseException) -> None:
        with self._lock:
            if future not in self._pending:
                return
            self._pending.discard(future)
        if future.set_running_or_notify_cancel():
            future.set_exception(error)

    def _failure(self, got: Any) -> BaseException:
        """Why a call that ran has no result, in one line (a ChunkError
        names the call's flights in front of it)."""
        if isinstance(got, tuple) and len(got) == 4 and \
                got[0] in (ANOTHER_BUILD, FAILED):
            _, address, name, text = got
            worker = _worker(address, name)
            if got[0] == ANOTHER_BUILD:
                return ToolError(_mismatch(worker, text, self.build))
            return ChunkError(f" failed on worker {worker}: {text}")
        return ChunkError(f" failed on a worker: the call gave "
                          f"{type(got).__name__}")

    def _dask_failure(self, error: BaseException) -> BaseException:
        """Why Dask could not run a call, in one line."""
        if type(error).__name__ == "KilledWorker":
            allowed = getattr(error, "allowed_failures", None)
            return ChunkError(
                ": " + (f"{allowed + 1} workers died flying them, more than "
                        f"the scheduler's allowed-failures ({allowed})"
                        if isinstance(allowed, int) else
                        "more workers than the scheduler's allowed-failures "
                        "died flying them"))
        if isinstance(error, CancelledError):
            return self._cancelled()
        return ChunkError(f" failed on a worker: {_reason(error)}")

    def _cancelled(self) -> BaseException:
        client = self.client
        if client is None or client.status != "running":
            return ToolError(f"--scheduler {self.address}: the scheduler "
                             f"went away")
        return ChunkError(" were cancelled on the scheduler")

    def _every_worker_gone(self) -> ToolError:
        return ToolError(f"--scheduler {self.address}: every worker is gone "
                         f"and none joined within {self.worker_wait:g} s")

    async def _on_event(self, event: Any) -> None:
        """On the client's event loop, for each worker the scheduler adds
        or removes: with none left, the calls wait worker_wait seconds for
        one to join."""
        _, message = event
        if not isinstance(message, dict) or message.get("action") not in (
                "add-worker", "remove-worker"):
            return
        if await self._workers():
            if self._gone is not None:
                self._gone.cancel()
                self._gone = None
            with self._lock:
                self._abandoned = False
        elif self._gone is None:
            self._gone = asyncio.get_running_loop().call_later(
                self.worker_wait,
                lambda: asyncio.ensure_future(self._give_up()))

    async def _give_up(self) -> None:
        self._gone = None
        if await self._workers():
            return
        with self._lock:
            self._abandoned = True
            waiting = list(self._pending)
        error = self._every_worker_gone()
        for future in waiting:
            self._fail(future, error)
        tasks = [f.task for f in waiting if f.task is not None]
        if tasks:
            try:
                await self.client.cancel(tasks, asynchronous=True)
            except Exception:
                pass

    async def _workers(self) -> int:
        # Without the scheduler Dask cancels every call, which ends the
        # campaign with a line of its own.
        try:
            return len(await self.client.scheduler.ncores())
        except Exception:
            return 1

    def shutdown(self, wait: bool = True, *,
                 cancel_futures: bool = False) -> None:
        """Part from the cluster (closing the client made here): a call
        not finished by then is cancelled, whatever cancel_futures."""
        with self._lock:
            self._closed = True
            waiting = list(self._pending)
        for future in waiting:
            future.cancel()
        if self.client is None:
            return
        client, self.client = self.client, None
        try:
            with self._lock:
                tasks, self._to_cancel = self._to_cancel, []
            if tasks:
                client.cancel(tasks)
            client.unsubscribe_topic("all")
            gone, self._gone = self._gone, None
            if gone is not None:
                client.loop.add_callback(gone.cancel)
            client.unregister_worker_plugin(self._plugin)
        except Exception:
            pass
        if self._own:
            try:
                client.close(timeout=CLOSE_TIMEOUT)
            except Exception:
                pass


def _dask_error(got: Any) -> BaseException:
    """The error of a call Dask could not run, from what
    Future._result(raiseit=False) gives for it (as Dask's own executor
    reads it): the triple (type, exception, traceback)."""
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
