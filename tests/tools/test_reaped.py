#!/usr/bin/env python3
"""Tests of reaped.py, the guard of the servers that tests start: a test
process (a child here) starts a server that starts a process of its own,
as a Dask nanny starts its worker and chromedriver its browser, and then
ends in every way a test run ends; the server and its child end too."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import reaped  # noqa: E402

WAIT = 30.0   # [s] bound of every wait

# A server that listens on the loopback and starts a child that does too;
# it writes both pids once both listen.
SERVER = r"""
import os, socket, subprocess, sys, time
def listen(address):
    s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
    s.bind((address, 0)); s.listen()
    return s
mine = listen(sys.argv[2])
child = subprocess.Popen([sys.executable, "-c",
    "import socket, sys, time\n"
    "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
    "print('ready', flush=True); time.sleep(3600)"], stdout=subprocess.PIPE)
assert child.stdout.readline() == b"ready\n"
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(f"{os.getpid()} {child.pid}\n")
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(3600)
"""

# The test process: starts the server under the guard, says so, and waits
# for its end (a signal, or its standard input closing).
TEST = r"""
import subprocess, sys
sys.path.insert(0, sys.argv[1])
import reaped
server = reaped.popen([sys.executable, "-c", sys.argv[2], sys.argv[3], "127.0.0.1"])
print(server.pid, flush=True)
sys.stdin.read()
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {WAIT:g} s for {what}")
        time.sleep(0.02)


class GuardTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.pids = Path(tmp.name) / "pids"

    def start_test_process(self):
        """The test process in a session of its own, as ctest's child, and
        the guard's pid (its group) and the server's pids."""
        proc = subprocess.Popen(
            [sys.executable, "-c", TEST, str(HERE), SERVER, str(self.pids)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            start_new_session=True)
        self.addCleanup(lambda: proc.poll() is not None or os.killpg(
            proc.pid, signal.SIGKILL))
        guard = int(proc.stdout.readline())
        wait_until(self.pids.exists, "the server to listen")
        server, child = map(int, self.pids.read_text().split())
        self.addCleanup(self.kill_leftovers, guard)
        return proc, guard, [server, child]

    @staticmethod
    def kill_leftovers(guard):
        try:
            os.killpg(guard, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def test_the_server_and_its_child_end_with_the_test(self):
        # SIGKILL to the test, SIGTERM to its group (timeout(1) around
        # ctest), SIGHUP (a closed terminal), its standard input closed
        # (its own end: the cleanup never ran).
        for how in ("SIGKILL", "SIGTERM to the group", "SIGHUP", "its end"):
            with self.subTest(how):
                self.pids.unlink(missing_ok=True)
                proc, guard, pids = self.start_test_process()
                self.assertTrue(all(map(alive, pids)))
                if how == "SIGKILL":
                    proc.kill()
                elif how == "SIGHUP":
                    proc.send_signal(signal.SIGHUP)
                elif how == "its end":
                    proc.stdin.close()
                else:
                    os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(timeout=WAIT)
                wait_until(lambda: not any(map(alive, [guard, *pids])),
                           f"the server's processes to end after {how}")

    def test_listening_sockets_of_a_group(self):
        proc, guard, pids = self.start_test_process()
        listening = reaped.listening(guard)
        self.assertEqual(len(listening), 2, listening)
        self.assertEqual({ip for ip, _ in listening}, {"127.0.0.1"})
        # And a socket on every address is seen as such, IPv6 too.
        for address in ("0.0.0.0", "::"):
            with self.subTest(address):
                server = reaped.popen([sys.executable, "-c", SERVER,
                                       f"{self.pids}.{address}", address])
                self.addCleanup(reaped.kill, server)
                wait_until(Path(f"{self.pids}.{address}").exists,
                           f"the server on {address} to listen")
                self.assertIn(address,
                              {ip for ip, _ in reaped.listening(server.pid)})


if __name__ == "__main__":
    unittest.main()
