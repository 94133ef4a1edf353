"""A campaign from its settings to its result: the plans, the flights on an
executor with their CSV rows and kept flights as they come, the summary,
and the picture and page.

Every random value is drawn before the first flight, flight by flight,
from random.Random(seed) and from each dispersed vehicle field's own
stream, so the same settings and seed give the same rows byte for byte,
whatever flies them.  A Monte Carlo campaign that disperses anything ends
with what drives its outcomes (`sensitivity`), printed and, beside the
CSV, as NAME.sensitivity.csv.
"""

import concurrent.futures
import contextlib
import hashlib
import random
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

from .. import outputs
from ..errors import ToolError
from ..pictures import campaign as pictures
from ..program import places, pool
from ..program.profile import check_profile
from ..stops import whole
from ..program.vehicle_file import csv_items
from . import sampling, summary
from . import sensitivity as drivers
from .chunks import (CHUNK_FLIGHTS, THREAD_CHUNK_FLIGHTS, FlightContext,
                     chunk_size, fly_chunk)
from .flying import CSV_COLUMNS, Outcome
from .keep import Keeper
from .order import InOrder, Progress
from .sampling import FlightPlan

TOOL = "campaign"


@dataclass
class Settings:
    """What decides a campaign and where its outputs go: the command
    line's arguments, by the same names ("grid": turn_times and maxa are
    the texts FROM TO STEP, times and angles their values; "monte-carlo":
    flights, turn_time, maxa, seed and the sigmas)."""
    command: str
    profile: str
    program: Optional[str] = None
    min_perigee: float = 120.0
    jobs: Optional[int] = None
    csv: Optional[str] = None
    png: Optional[str] = None
    html: Optional[str] = None
    keep: Optional[str] = None
    keep_worst: Optional[int] = None
    flights: int = 0
    turn_time: float = 0.0
    maxa: Any = 0.0
    seed: Optional[int] = None
    thrust_sigma: float = 0.0
    burn_rate_sigma: float = 0.0
    turn_time_sigma: float = 0.0
    maxa_sigma: float = 0.0
    turn_times: Sequence[str] = ()
    times: Sequence[float] = ()
    angles: Sequence[float] = ()
    # --vehicle FILE, and the ascent.Vehicle it holds (None: the vehicle
    # as it is).
    vehicle: Optional[str] = None
    vehicle_record: Any = None
    # --disperse FIELD=SIGMA: 1-sigma in % of each dispersed vehicle field,
    # in the order given.
    disperse: dict[str, float] = field(default_factory=dict)


def columns_of(fields: Sequence[sampling.FieldDispersion]) -> tuple[str, ...]:
    """The CSV's columns: each dispersed field's factor after the
    command's inputs."""
    if not fields:
        return CSV_COLUMNS
    at = CSV_COLUMNS.index("maxa_deg") + 1
    return CSV_COLUMNS[:at] + tuple(d.column for d in fields) + \
        CSV_COLUMNS[at:]


def field_dispersions(s: Settings, where: str = "disperse"
                      ) -> list[sampling.FieldDispersion]:
    """The campaign's dispersed vehicle fields, checked; none for a grid
    or without any."""
    if s.command == "grid" or not s.disperse:
        return []
    if s.program is not None:
        raise ToolError(f"{where} and program: a program flies only its "
                        f"own vehicle")
    return sampling.field_dispersions(s.disperse, s.vehicle_record, where)


Dispersions = Optional[list[sampling.Dispersion]]


def plans_of(s: Settings, fields: Sequence[sampling.FieldDispersion] = ()
             ) -> tuple[list[FlightPlan], Dispersions]:
    """The campaign's flights and, for Monte Carlo, its dispersions; a
    seed not given is drawn here, for the summary and the CSV to name."""
    if s.command == "grid":
        return sampling.grid_flights(s.times, s.angles), None
    if s.seed is None:
        s.seed = random.SystemRandom().randrange(2 ** 32)
    disps = sampling.dispersions(s.turn_time, s.maxa, s.thrust_sigma,
                                 s.burn_rate_sigma, s.turn_time_sigma,
                                 s.maxa_sigma)
    return sampling.sample_flights(s.flights, disps, s.seed, fields,
                                   s.vehicle_record), disps


def campaign_command(s: Settings) -> list[str]:
    """The arguments that decide the results, for the CSV's first line:
    the same whatever flies them or where the outputs go."""
    if s.command == "grid":
        words = ["grid", "--turn-times", *s.turn_times, "--maxa", *s.maxa]
    else:
        words = ["monte-carlo", str(s.flights),
                 "--turn-time", repr(s.turn_time),
                 "--maxa", repr(s.maxa), "--seed", str(s.seed),
                 "--thrust-sigma", repr(s.thrust_sigma),
                 "--burn-rate-sigma", repr(s.burn_rate_sigma),
                 "--turn-time-sigma", repr(s.turn_time_sigma),
                 "--maxa-sigma", repr(s.maxa_sigma)]
        for name, sigma in s.disperse.items():
            words += ["--disperse", f"{name}={sigma!r}"]
    return words + ["--min-perigee", repr(s.min_perigee),
                    "--profile", s.profile] + \
        (["--program", s.program] if s.program is not None else [])


@dataclass
class Result:
    """A campaign flown: its flights' outcomes in flight order (rows as
    the CSV has them: `rows`, under `columns`), the lines of statistics
    the command prints (`summary`), and whether a stop signal cut it
    short (`interrupted`: the outcomes are the flights finished)."""
    settings: Settings
    total: int
    outcomes: list[Outcome] = field(default_factory=list)
    dispersions: Dispersions = None
    summary: list[str] = field(default_factory=list)
    interrupted: bool = False
    kept: int = 0
    columns: tuple[str, ...] = CSV_COLUMNS
    # The dispersed vehicle fields, and what drives the outcomes: a table
    # per output, none when nothing was dispersed.
    fields: list[sampling.FieldDispersion] = field(default_factory=list)
    sensitivity: list[drivers.OutputSensitivity] = field(
        default_factory=list)
    # The outputs that could not be written once the flights were done,
    # path -> the one line that says why; the others are written.
    unwritten: dict[str, str] = field(default_factory=dict)

    @property
    def rows(self) -> list[list[Any]]:
        """One row of values per flight, None where the CSV is empty."""
        return [o.row() for o in self.outcomes]

    def text_rows(self) -> list[list[str]]:
        """The rows as the CSV file writes them."""
        return [[outputs.csv_number(v) for v in row] for row in self.rows]

    def to_pandas(self) -> Any:
        """The rows as a pandas DataFrame (needs pandas)."""
        import pandas  # type: ignore[import]
        return pandas.DataFrame(self.rows, columns=list(self.columns))


@dataclass
class _Outputs:
    """Where a campaign under way writes: its CSV file and kept flights
    (`fly` closes them)."""
    csv: Optional[outputs.CsvOutput] = None
    keeper: Optional[Keeper] = None

    def take(self, result: Result, outcome: Outcome,
             files: Optional[dict[str, bytes]]) -> None:
        result.outcomes.append(outcome)
        if self.csv is not None:
            self.csv.row(outcome.row())
        if self.keeper is not None:
            self.keeper.take(outcome, files)

    def close(self) -> None:
        # Each step is taken even when one before it fails.
        with contextlib.ExitStack() as steps:
            if self.keeper is not None:
                steps.callback(self.keeper.finish)
            if self.csv is not None:
                steps.callback(self.csv.close)

    def finish(self, result: Result) -> None:
        """After the flights: each in place, or named in result.unwritten
        while the others still go in place."""
        steps = []
        if self.keeper is not None:
            steps.append((self.keeper.folder, self.keeper.finish))
        if self.csv is not None:
            steps.append((self.csv.path, self.csv.close))
        for path, step in steps:
            try:
                step()
            except ToolError as e:
                result.unwritten[path] = str(e)


def provenance(s: Settings, nominal: bytes) -> dict[str, Any]:
    """What flew the campaign, after its command in the first line of
    every CSV file it writes: the seed, the profile's SHA-256 and the
    vehicle's changed fields."""
    items: dict[str, Any] = {
        "profile_sha256": hashlib.sha256(nominal).hexdigest()}
    if s.command != "grid":
        items = {"seed": s.seed, **items}
    items.update(csv_items(s.vehicle_record))
    return items


def _open_outputs(opened: _Outputs, s: Settings, nominal: bytes,
                  total: int, columns: Sequence[str]) -> None:
    """The kept flights' folder and the CSV file, into opened (which the
    caller closes, also when one of them fails)."""
    items = provenance(s, nominal)
    # Held, so that a stop signal cannot come between the making of a
    # temporary file or folder and its removal.
    with whole():
        if s.keep is not None:
            worst = 1 if s.keep_worst is None else s.keep_worst
            opened.keeper = Keeper(s.keep, worst, total)
        if s.csv is not None:
            opened.csv = outputs.CsvOutput(s.csv, TOOL, campaign_command(s),
                                           columns, **items)


def fly(s: Settings, executor: Optional[concurrent.futures.Executor] = None,
        progress: Optional[Progress] = None) -> Result:
    """Fly the campaign on executor (default: threads of this process,
    s.jobs of them), its rows into s.csv and its kept flights into s.keep
    as they come; after a stop signal, the flights finished, with
    interrupted set."""
    nominal = places.read_profile(s.profile)
    fields = field_dispersions(s)
    companion = sensitivity_path(s)
    if companion is not None:
        outputs.check_output(companion, "the sensitivity table")
    plans, disps = plans_of(s, fields)
    result = Result(s, len(plans), dispersions=disps,
                    columns=columns_of(fields), fields=fields)
    keep_worst = None
    if s.keep is not None:
        keep_worst = 1 if s.keep_worst is None else s.keep_worst
    context = FlightContext(nominal, s.min_perigee, keep_worst, s.program,
                            check_profile(nominal, s.profile,
                                          s.vehicle_record),
                            s.vehicle_record)
    owned = executor is None
    if executor is None:
        executor = pool.Workers(s.jobs)
    threads = int(getattr(executor, "threads", None) or
                  pool.default_jobs())
    # About a second of work a call to an executor given (a cluster's
    # calls cost milliseconds), a few flights to the campaign's own
    # threads.
    size = chunk_size(len(plans), threads,
                      THREAD_CHUNK_FLIGHTS if owned else CHUNK_FLIGHTS)
    flown = InOrder(executor, plans, context, size, progress, owned)
    opened = _Outputs()
    flying = True
    try:
        _open_outputs(opened, s, nominal, len(plans), result.columns)
        try:
            for _, one in flown.flights():
                # A flight is recorded whole (its CSV row, its outcome, its
                # kept folder) before a stop signal is let through.
                with whole():
                    opened.take(result, one.outcome, one.files)
        except KeyboardInterrupt:
            result.interrupted = True
            for _, one in flown.stop():
                opened.take(result, one.outcome, one.files)
        flying = False
    finally:
        # A stop signal now waits until the rows and the kept flights are
        # in place and nothing temporary is left.
        with whole():
            if owned:
                executor.shutdown(wait=True, cancel_futures=True)
            if flying:
                opened.close()
            else:
                # The flights are done: an output that cannot be written
                # keeps neither the statistics nor the other outputs.
                opened.finish(result)
    result.kept = opened.keeper.kept if opened.keeper is not None else 0
    if s.command != "grid":
        result.sensitivity = drivers.sensitivity(result.outcomes, s, fields)
    result.summary = summary_of(result)
    if companion is not None and result.sensitivity:
        try:
            _write_sensitivity(companion, s, result.sensitivity,
                               provenance(s, nominal))
        except ToolError as e:
            result.unwritten[companion] = str(e)
    return result


def sensitivity_path(s: Settings) -> Optional[str]:
    """The sensitivity table's file beside the CSV, for a campaign that
    disperses something."""
    if s.csv is None or s.command == "grid" or not (
            s.disperse or any(getattr(s, attr) > 0 for attr, *_ in
                              drivers.COMMAND_INPUTS)):
        return None
    return drivers.companion_path(s.csv)


def _write_sensitivity(path: str, s: Settings,
                       tables: Sequence[drivers.OutputSensitivity],
                       items: dict[str, Any]) -> None:
    # Held: the file goes in place whole or not at all.
    with whole():
        with outputs.CsvOutput(path, TOOL, campaign_command(s),
                               drivers.CSV_COLUMNS, **items) as out:
            for row in drivers.csv_rows(tables):
                out.row(row)


def summary_of(result: Result) -> list[str]:
    """The summary and, for a grid, its table: the lines the command
    prints."""
    s = result.settings
    lines = summary.summary_lines(result.outcomes, result.total,
                                  s.min_perigee, result.dispersions,
                                  result.interrupted,
                                  s.seed if s.command != "grid" else None)
    if s.command == "grid":
        lines += [""] + summary.grid_lines(result.outcomes, s.times,
                                           s.angles)
    else:
        lines[1:1] = summary.head_lines(s)
        if result.sensitivity:
            lines += [""] + drivers.lines(result.sensitivity)
    return lines


def fly_nominal(s: Settings) -> Optional[tuple[float, float]]:
    """(perigee, apogee) of the flight without dispersion, or None."""
    plan = FlightPlan(0, 1.0, 1.0, s.turn_time, s.maxa)
    nominal = places.read_profile(s.profile)
    [flown] = fly_chunk([plan], FlightContext(nominal, s.min_perigee,
                                              program=s.program,
                                              vehicle=s.vehicle_record))
    out = flown.outcome
    if out.perigee is None or out.apogee is None:
        return None
    return out.perigee, out.apogee


def title(s: Settings, flown: Optional[int] = None) -> str:
    """The pictures' title; flown: the number of flights finished before
    Ctrl-C, named so that a picture of a part never claims the whole."""
    if s.command == "grid":
        part = "" if flown is None else \
            f" ({flown} of {len(s.times) * len(s.angles)} flights, " \
            "interrupted)"
        return f"Grid{part}: turn times {' '.join(s.turn_times)}, maxa " \
               f"{' '.join(s.maxa)}"
    count = f"{s.flights} flights" if flown is None else \
        f"{flown} of {s.flights} flights (interrupted)"
    return (f"Monte Carlo: {count}, turn time "
            f"{s.turn_time:g} s, maxa {s.maxa:g} deg, seed {s.seed}")


def nominal_of(result: Result) -> Optional[tuple[float, float]]:
    """The nominal flight marked in the pictures: flown once more, unless
    a stop signal asked to stop flying (and none for a grid)."""
    s = result.settings
    if s.command == "grid" or result.interrupted:
        return None
    return fly_nominal(s)


def draw_page(result: Result, path: str,
              nominal: Optional[tuple[float, float]]) -> None:
    """The page of the flights of result."""
    s = result.settings
    pictures.write_page(path, _title(result), result.outcomes,
                        result.summary, s.min_perigee, nominal, _grid(s),
                        settings=s, columns=result.columns,
                        tables=result.sensitivity)


def draw_png(result: Result, path: str,
             nominal: Optional[tuple[float, float]]) -> bool:
    """The picture of the flights of result; False when no flight
    completed before a stop signal, and so none is drawn."""
    s = result.settings
    if result.interrupted and \
            not any(o.perigee is not None for o in result.outcomes):
        return False
    pictures.draw_png(result.outcomes, path, _title(result), s.min_perigee,
                      nominal, _grid(s), settings=s,
                      tables=result.sensitivity, fields=result.fields)
    return True


def _title(result: Result) -> str:
    return title(result.settings, len(result.outcomes)
                 if result.interrupted else None)


def _grid(s: Settings) -> Optional[tuple[Sequence[float], Sequence[float]]]:
    return (s.times, s.angles) if s.command == "grid" else None
