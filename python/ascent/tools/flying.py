"""A campaign's flights flown and their outcomes: one plan flown in-process
(`fly_plan`, `fly_plans`) or read from the program's session
(`read_outcome`), the same outcome either way, as the report prints it,
and the flights a campaign keeps (`Keeper`).
"""

import bisect
import contextlib
import os
import shutil
import tempfile
from dataclasses import dataclass
from typing import Any, Iterator, Optional, Sequence

from . import report as ascent_report
from .cli import ToolError
from .motor import profile_bytes, scaled_records
from .profile import check_profile
from .sampling import FlightPlan
from . import cli, dialogue, engine, outputs, places

# One row per flight: `Outcome.row()`.
CSV_COLUMNS = (
    "flight", "thrust_factor", "burn_rate_factor", "turn_time_s", "maxa_deg",
    "perigee_km", "apogee_km", "average_km", "sc_m_kg",
    "remaining_propellant_kg", "max_q_pa", "max_accel_m_s2", "valid_orbit",
    "recommended_maxa_deg", "stop_code", "last_time_s", "last_altitude_m",
)


@dataclass
class Outcome(ascent_report.Reading):
    """A campaign flight: its plan, what it gave, whether its orbit counts
    as valid and the run-time error that stopped it (0: none)."""
    plan: FlightPlan
    valid: bool = False
    stop_code: int = 0

    @property
    def failed(self) -> bool:
        return self.stop_code != 0 or not self.complete

    def row(self) -> list[Any]:
        s = self.plan
        stopped = self.stop_code != 0
        return [s.number, s.thrust_factor, s.burn_rate, s.turn_time, s.maxa,
                self.perigee, self.apogee, self.average, self.sc_m,
                self.remaining, self.max_q, self.max_accel, self.valid,
                self.recommended, self.stop_code,
                self.last_time if stopped else None,
                self.last_altitude if stopped else None]


def outcome_of(plan: FlightPlan, read: ascent_report.Reading, stop_code: int,
               min_perigee: float) -> Outcome:
    """A flight's outcome from what its report says and its stop."""
    out = Outcome(plan, stop_code=stop_code, **vars(read))
    out.valid = (read.complete and read.perigee is not None
                 and read.perigee >= min_perigee)
    if out.stop_code != 0:
        out.complete = out.valid = False
    return out


def read_outcome(plan: FlightPlan, result: dialogue.SessionResult,
                 min_perigee: float) -> Outcome:
    """What a flight's report and exit say, flown by the program."""
    flights = result.flights
    read = ascent_report.reading(flights[-1] if flights else None)
    # The run-time error code, or -N for a program killed by signal N.
    code = (result.error_code or result.exit_code) if result.exit_code else 0
    return outcome_of(plan, read, code, min_perigee)


# ---- flights in-process -----------------------------------------------------

def fly_flight(plan: FlightPlan, nominal_path: str,
               records: Sequence[tuple[float, float]], min_perigee: float,
               nominal: Optional[bytes] = None
               ) -> tuple[Outcome, Optional[dict[str, bytes]]]:
    """Fly one flight in-process, as the program would fly it: the turn
    time and angle typed as the CSV's text, the nominal profile from the
    file of its very bytes, a dispersed one as records in memory, which
    the engine reads as the file of their exact values that the program
    would be given (`profile_bytes`).

    nominal: the nominal profile's bytes, to have the flight's files back
    as the program leaves them (report, plot files, const_n.pas, s1.dat
    and, for a stop, its standard error text), name -> bytes."""
    flight_engine = engine.load()
    dispersed = not (plan.thrust_factor == 1.0 and plan.burn_rate == 1.0)
    profile: Any = nominal_path
    if dispersed:
        profile = scaled_records(records, plan.thrust_factor, plan.burn_rate)
    turn_time, maxa = plan.answers()
    f = flight_engine.fly(turn_time, maxa, profile=profile)
    out = outcome_of(plan, engine.reading(f), engine.stop_code(f),
                     min_perigee)
    if nominal is None:
        return out, None
    files = dict(f.files)
    files[dialogue.REPORT_NAME] = f.report
    files[places.PROFILE_NAME] = (profile_bytes(profile) if dispersed
                                  else nominal)
    if f.stop is not None:
        files[dialogue.STDERR_NAME] = f.stop.message.encode("latin-1")
    return out, files


def write_flight(keep_in: str, files: dict[str, bytes]) -> str:
    """A new folder in keep_in holding a flight's files."""
    folder = tempfile.mkdtemp(prefix="ascent-run-", dir=keep_in)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


def fly_plan(plan: FlightPlan, nominal_path: str,
             records: Sequence[tuple[float, float]], min_perigee: float,
             keep_in: Optional[str] = None,
             nominal: bytes = b"") -> tuple[Outcome, Optional[str]]:
    """`fly_flight`; keep_in: a folder in which to write a folder of the
    flight as the program leaves it, given back with the outcome; nominal
    is then the nominal profile's bytes."""
    out, files = fly_flight(plan, nominal_path, records, min_perigee,
                            None if keep_in is None else nominal)
    if keep_in is None or files is None:
        return out, None
    return out, write_flight(keep_in, files)


@contextlib.contextmanager
def nominal_file(nominal: bytes) -> Iterator[str]:
    """A temporary file of the nominal profile's very bytes, which a flight
    reads as the program would."""
    with tempfile.TemporaryDirectory(prefix="ascent-campaign-") as tmp:
        path = os.path.join(tmp, places.PROFILE_NAME)
        with open(path, "wb") as f:
            f.write(nominal)
        yield path


def fly_plans(plans: Sequence[FlightPlan], nominal: bytes,
              min_perigee: float = ascent_report.MIN_PERIGEE_KM
              ) -> list[Outcome]:
    """Fly the plans in-process, one after another, and return their
    outcomes in the plans' order (`Outcome.row()` is the CSV row).  All it
    needs is in its arguments, which pickle: a worker of a cluster can fly
    a share of a campaign with it."""
    records = check_profile(nominal, "the nominal thrust profile")
    with nominal_file(nominal) as path:
        return [fly_plan(plan, path, records, min_perigee)[0]
                for plan in plans]


# ---- kept flights -----------------------------------------------------------

class Keeper:
    """Keeps in DIR, one subfolder per flight, every flight that did not
    complete (a run-time error stop) and the `worst` completed flights of
    lowest perigee (the earlier flight on a tie).  Every flight runs in a
    staging folder inside DIR, so keeping it is a rename; a flight that can
    no longer be among the worst is removed at once."""

    def __init__(self, folder: str, worst: int, total: int) -> None:
        self.folder = folder
        self.worst = worst
        self.width = len(str(total))
        os.makedirs(folder, exist_ok=True)
        self.staging = tempfile.mkdtemp(prefix=".staging-", dir=folder)
        # (perigee, number, folder, answers), sorted
        self.candidates: list[tuple[Optional[float], int, str, bytes]] = []
        self.kept = 0

    def take(self, outcome: Outcome, folder: Optional[str]) -> None:
        if folder is None:
            return
        answers = dialogue.session_input([outcome.plan.answers()])
        if outcome.failed:
            self._place(outcome.plan.number, folder, answers)
            return
        if self.worst <= 0:
            shutil.rmtree(folder, ignore_errors=True)
            return
        bisect.insort(self.candidates, (outcome.perigee, outcome.plan.number,
                                        folder, answers))
        while len(self.candidates) > self.worst:
            shutil.rmtree(self.candidates.pop()[2], ignore_errors=True)

    def _place(self, number: int, folder: str, answers: bytes) -> None:
        try:
            with open(os.path.join(folder, "answers.txt"), "wb") as f:
                f.write(answers)
            # A folder the user keeps, made like any of theirs, not the
            # private one the flight ran in.
            os.chmod(folder, outputs.FOLDER_MODE)
            os.replace(folder, os.path.join(
                self.folder, f"flight-{number:0{self.width}d}"))
        except OSError as e:
            raise ToolError(f"--keep {self.folder}: cannot keep flight "
                            f"{number}: {e.strerror}") from None
        self.kept += 1

    def finish(self) -> None:
        try:
            for _, number, folder, answers in self.candidates:
                self._place(number, folder, answers)
        finally:
            self.candidates = []
            shutil.rmtree(self.staging, ignore_errors=True)


def check_keep_folder(path: str) -> str:
    parent = os.path.dirname(os.path.abspath(path))
    if os.path.exists(path):
        if not os.path.isdir(path):
            raise ToolError(f"--keep {path}: not a folder")
        if os.listdir(path):
            raise ToolError(f"--keep {path}: the folder is not empty; "
                            f"choose a new or empty folder")
        where = path
    elif not os.path.isdir(parent):
        raise ToolError(f"--keep {path}: no folder {parent}")
    else:
        where = parent
    # Permissions or a read-only file system show only when a folder is
    # made there (held: a stop signal must not leave it behind).
    try:
        with cli.whole():
            os.rmdir(tempfile.mkdtemp(prefix=".ascent-", dir=where))
    except OSError as e:
        raise ToolError(f"--keep {path}: no folder can be made in {where} "
                        f"({e.strerror})") from None
    return path
