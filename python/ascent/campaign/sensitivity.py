"""What drives a Monte Carlo campaign's misses: for perigee, apogee, SC_M
and valid orbit, each dispersed input's Spearman rank correlation (rho)
and standardised regression coefficient (SRC), the inputs sorted by |rho|.

Pure Python, since the campaign runs where numpy is not: ranks with ties
averaged, and the SRCs from the normal equations of a least-squares fit on
standardised values (the inputs' correlation matrix times the coefficients
is their correlations with the output), solved by Gaussian elimination.
A constant input or output, too few flights for the fit, or inputs that
move together exactly give no number (None, "n/a"), never a NaN.

Which flights count: the orbit values (perigee, apogee, SC_M) over the
flights that completed; valid orbit (1 or 0) over every flight, a stopped
one counting as not valid.
"""

import math
from dataclasses import dataclass, field
from typing import Callable, Optional, Sequence

from .flying import Outcome
from .sampling import FieldDispersion

# (input's label, its CSV column, its value in a flight) of the command's
# own dispersions, when their sigma is above 0.
COMMAND_INPUTS: tuple[tuple[str, str, str, Callable[[Outcome], float]],
                      ...] = (
    ("thrust_sigma", "thrust factor", "thrust_factor",
     lambda o: o.plan.thrust_factor),
    ("burn_rate_sigma", "burn-rate factor", "burn_rate_factor",
     lambda o: o.plan.burn_rate),
    ("turn_time_sigma", "turn time", "turn_time_s",
     lambda o: o.plan.turn_time),
    ("maxa_sigma", "maxa", "maxa_deg", lambda o: o.plan.maxa),
)

# (label, CSV name, value of a flight that counts, or None when it does
# not count).
OUTPUTS: tuple[tuple[str, str, Callable[[Outcome], Optional[float]]],
               ...] = (
    ("perigee (km)", "perigee_km", lambda o: _orbit(o, o.perigee)),
    ("apogee (km)", "apogee_km", lambda o: _orbit(o, o.apogee)),
    ("SC_M (kg)", "sc_m_kg", lambda o: _orbit(o, o.sc_m)),
    ("valid orbit", "valid_orbit", lambda o: 1.0 if o.valid else 0.0),
)

# A pivot below this (on a correlation matrix, whose diagonal is 1) means
# inputs that move together: no coefficient is theirs alone.
SINGULAR = 1e-10


def _orbit(o: Outcome, value: Optional[float]) -> Optional[float]:
    return None if o.failed else value


@dataclass
class Input:
    """A dispersed input: its label and its CSV column."""
    label: str
    column: str

    @property
    def axis(self) -> str:
        """Its name on a chart's axis, with its unit or as a factor."""
        if self.column.endswith("_factor"):
            return self.label if self.label.endswith("factor") else \
                f"{self.label} factor"
        for suffix, unit in (("_deg", "deg"), ("_s", "s")):
            if self.column.endswith(suffix):
                return f"{self.label} ({unit})"
        return self.label


@dataclass
class Influence:
    input: Input
    rho: Optional[float]
    src: Optional[float]


@dataclass
class OutputSensitivity:
    """One output's table: the flights that count, R^2 of the linear fit
    on standardised values and each input's influence, by |rho|."""
    label: str
    name: str
    flights: int
    r2: Optional[float]
    influences: list[Influence] = field(default_factory=list)


def inputs_of(settings: object, fields: Sequence[FieldDispersion]
              ) -> list[tuple[Input, Callable[[Outcome], float]]]:
    """Every input with a sigma above 0: the command's, then the fields'."""
    found: list[tuple[Input, Callable[[Outcome], float]]] = [
        (Input(label, column), value)
        for attr, label, column, value in COMMAND_INPUTS
        if getattr(settings, attr, 0.0) > 0]
    for i, d in enumerate(fields):
        found.append((Input(d.field, d.column), _factor(i)))
    return found


def _factor(i: int) -> Callable[[Outcome], float]:
    return lambda o: o.plan.factors[i]


def sensitivity(outcomes: Sequence[Outcome], settings: object,
                fields: Sequence[FieldDispersion] = ()
                ) -> list[OutputSensitivity]:
    """The tables of every output; none when nothing was dispersed."""
    inputs = inputs_of(settings, fields)
    if not inputs:
        return []
    tables = []
    # The orbit values share their flights: their inputs are ranked and
    # correlated once.
    prepared: dict[tuple[int, ...], _Inputs] = {}
    for label, name, value in OUTPUTS:
        counted = [i for i, o in enumerate(outcomes) if value(o) is not None]
        key = tuple(counted)
        if key not in prepared:
            prepared[key] = _prepare([[get(outcomes[i]) for i in counted]
                                      for _, get in inputs])
        p = prepared[key]
        y = [float(value(outcomes[i]))  # type: ignore[arg-type]
             for i in counted]
        ry = _standardised(ranks(y))
        rhos = [None if r is None or ry is None else _correlation(r, ry)
                for r in p.ranked]
        srcs, r2 = _fit(p, _standardised(y))
        influences = [Influence(inp, rho, src) for (inp, _), rho, src
                      in zip(inputs, rhos, srcs)]
        influences.sort(key=lambda f: -abs(f.rho) if f.rho is not None
                        else 1.0)
        tables.append(OutputSensitivity(label, name, len(counted), r2,
                                        influences))
    return tables


def ranks(values: Sequence[float]) -> list[float]:
    """Ranks from 1, tied values sharing the average of their ranks."""
    order = sorted(range(len(values)), key=lambda i: values[i])
    out = [0.0] * len(values)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for k in range(i, j + 1):
            out[order[k]] = (i + j) / 2 + 1
        i = j + 1
    return out


def _standardised(values: Sequence[float]) -> Optional[list[float]]:
    """(x - mean) / sd, or None for fewer than 2 values or a constant."""
    n = len(values)
    if n < 2:
        return None
    mean = math.fsum(values) / n
    dev = [v - mean for v in values]
    sd = math.sqrt(math.fsum(d * d for d in dev) / (n - 1))
    if not sd > 0 or max(abs(d) for d in dev) <= 1e-12 * max(
            abs(mean), sd):
        return None
    return [d / sd for d in dev]


def _correlation(a: Sequence[float], b: Sequence[float]) -> float:
    """Of two standardised columns, kept within [-1, 1] against rounding."""
    r = math.fsum(x * y for x, y in zip(a, b)) / (len(a) - 1)
    return max(-1.0, min(1.0, r))


def pearson(a: Sequence[float], b: Sequence[float]) -> Optional[float]:
    za, zb = _standardised(a), _standardised(b)
    if za is None or zb is None:
        return None
    return _correlation(za, zb)


def spearman(x: Sequence[float], y: Sequence[float]) -> Optional[float]:
    return pearson(ranks(x), ranks(y))


@dataclass
class _Inputs:
    """The inputs over some flights, standardised as values (None for a
    constant one) and as ranks, and the correlations of the varying ones
    with each other."""
    flights: int
    values: list[Optional[list[float]]]
    ranked: list[Optional[list[float]]]
    used: list[int]
    matrix: list[list[float]]


def _prepare(xs: Sequence[Sequence[float]]) -> _Inputs:
    values = [_standardised(x) for x in xs]
    used = [i for i, z in enumerate(values) if z is not None]
    cols = [z for z in values if z is not None]
    return _Inputs(len(xs[0]) if xs else 0, values,
                   [_standardised(ranks(x)) for x in xs], used,
                   [[_correlation(a, b) for b in cols] for a in cols])


def regression(xs: Sequence[Sequence[float]], y: Sequence[float]
               ) -> tuple[list[Optional[float]], Optional[float]]:
    """The standardised coefficients of y on the columns xs (None for a
    constant column), and R^2; all None for a constant y, fewer flights
    than the fit needs, or columns that move together."""
    return _fit(_prepare(xs), _standardised(y))


def _fit(inputs: _Inputs, zy: Optional[Sequence[float]]
         ) -> tuple[list[Optional[float]], Optional[float]]:
    used = inputs.used
    coefs: list[Optional[float]] = [None] * len(inputs.values)
    if zy is None or not used or inputs.flights <= len(used) + 1:
        return coefs, None
    rhs = [_correlation(inputs.values[i], zy)  # type: ignore[arg-type]
           for i in used]
    solved = solve(inputs.matrix, rhs)
    if solved is None:
        return coefs, None
    for i, b in zip(used, solved):
        coefs[i] = b
    r2 = math.fsum(b * r for b, r in zip(solved, rhs))
    return coefs, max(0.0, min(1.0, r2))


def solve(matrix: Sequence[Sequence[float]],
          rhs: Sequence[float]) -> Optional[list[float]]:
    """x of matrix x = rhs by Gaussian elimination with partial pivoting;
    None when the matrix is singular."""
    n = len(rhs)
    a = [list(row) + [r] for row, r in zip(matrix, rhs)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        if abs(a[p][c]) < SINGULAR:
            return None
        a[c], a[p] = a[p], a[c]
        for r in range(c + 1, n):
            f = a[r][c] / a[c][c]
            for k in range(c, n + 1):
                a[r][k] -= f * a[c][k]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (a[r][n] - math.fsum(a[r][k] * x[k]
                                    for k in range(r + 1, n))) / a[r][r]
    return x


# ---- the printed table and the companion CSV -------------------------------

def number(value: Optional[float], digits: int = 3) -> str:
    return "n/a" if value is None else f"{value:+.{digits}f}"


def lines(tables: Sequence[OutputSensitivity]) -> list[str]:
    """The printed table, after the statistics; none without a
    dispersion."""
    if not tables:
        return []
    out = ["What drives the outcomes: Spearman rank correlation (rho) and "
           "standardised regression",
           "coefficient (SRC) of each dispersed input, by |rho|; orbit "
           "values over the completed",
           "flights, valid orbit (1 or 0) over all, a stopped flight not "
           "valid."]
    width = max(len(f.input.label) for t in tables for f in t.influences)
    for t in tables:
        r2 = "n/a" if t.r2 is None else f"{t.r2:.3f}"
        out.append(f"{t.label}: {t.flights} flights, R^2 of the linear fit "
                   f"{r2}")
        for f in t.influences:
            out.append(f"  {f.input.label:<{width}}  rho {number(f.rho):>6}"
                       f"  SRC {number(f.src):>6}")
    return out


CSV_COLUMNS = ("output", "flights", "input", "spearman_rho", "src",
               "r_squared")


def csv_rows(tables: Sequence[OutputSensitivity]) -> list[list[object]]:
    """One row per output and input, in the printed order; an empty cell
    where the printed table says n/a."""
    return [[t.name, t.flights, f.input.column, f.rho, f.src, t.r2]
            for t in tables for f in t.influences]


def companion_path(csv: str) -> str:
    """The sensitivity table's file beside the campaign's CSV: NAME.csv
    gives NAME.sensitivity.csv."""
    stem = csv[:-4] if csv.lower().endswith(".csv") else csv
    return stem + ".sensitivity.csv"
