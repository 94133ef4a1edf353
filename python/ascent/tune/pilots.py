"""Pilots: what flies the flights of one turn time for the search.

Flights are flown in-process by default, one session of the engine per
turn time as one program process would fly them (EnginePilot); with
--program BIN the program is driven over pipes in console mode (empty
report file name), see dialogue.Conversation (Pilot).  Both give the same
flights and the same CSV rows.
"""

import contextlib
import os
import tempfile
from typing import Any, Callable, Iterator, Optional

from .. import report as ascent_report
from ..program import dialogue
from ..program import engine
from ..program import places
from ..program import pool
from .search import TARGET_KM, Flight, fmt_angle, target_km


class Session(dialogue.Conversation):
    """One running program, answered over pipes inside a scratch folder."""

    def fly(self, turn_time: float, maxa: float) -> Flight:  # type: ignore[override]
        flight = Flight(turn_time, maxa, restarted=self.fresh)
        said = super().fly(float(turn_time), fmt_angle(maxa))
        flight.asked_angle = said.asked_angle
        flight.read = ascent_report.reading(said.flight)
        if said.ended:
            flight.code = said.code
        return flight

    def kill(self) -> None:
        self._kill()


class Pilot:
    """Flies the flights of a turn time through the program: keeps one
    program running across them, starting a new one after a flight has
    stopped it."""

    restart_note = "restarting the program"
    # A program flies its own vehicle, whose target orbit is TARGET_KM.
    target = TARGET_KM

    def __init__(self, program: str, profile_bytes: bytes) -> None:
        self.program = program
        self.tmp = tempfile.TemporaryDirectory(prefix="ascent-tune-")
        with open(os.path.join(self.tmp.name, places.PROFILE_NAME),
                  "wb") as f:
            f.write(profile_bytes)
        self.session: Optional[Session] = None
        self.starts = 0

    @property
    def alive(self) -> bool:
        return self.session is not None and self.session.alive

    def fly(self, turn_time: float, maxa: float) -> Flight:
        if self.session is None or not self.session.alive:
            self.starts += 1
            self.session = Session(self.program, self.tmp.name, self.starts)
        return self.session.fly(turn_time, maxa)

    def close(self, failed: bool = False) -> None:
        if self.session is not None and self.session.alive:
            if failed:  # do not wait for a flight nobody will read
                self.session.kill()
            else:
                self.session.close()
        self.tmp.cleanup()

    def __enter__(self) -> "Pilot":
        return self

    def __exit__(self, kind: Any, *rest: Any) -> None:
        self.close(failed=kind is not None)


class EnginePilot:
    """Flies the flights of a turn time in-process: one session of the
    engine across them, as one program process would fly them, a new one
    after a flight has stopped it.  The angle goes in as the text the
    program would be typed, so that it is read exactly the same."""

    restart_note = "starting a new session"

    def __init__(self, profile_path: str, vehicle: Any = None) -> None:
        self.engine = engine.load()
        self.profile_path = profile_path
        self.vehicle = vehicle
        # [km] what the program's recommendation aims at for this vehicle.
        self.target = target_km(vehicle)
        self.session: Any = None

    @property
    def alive(self) -> bool:
        return self.session is not None and self.session.is_open

    def fly(self, turn_time: float, maxa: float) -> Flight:
        if pool.stopping():
            raise pool.Stopped()
        fresh = not self.alive
        if fresh:
            # A flight's row needs only its summary, stop and printed
            # maxima: no report or files are written.
            self.session = self.engine.Session(self.profile_path,
                                               keep="summary",
                                               vehicle=self.vehicle)
        flight = Flight(turn_time, maxa, restarted=fresh)
        f = self.session.fly(float(turn_time), fmt_angle(maxa))
        flight.asked_angle = f.maxa_deg not in (None, 0)
        flight.read = engine.reading(f)
        flight.code = engine.stop_code(f)
        return flight

    def close(self, failed: bool = False) -> None:
        if self.session is not None:
            self.session.close()

    def __enter__(self) -> "EnginePilot":
        return self

    def __exit__(self, kind: Any, *rest: Any) -> None:
        self.close()


@contextlib.contextmanager
def pilots(program: Optional[str], profile: bytes,
           vehicle: Any = None) -> Iterator[Callable[[], Any]]:
    """Makes a pilot per turn time: through the program when one is
    given, else in-process on a private copy of the profile's bytes, the
    very bytes the program would be given, flying vehicle (an
    ascent.Vehicle; None: the vehicle as it is, the program's own)."""
    if program is not None:
        assert vehicle is None
        given = program
        yield lambda: Pilot(given, profile)
        return
    with tempfile.TemporaryDirectory(prefix="ascent-tune-") as tmp:
        path = os.path.join(tmp, places.PROFILE_NAME)
        with open(path, "wb") as f:
            f.write(profile)
        yield lambda: EnginePilot(path, vehicle)
