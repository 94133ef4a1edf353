"""A campaign's flights flown and their outcomes: plans flown in-process as
one batch (`fly_flights`) or one by one with their files (`fly_flight`),
or read from the program's session (`read_outcome`), the same outcome
every way, as the report prints it.
"""

from dataclasses import dataclass
from typing import Any, Mapping, Optional, Sequence

from .. import report as ascent_report
from ..program import dialogue, engine, places
from .motor import profile_bytes, scaled_records
from .sampling import FlightPlan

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
        # Where the flight ended, for a stop or the step bound.
        stopped = self.stop_code != 0 or self.no_orbit
        return [s.number, s.thrust_factor, s.burn_rate, s.turn_time, s.maxa,
                *s.factors,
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
               nominal: Optional[bytes] = None, vehicle: Any = None
               ) -> tuple[Outcome, Optional[dict[str, bytes]]]:
    """Fly one flight in-process, as the program would fly it: the turn
    time and angle typed as the CSV's text, the nominal profile from the
    file of its very bytes, a dispersed one as records in memory, which
    the engine reads as the file of their exact values that the program
    would be given (`profile_bytes`).

    nominal: the nominal profile's bytes, to have the flight's files back
    as the program leaves them (report, plot files, const_n.pas, s1.dat
    and, for a stop, its standard error text), name -> bytes.  vehicle:
    the ascent.Vehicle flown, None for the vehicle as it is; a plan's own
    vehicle (its dispersed fields) comes first."""
    flight_engine = engine.load()
    dispersed = not (plan.thrust_factor == 1.0 and plan.burn_rate == 1.0)
    profile: Any = nominal_path
    if dispersed:
        profile = scaled_records(records, plan.thrust_factor, plan.burn_rate)
    turn_time, maxa = plan.answers()
    # The row needs only the summary, the stop and the printed maxima.
    f = flight_engine.fly(turn_time, maxa, profile=profile,
                          keep="all" if nominal is not None else "summary",
                          vehicle=plan.vehicle if plan.vehicle is not None
                          else vehicle)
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


def fly_flights(plans: Sequence[FlightPlan], nominal_path: str,
                records: Sequence[tuple[float, float]], min_perigee: float,
                vehicle: Any = None) -> list[Outcome]:
    """Fly the plans in-process as one batch on this thread, the outcomes
    those of `fly_flight` without files: the nominal flights read the
    file at nominal_path through one descriptor, the dispersed ones their
    scaled records.  vehicle: as `fly_flight` takes it, a plan's own
    first."""
    flight_engine = engine.load()
    batch: list[dict[str, Any]] = []
    for plan in plans:
        turn_time, maxa = plan.answers()
        flight = {"turn_time": turn_time, "maxa": maxa,
                  "vehicle": plan.vehicle if plan.vehicle is not None
                  else vehicle}
        if not (plan.thrust_factor == 1.0 and plan.burn_rate == 1.0):
            flight["profile"] = scaled_records(records, plan.thrust_factor,
                                               plan.burn_rate)
        batch.append(flight)
    table = flight_engine.fly_many(batch, profile=nominal_path, threads=1)
    return [outcome_of(plan, _row_reading(row), row["stop_code"],
                       min_perigee) for plan, row in zip(plans, table)]


def _row_reading(row: Mapping[str, Any]) -> ascent_report.Reading:
    """The Reading of a row of a batch's table, as engine.reading reads
    the same flight."""
    return engine.reading_of_texts(
        row["max_q_pa_line_text"], row["max_accel_m_s2_line_text"],
        row["stop_time_text"], row["stop_altitude_text"],
        (lambda name: row[name + "_text"]) if row["outcome"] == "completed"
        else None, row["outcome"] == "no_orbit")
