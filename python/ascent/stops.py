"""Stop signals: Ctrl-C, SIGTERM (what `timeout` and a shutdown send) and
SIGHUP (a closed terminal or connection) all stop work the same way: while
`installed` holds, each becomes a KeyboardInterrupt (`Interrupted`) raised
where the work is, so that one path stops the flights, keeps what is
finished and removes what is temporary.  Once one is raised, any further
one is ignored, so that nothing cuts the keeping short.  A signal ignored
when the program starts (nohup) stays ignored.

`whole` holds a signal back until a block is done: a file written whole, a
row printed and in the CSV file both.  Signals reach the main thread of a
process only, whose handlers are the process's own: one handler for the
process (`STOPS`) is what there is to have.
"""

import contextlib
import signal
import threading
from typing import Any, Iterator, NoReturn, Optional

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Interrupted(KeyboardInterrupt):
    """A stop signal, raised where the tool was: a KeyboardInterrupt, so
    that every tool treats SIGTERM and SIGHUP as it treats Ctrl-C."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class _Stops:
    """The stop signals' handler while a tool runs.  The first signal
    decides the exit code; it is raised at once, or at the end of the
    `whole` block under way; the ones after it are ignored, by the
    programs started from then on too (gnuplot drawing what is kept), as
    a second Ctrl-C reaches them from the terminal."""

    def __init__(self) -> None:
        self.depth = 0
        self.signum: Optional[int] = None  # the first one received
        self.armed = False    # the next signal is raised
        self.holding = 0      # `whole` blocks under way
        self.pending = False  # a signal came during one
        self.taken: list[int] = []  # the signals handled here

    def handle(self, signum: int, frame: Any) -> None:
        if self.signum is None:
            self.signum = signum
        if not self.armed:
            return
        if self.holding:
            self.pending = True
            return
        self.raise_now()

    def raise_now(self) -> NoReturn:
        assert self.signum is not None
        self.armed = False
        for signum in self.taken:
            signal.signal(signum, signal.SIG_IGN)
        raise Interrupted(self.signum)

    @contextlib.contextmanager
    def installed(self) -> Iterator[None]:
        """The handler in place for the block (main thread only; a nested
        block leaves the outer one's in place)."""
        if self.depth or threading.current_thread() is not \
                threading.main_thread():
            yield
            return
        self.signum, self.armed = None, True
        self.holding, self.pending = 0, False
        before: dict[int, Any] = {}
        for signum in STOP_SIGNALS:
            if signal.getsignal(signum) is not signal.SIG_IGN:
                before[signum] = signal.signal(signum, self.handle)
        self.taken = list(before)
        self.depth += 1
        try:
            yield
        finally:
            self.depth -= 1
            self.armed = False
            self.taken = []
            for taken, handler in before.items():
                # None: a handler set outside Python, which cannot be put
                # back; the default is what such a program started with.
                signal.signal(taken, signal.SIG_DFL if handler is None
                              else handler)


STOPS = _Stops()


def stop_words(signum: int) -> str:
    """How a tool says that a signal stopped it."""
    if signum == signal.SIGINT:
        return "interrupted"
    return f"interrupted by {signal.Signals(signum).name}"


@contextlib.contextmanager
def whole() -> Iterator[None]:
    """A stop signal waits until the block is done, so that a row printed
    is also in the CSV file and the other way round (signals reach the
    main thread only: in another, the block is as any other)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    with STOPS.installed():
        STOPS.holding += 1
        try:
            yield
        finally:
            STOPS.holding -= 1
        if not STOPS.holding and STOPS.pending and STOPS.armed:
            STOPS.raise_now()
