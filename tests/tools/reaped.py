"""Servers a test starts (Dask schedulers and workers, chromedriver and its
browser) that end when the test ends, however it ends: by its own cleanup,
by a signal, or by SIGKILL to the test or to the ctest above it.

`popen(args, ...)` starts args under a guard: a small process in a session
and process group of its own, in which it starts args and everything args
starts.  The guard passes SIGINT on to args, and ends that whole group
when args ends, when it gets SIGTERM or SIGHUP, and when the test process
dies: the kernel sends
it SIGTERM then (prctl's parent-death signal; the test's process group is
not the guard's, so the test's cleanup, a signal to ctest's group and the
death of the test all reach it).  The parent-death signal follows the
thread that started the guard: start servers from the main thread.

`listening(pgid)` is every TCP socket that the processes of a process
group listen on, read from /proc.

Run as a script it is the guard itself:  reaped.py PARENT_PID COMMAND...
"""

import ctypes
import os
import signal
import socket
import subprocess
import sys

PR_SET_PDEATHSIG = 1
GUARD = os.path.abspath(__file__)


def parent_death_signal(signum=signal.SIGTERM):
    """A preexec_fn: this child gets signum when its parent thread dies."""
    def arm():
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_PDEATHSIG, int(signum), 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG)")
    return arm


def guarded(args):
    """The command line that runs args under the guard."""
    return [sys.executable, GUARD, str(os.getpid()), *map(str, args)]


def popen(args, **kwargs):
    """subprocess.Popen of args under the guard, in a process group of its
    own (whose id is the returned process's pid)."""
    return subprocess.Popen(guarded(args), start_new_session=True,
                            preexec_fn=parent_death_signal(), **kwargs)


def kill(proc, timeout=60):
    """SIGKILL to the process group of a popen() process, then its exit."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait(timeout=timeout)


def group_pids(pgid):
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid:
                pids.append(int(name))
    return pids


def _socket_inodes(pids):
    inodes = set()
    for pid in pids:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    return inodes


def _address(text):
    ip, port = text.split(":")
    raw = bytes.fromhex(ip)
    # /proc shows the address as 32-bit words in the machine's order.
    words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
    family = socket.AF_INET if len(raw) == 4 else socket.AF_INET6
    return socket.inet_ntop(family, words), int(port, 16)


def listening(pgid):
    """(address, port) of every TCP socket the group's processes listen on."""
    inodes = _socket_inodes(group_pids(pgid))
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in inodes:   # LISTEN
                found.append(_address(fields[1]))
    return found


def _guard(parent, args):
    def end(*_):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        os.killpg(0, signal.SIGKILL)

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, end)
    # Ctrl-C is the command's to take, as it would be without the guard.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # The test may have died before the parent-death signal was armed.
    if os.getppid() != parent:
        end()
    child = subprocess.Popen(args, preexec_fn=lambda: signal.signal(
        signal.SIGINT, signal.SIG_DFL))
    signal.signal(signal.SIGINT, lambda *_: child.send_signal(signal.SIGINT))
    code = child.wait()
    # What args started and left behind ends with it.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    os.killpg(0, signal.SIGTERM)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    _guard(int(sys.argv[1]), sys.argv[2:])
