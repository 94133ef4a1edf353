#!/usr/bin/python3
"""How fast the pages are drawn in headless Chromium.

Two pages: a campaign of 5,000 flights (outcomes drawn at random around a
real spread, with a tenth stopped, so no 5,000 flights need flying) and the
four-flight overlay of a tuning session at 6 s flown by the program.  Prints,
best of --repeat, the time from the start of navigation to the first frame
after every chart is built, and the page's size.  The target is under a
second each.  Runs under Debian's /usr/bin/python3 (python3-selenium).

Usage: bench_html.py [--flights N] [--repeat N] [--program P]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(HERE, os.pardir, "build", "python"))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "tools"))
from ascent import pages as ascent_html  # noqa: E402
from ascent.campaign import flying, sampling, summary  # noqa: E402
from ascent.cli import common as cli  # noqa: E402
from ascent.program import places  # noqa: E402
import browser  # noqa: E402

TUNING = b"flight.txt\n6\n20\n6\n19.4966\n6\n19.7239\n6\n19.7111\n-1\n"


def campaign_page(path, n):
    rng = random.Random(1)
    outcomes = []
    for i in range(1, n + 1):
        plan = sampling.FlightPlan(i, rng.gauss(1, 0.01),
                                   rng.gauss(1, 0.01), rng.gauss(6, 0.3),
                                   rng.gauss(19.7, 2))
        out = flying.Outcome(plan, max_q=rng.gauss(29300, 200),
                             max_accel=39.7)
        if rng.random() < 0.1:
            out.stop_code, out.last_time, out.last_altitude = 207, 470.0, -1.0
        else:
            out.perigee = round(rng.gauss(140, 120), 1)
            out.apogee = round(max(out.perigee, 100) + abs(rng.gauss(80, 60)),
                               1)
            out.average = round((out.perigee + out.apogee) / 2, 1)
            out.complete = True
            out.valid = out.perigee >= 120
            out.sc_m = round(rng.gauss(88500, 800))
            out.remaining = -200.0
            out.recommended = 19.7
        outcomes.append(out)
    lines = summary.summary_lines(outcomes, n, 120.0)
    data = ascent_html.campaign_page(
        f"Benchmark: {n} flights", flying.CSV_COLUMNS,
        [o.row() for o in outcomes], outcomes, 120.0, summary.histogram, lines,
        (162.6, 237.4))
    ascent_html.write_page(path, "campaign", data["title"], data, "bench")


def overlay_page(folder, program):
    with open(places.default_profile(), "rb") as f:
        profile = f.read()
    with open(os.path.join(folder, "s1.dat"), "wb") as f:
        f.write(profile)
    subprocess.run([program], cwd=folder, input=TUNING, check=True,
                   capture_output=True, timeout=300)
    path = os.path.join(folder, "overlay.html")
    subprocess.run([sys.executable, os.path.join(HERE, os.pardir, "tools",
                                                 "plot"),
                    os.path.join(folder, "flight.txt"), "--all", "-o", path],
                   check=True, capture_output=True, timeout=300)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flights", type=cli.positive_int, default=5000)
    parser.add_argument("--repeat", type=cli.positive_int, default=5)
    parser.add_argument("--program", default=places.default_program())
    args = parser.parse_args()
    why = browser.missing()
    if why:
        sys.exit(f"bench_html: {why}")
    with tempfile.TemporaryDirectory(prefix="ascent-bench-html-") as tmp:
        pages = [(f"campaign of {args.flights} flights",
                  os.path.join(tmp, "campaign.html"))]
        campaign_page(pages[0][1], args.flights)
        pages.append(("four-flight overlay", overlay_page(tmp, args.program)))
        b = browser.Browser()
        try:
            for name, path in pages:
                times = []
                for _ in range(args.repeat):
                    b.open(path)
                    times.append(b.js("return window.ascent.readyMs"))
                size = os.path.getsize(path) / 1e6
                print(f"{name:34s} drawn in {min(times):7.1f} ms (best of "
                      f"{args.repeat}; worst {max(times):.1f} ms), "
                      f"{size:.2f} MB")
        finally:
            b.close()


if __name__ == "__main__":
    main()
