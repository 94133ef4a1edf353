"""The flights a campaign keeps (`--keep DIR`): every flight that did not
complete and the worst completed ones, each in a folder as the program
leaves it, with the answers that fly it again and, for a flight of
dispersed vehicle fields, its vehicle as `--vehicle` reads it."""

import bisect
import json
import os
import shutil
import tempfile
from typing import Any, Optional

from .. import outputs
from ..errors import ToolError
from ..program import dialogue
from ..stops import whole
from .flying import Outcome

# A kept flight's own vehicle, its fields that differ from the vehicle as
# it is, as JSON.
VEHICLE_NAME = "vehicle.json"


def vehicle_file(vehicle: Any) -> bytes:
    changes = vehicle.changes()
    return (json.dumps(changes, indent=1) + "\n").encode()


def write_flight(keep_in: str, files: dict[str, bytes]) -> str:
    """A new folder in keep_in holding a flight's files."""
    folder = tempfile.mkdtemp(prefix="ascent-run-", dir=keep_in)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


class Keeper:
    """Keeps in DIR, one subfolder per flight, every flight that did not
    complete (a run-time error stop) and the `worst` completed flights of
    lowest perigee (the earlier flight on a tie).  A flight's files are
    written in a staging folder inside DIR, so keeping it is a rename; a
    flight that can no longer be among the worst is removed at once."""

    def __init__(self, folder: str, worst: int, total: int) -> None:
        self.folder = folder
        self.worst = worst
        self.width = len(str(total))
        # The run's claim, or one of its own (see outputs).
        self.claim = outputs.claim(folder, "--keep", folder=True)
        self.staging = tempfile.mkdtemp(prefix=".staging-", dir=folder)
        # (perigee, number, folder, answers), sorted
        self.candidates: list[tuple[Optional[float], int, str, bytes]] = []
        self.kept = 0

    def take(self, outcome: Outcome,
             files: Optional[dict[str, bytes]]) -> None:
        if files is None:
            return
        number = outcome.plan.number
        if not outcome.failed and self.worst <= 0:
            return
        if outcome.plan.vehicle is not None:
            files = {**files, VEHICLE_NAME: vehicle_file(outcome.plan.vehicle)}
        try:
            folder = write_flight(self.staging, files)
        except OSError as e:
            raise ToolError(f"--keep {self.folder}: cannot keep flight "
                            f"{number}: {e.strerror}") from None
        answers = dialogue.session_input([outcome.plan.answers()])
        if outcome.failed:
            self._place(number, folder, answers)
            return
        bisect.insort(self.candidates, (outcome.perigee, number, folder,
                                        answers))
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
            self.claim.done()


def check_keep_folder(path: str) -> str:
    """A folder to keep flights in: new or empty, one a folder can be made
    in, and not another run's; one-line error otherwise.  Inside
    `outputs.claiming()` it is claimed (made, if new) for the run."""
    parent = os.path.dirname(os.path.abspath(path))
    if os.path.lexists(path):
        # A symbolic link to nowhere, or to itself, is no folder either.
        if not os.path.isdir(path):
            raise ToolError(f"--keep {path}: not a folder")
        if outputs.CLAIMS.depth:
            # Another run's folder is named as such, not as one not empty.
            outputs.claim(path, "--keep", folder=True)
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
        with whole():
            os.rmdir(tempfile.mkdtemp(prefix=".ascent-", dir=where))
    except OSError as e:
        raise ToolError(f"--keep {path}: no folder can be made in {where} "
                        f"({e.strerror})") from None
    if outputs.CLAIMS.depth:
        # Taken for the run: a second run keeping here is refused now.
        outputs.claim(path, "--keep", folder=True)
    return path
