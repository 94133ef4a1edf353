#!/usr/bin/env python3
"""SIGFPE in a Python process that flies: a flight's fault is the flight's
stop whatever handler the process put in place after its first flight
(signal.signal, faulthandler.enable), also with flights on two threads at
once, and any other SIGFPE is the process's, as it would be without the
module: the default action ends the process, an ignored one is dropped, a
handler runs. Each case runs in a process of its own, which may die."""

import importlib
import json
import os
import signal
import subprocess
import sys
import textwrap
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
importlib.import_module("program")  # the module under test on the path

import ascent  # noqa: E402

PACKAGE_PATH = str(Path(ascent.__file__).resolve().parent.parent)

PRELUDE = """\
import concurrent.futures, faulthandler, json, os, signal, sys, threading, time
import ascent

def key(flight):
    return [flight.outcome, flight.stop and flight.stop.code, flight.report.hex(),
            sorted((n, b.hex()) for n, b in flight.files.items())]

def say(*what):
    print(*what, flush=True)

ascent.fly(6, 20)  # the first flight, before the handler below
"""


def run(body):
    """Runs PRELUDE and body in a fresh interpreter; waits at most two
    minutes (a flight's fault that a returning handler receives repeats
    forever)."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_PATH)
    try:
        return subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body)], env=env,
                              capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f"no end in 120 s; so far: {e.stdout!r} {e.stderr!r}") from None


class SigfpeOfTheProcess(unittest.TestCase):
    def test_a_stray_sigfpe_meets_the_processs_disposition(self):
        # (disposition set after the first flight, what stdout holds, exit code)
        cases = [
            ("pass", "207\n", -signal.SIGFPE),  # the default, as Python starts
            ("signal.signal(signal.SIGFPE, signal.SIG_DFL)", "207\n", -signal.SIGFPE),
            ("signal.signal(signal.SIGFPE, signal.SIG_IGN)", "207\nsurvived\n207 completed\n", 0),
        ]
        for disposition, said, code in cases:
            with self.subTest(disposition):
                done = run(f"""
                    {disposition}
                    say(ascent.fly(6, 5).stop.code)
                    os.kill(os.getpid(), signal.SIGFPE)
                    say("survived")
                    say(ascent.fly(6, 5).stop.code, ascent.fly(6, 20).outcome)
                    """)
                self.assertEqual((done.stdout, done.returncode), (said, code), done.stderr)

    def test_a_handler_installed_after_the_first_flight_gets_only_the_processs_sigfpe(self):
        done = run("""
            calls = []
            def handler(signum, frame):
                calls.append(signum)
            signal.signal(signal.SIGFPE, handler)
            say([ascent.fly(6, a).stop.code for a in (5, "1e400")], ascent.fly(6, 20).outcome, len(calls))
            os.kill(os.getpid(), signal.SIGFPE)
            time.sleep(0)
            say(len(calls), signal.getsignal(signal.SIGFPE) is handler)
            """)
        self.assertEqual((done.stdout, done.stderr, done.returncode),
                         ("[207, 205] completed 0\n1 True\n", "", 0))

    def test_faulthandler_enabled_after_the_first_flight_reports_only_the_processs_sigfpe(self):
        done = run("""
            faulthandler.enable()
            say(ascent.fly(6, 5).stop.code, ascent.fly(6, 20).outcome)
            os.kill(os.getpid(), signal.SIGFPE)
            say("survived")
            """)
        self.assertEqual((done.stdout, done.returncode), ("207 completed\n", -signal.SIGFPE), done.stderr)
        self.assertIn("Fatal Python error: Floating point exception", done.stderr)
        self.assertEqual(done.stderr.count("Fatal Python error"), 1, done.stderr)

    def test_flights_on_two_threads_under_the_processs_handler(self):
        # Stopping and completing flights on two threads at once give what
        # they give alone; SIGFPEs sent to a thread while it flies are the
        # process's, and leave its flights alone.
        done = run("""
            calls = []
            signal.signal(signal.SIGFPE, lambda signum, frame: calls.append(signum))
            plans = [(6, 20), (6, 5), (6, "1e400"), (0.5, 20), (6, "19.7111")]
            alone = [key(ascent.fly(*p)) for p in plans]
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                together = list(pool.map(lambda p: key(ascent.fly(*p)), plans * 4))
            flown, stop = [], threading.Event()
            def fly_on():
                while not stop.is_set():
                    flown.append(key(ascent.fly(6, 20)))
            threads = [threading.Thread(target=fly_on) for _ in range(2)]
            for t in threads:
                t.start()
            sent = 0
            while sent < 10 and len(flown) < 1000:
                before = len(calls)
                signal.pthread_kill(threads[sent % 2].ident, signal.SIGFPE)
                sent += 1
                while len(calls) == before and len(flown) < 1000:
                    time.sleep(0.001)
            stop.set()
            for t in threads:
                t.join()
            say(json.dumps({"together_as_alone": together == alone * 4,
                            "codes": [a[1] for a in alone],
                            "calls": len(calls), "sent": sent,
                            "flown_as_alone": all(f == alone[0] for f in flown)}))
            """)
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout)
        self.assertEqual(result, {"together_as_alone": True, "codes": [None, 207, 205, None, None],
                                  "calls": result["sent"], "sent": result["sent"], "flown_as_alone": True})
        self.assertGreater(result["sent"], 0)


if __name__ == "__main__":
    unittest.main()
