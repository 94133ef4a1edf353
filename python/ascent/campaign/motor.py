"""A dispersed motor's thrust profile, as the program reads it.

A thrust factor f scales every record's thrust; a burn-rate factor k
gives thrust times k on a time axis divided by k (a hot motor burns
harder and shorter, the total impulse unchanged).  The program's kicks
need records one second apart, so the scaled trace is sampled at whole
seconds and scaled back to the nominal impulse (`scaled_records`).

Numbers reach the program exactly: it reads a real to extended precision
and then rounds it to a double, so a shortest decimal text could round
twice; a profile's values are written as the exact decimal value of
their double (`exact_text`).
"""

import bisect
import math
from typing import Sequence

from ..program.profile import TOKEN_MAX

Records = Sequence[tuple[float, float]]


def impulse(records: Records) -> float:
    """Impulse of one booster, N s, as the program counts it: thrust linear
    between records, from 0 at t = 0 to the first record."""
    total = 0.0
    t0 = f0 = 0.0
    for t1, f1 in records:
        total += (f1 + f0) * 0.5 * (t1 - t0)
        t0, f0 = t1, f1
    return total


def _thrust_at(times: Sequence[float], records: Records, t: float) -> float:
    """The nominal trace at time t: linear between records, 0 after the
    last (the motor is taken as burnt out)."""
    i = bisect.bisect_left(times, t)
    if i == len(times):
        return 0.0 if t > times[-1] else records[-1][1]
    t1, f1 = records[i]
    if t == t1:
        return f1
    t0, f0 = records[i - 1] if i > 0 else (0.0, 0.0)
    return f0 + (f1 - f0) * (t - t0) / (t1 - t0)


def scaled_records(records: Records, thrust_factor: float = 1.0,
                   burn_rate: float = 1.0) -> Records:
    """The records of a dispersed motor.

    Thrust factor alone: the same times, every thrust times the factor.
    Burn-rate factor k: the trace k * F(k * t), sampled at whole seconds
    (the kicks need one-second records) from 1 s to the later of the two
    traces' ends, then multiplied by one factor that gives it back the
    nominal impulse, as the program counts impulse.  Sampling a piecewise
    linear trace cuts its corners; the correction is a few parts in 10^5
    to 10^4 on the shipped traces for k within 10 %, spread evenly so the
    shape stays as sampled.
    """
    if burn_rate != 1.0:
        times = [t for t, _ in records]
        end = records[-1][0]
        last = max(math.ceil(end / burn_rate), math.ceil(end))
        sampled = [(float(s), burn_rate * _thrust_at(times, records,
                                                     burn_rate * s))
                   for s in range(1, last + 1)]
        got = impulse(sampled)
        keep = impulse(records) / got if got else 1.0
        records = [(t, f * keep) for t, f in sampled]
    if thrust_factor != 1.0:
        records = [(t, f * thrust_factor) for t, f in records]
    return records


def exact_text(x: float) -> str:
    """The exact decimal value of a double, which the program reads back as
    that double (no second rounding can move it)."""
    if x == int(x) and abs(x) < 2 ** 53:
        return str(int(x))
    p, q = x.as_integer_ratio()
    s = q.bit_length() - 1          # q = 2**s: p/q = p * 5**s / 10**s
    digits = str(abs(p) * 5 ** s).rjust(s + 1, "0")
    text = ("-" if p < 0 else "") + digits[:-s] + "." + digits[-s:]
    return text if len(text) <= TOKEN_MAX else repr(x)


def profile_bytes(records: Records) -> bytes:
    return "".join(f"{exact_text(t)} {exact_text(f)}\n"
                   for t, f in records).encode("ascii")
