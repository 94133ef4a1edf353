"""A campaign's flights in chunks: what a chunk carries, how it is flown
and how many flights it holds.

A chunk is the unit a campaign hands to its executor, whatever that is
(threads here, a Dask cluster): `fly_chunk(plans, context)` is a plain
top-level function whose arguments pickle and carry all it needs, the
nominal profile's bytes too (never a path on the caller's disk), so that
any worker can fly it.  Its flights come back as outcomes (a few hundred
bytes each instead of a report of tens of kilobytes) and, for the flights
that may be kept, their files as data.
"""

import contextlib
import math
import os
import shutil
import tempfile
from dataclasses import dataclass
from typing import Any, Iterator, Optional, Sequence

from ..errors import ToolError
from ..program import dialogue, pool
from ..program.profile import check_profile
from . import flying, motor
from .sampling import FlightPlan

# A chunk is about a second of work: long enough that an executor's
# overhead per call (a few milliseconds on a cluster) is lost in it, short
# enough that a lost worker costs little and the progress line moves.  A
# dispersed flight of the shipped profile takes about 4.5 ms in-process
# (bench/bench_cluster.py).
FLIGHT_SECONDS = 0.0045
CHUNK_FLIGHTS = round(1.0 / FLIGHT_SECONDS)
# Threads of this process take a chunk over in microseconds: a few
# flights each, so that rows come out as they are flown and a stop signal
# finds little under way.
THREAD_CHUNK_FLIGHTS = 8
# A small campaign still gives every thread several chunks, so that no
# thread sits idle while another finishes a long last chunk.
CHUNKS_PER_THREAD = 4


def chunk_size(flights: int, threads: int,
               most: int = CHUNK_FLIGHTS) -> int:
    return max(1, min(most,
                      math.ceil(flights / (threads * CHUNKS_PER_THREAD))))


@dataclass
class FlightContext:
    """What every chunk of a campaign needs: the nominal profile's bytes,
    the valid orbit's floor, how many completed flights of lowest perigee
    may be kept (None: no files come back) and the program to fly as a
    process per flight (None: in-process, on the package's engine)."""
    profile_bytes: bytes
    min_perigee: float
    keep_worst: Optional[int] = None
    program: Optional[str] = None
    # The profile's records, checked once for every chunk (None: checked
    # by each).
    records: Optional[list[tuple[float, float]]] = None
    # The ascent.Vehicle every flight flies, pickled with the chunk (None:
    # the vehicle as it is; a program flies only its own).
    vehicle: Any = None


@dataclass
class Flown:
    """One flight flown: its outcome and, when it may be kept, its files
    as the program leaves them, name -> bytes."""
    outcome: flying.Outcome
    files: Optional[dict[str, bytes]] = None


class ChunkError(Exception):
    """A chunk an executor could not fly; the message is what follows
    "flights A to B" naming the chunk's flights (" failed on worker W:
    ...")."""


def fly_chunk(plans: Sequence[FlightPlan],
              context: FlightContext) -> list[Flown]:
    """Flies the plans, in-process or as processes of context.program, the
    same outcomes either way: in-process as one batch unless their files
    may be kept, else one after another.  A chunk whose work is being
    stopped (`pool.stopping()`) ends early with the flights it has (a
    batch is flown whole or not at all).

    With keep_worst, the files come back for every flight that did not
    complete and for this chunk's keep_worst completed flights of lowest
    perigee (the earlier on a tie): the campaign's worst are among the
    chunks' worst."""
    records = context.records
    if records is None:
        records = check_profile(context.profile_bytes,
                                "the nominal thrust profile", context.vehicle)
    keeping = context.keep_worst is not None
    if context.program is None and not keeping:
        if pool.stopping():
            return []
        with _profile_file(context.profile_bytes) as path:
            outcomes = flying.fly_flights(plans, path, records,
                                          context.min_perigee,
                                          context.vehicle)
        return [Flown(out) for out in outcomes]
    flown: list[Flown] = []
    with tempfile.TemporaryDirectory(prefix="ascent-campaign-") as work:
        path = os.path.join(work, dialogue.PROFILE_NAME)
        with open(path, "wb") as f:
            f.write(context.profile_bytes)
        try:
            for plan in plans:
                if pool.stopping():
                    break
                if context.program is None:
                    flown.append(Flown(*flying.fly_flight(
                        plan, path, records, context.min_perigee,
                        context.profile_bytes if keeping else None,
                        context.vehicle)))
                else:
                    flown.append(_fly_program(plan, context, records, work))
        except pool.Stopped:
            pass
    if context.keep_worst is not None:
        done = sorted((f.outcome.perigee, f.outcome.plan.number, i)
                      for i, f in enumerate(flown) if not f.outcome.failed)
        for _, _, i in done[context.keep_worst:]:
            flown[i].files = None
    return flown


@contextlib.contextmanager
def _profile_file(data: bytes) -> Iterator[str]:
    """The name of a file of data, for a batch's flights to read: a file in
    memory where the system has them (making and removing a folder for
    each chunk costs more than the rest of its Python), else in a
    temporary folder."""
    if not hasattr(os, "memfd_create"):
        yield from _folder_file(data)
        return
    try:
        fd = os.memfd_create(dialogue.PROFILE_NAME, os.MFD_CLOEXEC)
    except OSError:
        yield from _folder_file(data)
        return
    try:
        with open(fd, "wb", closefd=False) as f:
            f.write(data)
        yield f"/proc/self/fd/{fd}"
    finally:
        os.close(fd)


def _folder_file(data: bytes) -> Iterator[str]:
    with tempfile.TemporaryDirectory(prefix="ascent-campaign-") as work:
        path = os.path.join(work, dialogue.PROFILE_NAME)
        with open(path, "wb") as f:
            f.write(data)
        yield path


def _fly_program(plan: FlightPlan, context: FlightContext,
                 records: Sequence[tuple[float, float]], work: str) -> Flown:
    """One flight as a process of context.program, in a folder of the
    chunk's own."""
    program = context.program
    assert program is not None and context.vehicle is None
    if plan.thrust_factor == 1.0 and plan.burn_rate == 1.0:
        data = context.profile_bytes
    else:
        data = motor.profile_bytes(motor.scaled_records(
            records, plan.thrust_factor, plan.burn_rate))
    keeping = context.keep_worst is not None
    folder = os.path.join(work, "flight")
    os.makedirs(folder, exist_ok=True)
    result = dialogue.run_session(program, [plan.answers()],
                                  profile_bytes=data, keep=keeping,
                                  tmp_root=work,
                                  folder=None if keeping else folder)
    # The program writes its report header before anything can stop
    # it; without one, this is not a flight to count but the wrong
    # program, or one that could not run.
    if not result.report and result.error_code is None:
        raise ToolError(f"{program} wrote no report (exit code "
                        f"{result.exit_code}): is it the ascent program?")
    outcome = flying.read_outcome(plan, result, context.min_perigee)
    if result.folder is None:
        return Flown(outcome)
    files = {}
    for name in sorted(os.listdir(result.folder)):
        with open(os.path.join(result.folder, name), "rb") as f:
            files[name] = f.read()
    shutil.rmtree(result.folder, ignore_errors=True)
    return Flown(outcome, files)
