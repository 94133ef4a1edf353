#!/usr/bin/env python3
"""Write the booster thrust profile "s1.dat" read by the ascent program.

The trace is the vacuum thrust of ONE large five-segment-class solid rocket
booster, one record "time thrust" per line, one record per second.  Its shape
follows the general form of published thrust-time traces of large segmented
solid boosters: a fast ignition rise to the peak, a regressive mid-burn
"bucket" that eases the load around maximum dynamic pressure, a second
progressive hump as the grain's burning surface grows again, and the tail-off
as the web burns through.  The knots below are our own round figures, not
data taken from any trace.  The shape is then scaled so that the impulse up to
booster separation burns all but a small sliver of the booster's propellant.

Run with --help for the arguments; without any it rewrites the shipped
data/s1.dat of the source tree, wherever it is run from.
"""

import importlib.util
import math
import os
import sys
import tempfile

PROG = "make_thrust_profile.py"
HERE = os.path.dirname(os.path.realpath(__file__))

# The ascent package: on PYTHONPATH, else the source tree's build, else the
# source tree itself, whose parser answers --help before any build.  The
# built engine holds the vehicle's constants that the flight core and this
# generator share.
if importlib.util.find_spec("ascent") is None:
    for _folder in ("build/python", "python"):
        _folder = os.path.join(os.path.dirname(HERE), _folder)
        if os.path.isdir(os.path.join(_folder, "ascent", "cli")):
            sys.path.insert(0, _folder)
            break
try:
    import ascent
    from ascent.cli.common import Parser, UsageError
    _NO_ENGINE = ascent.engine_error()
except ImportError as e:
    sys.stderr.write(f"{PROG}: the ascent package is not built ({e}); build it: "
                     "cmake -S . -B build && cmake --build build\n")
    sys.exit(2)
SHIPPED = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "s1.dat")


class ProfileError(Exception):
    pass


# Booster and vehicle figures the ascent program flies with.
MP_BOOSTER = 632489.0  # [kg] propellant of one booster
VE_BOOSTER = 2605.4  # [m/s] booster exhaust velocity
# [s] booster separation; without the engine main() stops before any use
T_SEPARATION = math.nan if _NO_ENGINE else ascent.T_SEPARATION_S
RESIDUAL_TARGET = 1200.0  # [kg] unburnt sliver left at separation

# [m/s^2] gravity at the launch site
G_LAUNCH = math.nan if _NO_ENGINE else ascent.G_LAUNCH_M_S2
M_LIFTOFF = 2656849.0  # [kg] whole vehicle on the pad
F_CORE = 9123657.696  # [N] vacuum thrust of the core engines
VE_CORE = 4419.86  # [m/s]
# [N] sea-level pressure times the nozzle exit areas of both boosters and the core
P0AE = (math.pi * 2 * 15.01407504 * 0.25 + 16.673713298791019) * 101325

# Record times: whole seconds.  The program ramps the thrust linearly from 0
# at t = 0 to the first record, and lift-off must fall inside that ramp.
FIRST_TIME = 1
LAST_TIME = 130

# Shape knots (time s, thrust MN) before scaling.  Between knots the thrust is
# a monotone cubic, so the trace never overshoots a knot or goes negative.
# The early thrust is what lets the turn run for several seconds: the faster
# the vehicle climbs while the thrust is held off the flight path, the less
# each second of turn leans it over.
KNOTS = [
    (1, 17.15),  # end of the ignition transient
    (3, 17.35),
    (12, 18.25),  # peak
    (25, 17.15),
    (40, 14.6),
    (64, 12.8),  # bottom of the max-Q bucket
    (101, 13.8),  # top of the second hump
    (108.5, 13.5),
    (114.5, 11.5),  # web burnout: tail-off
    (118.5, 6.7),
    (122.5, 2.4),
    (125.5, 0.5),
    (127.5, 0.0),  # burnt out
]


def pchip_slopes(xs, ys):
    """Fritsch-Carlson slopes: a monotone, overshoot-free cubic through the knots."""
    n = len(xs)
    secants = [(ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) for i in range(n - 1)]
    slopes = [secants[0]] + [0.0] * (n - 2) + [secants[-1]]
    for i in range(1, n - 1):
        a, b = secants[i - 1], secants[i]
        if a * b > 0:
            ha, hb = xs[i] - xs[i - 1], xs[i + 1] - xs[i]
            # weighted harmonic mean keeps each piece monotone
            slopes[i] = 3 * (ha + hb) / ((2 * hb + ha) / a + (hb + 2 * ha) / b)
    return slopes


def shape(t):
    """Unscaled thrust in newtons at time t; zero after burn-out."""
    xs = [k[0] for k in KNOTS]
    ys = [k[1] * 1e6 for k in KNOTS]
    if t >= xs[-1]:
        return 0.0
    slopes = pchip_slopes(xs, ys)
    i = max(j for j in range(len(xs) - 1) if xs[j] <= t)
    h = xs[i + 1] - xs[i]
    s = (t - xs[i]) / h
    h00 = (1 + 2 * s) * (1 - s) ** 2
    h10 = s * (1 - s) ** 2
    h01 = s * s * (3 - 2 * s)
    h11 = s * s * (s - 1)
    return h00 * ys[i] + h10 * h * slopes[i] + h01 * ys[i + 1] + h11 * h * slopes[i + 1]


def impulse_to(records, t_end):
    """Impulse of one booster from t = 0 to t_end, linear between records from (0, 0)."""
    total = 0.0
    t0, f0 = 0.0, 0.0
    for t1, f1 in records:
        if t1 >= t_end:
            f_end = f0 + (f1 - f0) * (t_end - t0) / (t1 - t0)
            return total + (f0 + f_end) * 0.5 * (t_end - t0)
        total += (f0 + f1) * 0.5 * (t1 - t0)
        t0, f0 = t1, f1
    raise ValueError("profile ends before %g s" % t_end)


def liftoff_time(records):
    """When thrust first beats weight, both boosters ramping from 0 to the first record."""
    t1, f1 = records[0]
    fdot = f1 * 2 / t1
    mdot = -F_CORE / VE_CORE
    mddot = -fdot / VE_BOOSTER
    a = -G_LAUNCH * mddot * 0.5
    b = -G_LAUNCH * mdot + fdot
    c = (F_CORE - P0AE) - M_LIFTOFF * G_LAUNCH
    return (-b + math.sqrt(b * b - a * 4 * c)) / (a * 2)


def make_profile():
    times = list(range(FIRST_TIME, LAST_TIME + 1))
    raw = [(t, shape(t)) for t in times]
    target = (MP_BOOSTER - RESIDUAL_TARGET) * VE_BOOSTER
    scale = target / impulse_to(raw, T_SEPARATION)
    return [(t, round(f * scale)) for t, f in raw]


def summary(records):
    """The figures worth checking against published traces, one per line."""
    impulse = impulse_to(records, T_SEPARATION)
    peak_t, peak_f = max(records, key=lambda r: r[1])
    bucket_t, bucket_f = min((r for r in records if 30 <= r[0] <= 100), key=lambda r: r[1])
    early = impulse_to(records, 30) / 30
    return [
        "peak thrust       %.0f N at %d s" % (peak_f, peak_t),
        "mean to 30 s      %.0f N" % early,
        "bucket            %.0f N at %d s" % (bucket_f, bucket_t),
        "total impulse     %.0f N s to %.1f s" % (impulse, T_SEPARATION),
        "residual          %.1f kg per booster" % (MP_BOOSTER - impulse / VE_BOOSTER),
        "lift-off          %.3f s" % liftoff_time(records),
    ]


def write_profile(path, text):
    """Replace a regular file only once the whole text is on disk, so that a
    failed run never leaves a half-written profile behind.  Anything else
    that exists (a pipe, /dev/stdout) is written into, never replaced."""
    if os.path.exists(path) and not os.path.isfile(path):
        with open(path, "w", newline="\n") as out:
            out.write(text)
        return
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".s1-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", newline="\n") as out:
            out.write(text)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv=None):
    parser = Parser(
        prog=PROG,
        description="Write the booster thrust profile read by the ascent "
        "program: one record \"time thrust\" per second, the vacuum thrust of "
        "one booster in newtons.")
    parser.add_argument("output", nargs="?", metavar="OUTPUT", default=SHIPPED,
                        help="file to write, replaced if it exists (default: the "
                        "shipped profile, data/s1.dat of the source tree)")
    try:
        args = parser.parse_args(argv)
    except UsageError as e:
        sys.stderr.write("%s: %s\n" % (PROG, e))
        return 2
    if _NO_ENGINE is not None:
        sys.stderr.write(f"{PROG}: {_NO_ENGINE}\n")
        return 2
    path = args.output
    try:
        records = make_profile()
        t_lift = liftoff_time(records)
        if not 0 < t_lift < records[0][0]:
            raise ProfileError("lift-off at %.3f s is outside the first interval" % t_lift)
        if os.path.isdir(path):
            raise ProfileError("cannot write %s: it is a folder" % path)
        text = "".join("%d %d\n" % r for r in records)
        try:
            write_profile(path, text)
        except OSError as e:
            raise ProfileError("cannot write %s: %s" % (path, e.strerror or e)) from None
    except ProfileError as e:
        sys.stderr.write("%s: %s\n" % (PROG, e))
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted, nothing written\n" % PROG)
        return 130
    print("wrote %s: %d records, %d s to %d s" % (path, len(records), records[0][0], records[-1][0]))
    for line in summary(records):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
