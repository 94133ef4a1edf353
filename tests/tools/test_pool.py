#!/usr/bin/env python3
"""Tests of pools side by side in one process (ascent.program.pool): each
keeps its own programs and its own stop, while stopping the tool's work
stops every pool within it."""

import contextvars
import os
import queue
import subprocess
import sys
import threading
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR")
              or Path(__file__).resolve().parents[2])
EXE = os.path.abspath(os.environ.get("ASCENT_EXE")
                      or SOURCE / "build" / "ascent")
# The package as the build lays it out (ctest names it in PYTHONPATH).
sys.path.insert(0, str(Path(EXE).resolve().parent / "python"))
from ascent.program import pool  # noqa: E402

# Runs until its input ends, or it is killed.
WAITER = [sys.executable, "-c", "import sys; sys.stdin.read()"]
KILLED = -9


class TwoPools:
    """Two pools, each running one job in a thread of the caller's work:
    the job starts a program that waits for the end of its input, and
    tells how the program ended and whether its pool is stopping."""

    def __init__(self):
        self.procs: queue.SimpleQueue = queue.SimpleQueue()
        self.pools = {name: pool.Pool(1) for name in "ab"}
        self.outcomes: dict[str, object] = {}
        self.threads = {
            name: threading.Thread(target=contextvars.copy_context().run,
                                   args=(self._drive, name))
            for name in self.pools}
        for thread in self.threads.values():
            thread.start()
        self.proc = dict(self.procs.get(timeout=30) for _ in self.pools)

    def _job(self, name):
        proc = pool.start(WAITER, stdin=subprocess.PIPE)
        self.procs.put((name, proc))
        proc.wait()
        pool.forget(proc)
        return proc.returncode, pool.stopping()

    def _drive(self, name):
        self.outcomes[name] = [
            result for _, result in self.pools[name].run(self._job, [name])]

    def outcome(self, name):
        self.threads[name].join(timeout=30)
        return self.outcomes.get(name)


class PoolsTest(unittest.TestCase):
    def test_stopping_one_pool_leaves_the_other_running(self):
        two = TwoPools()
        try:
            two.pools["a"].stop()
            self.assertEqual(two.outcome("a"), [(KILLED, True)])
            # A pool run after the stop is not stopped by it either.
            self.assertEqual(list(pool.Pool(1).run(str.upper, ["c"])),
                             [(0, "C")])
            two.proc["b"].stdin.close()
            self.assertEqual(two.outcome("b"), [(0, False)])
        finally:
            two.pools["b"].stop()

    def test_the_tools_stop_reaches_every_pool(self):
        tool = pool.Programs()
        with pool.working_for(tool):
            two = TwoPools()
        tool.stop()  # as a stop signal does (cli.tool_main)
        for name in "ab":
            self.assertEqual(two.outcome(name), [(KILLED, True)])
        # Nothing starts in the stopped work.
        with pool.working_for(tool), self.assertRaises(pool.Stopped):
            pool.start(WAITER)


if __name__ == "__main__":
    unittest.main()
