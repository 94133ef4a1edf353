"""What tune and campaign check before their first flight, so that a
wrong argument or an unusable output costs no flight: who flies (a
program, or the package's engine), the thrust profile, and every output
path with what it needs (gnuplot for --png)."""

import argparse
from dataclasses import dataclass
from typing import Optional

from .. import pages as ascent_html
from ..program.profile import check_profile
from ..program.vehicle_file import read_vehicle
from ..program import engine
from ..pictures import gnuplot
from .. import outputs
from ..program import places


@dataclass
class Start:
    program: Optional[str]          # None: flights fly in-process
    profile: bytes                  # the thrust profile as given
    records: list[tuple[float, float]]  # the records the flights fly
    gnuplot: Optional[str]          # with --png


def check_before_flights(args: argparse.Namespace) -> Start:
    """args.program, args.profile, args.csv, args.png and args.html
    checked; one-line error otherwise."""
    program = (places.check_program(args.program)
               if args.program is not None else None)
    if program is None:
        engine.load()
    data = places.read_profile(args.profile)
    if args.html is not None:
        ascent_html.check_page_name(args.html, "--html")
    outputs.check_outputs([("--csv", args.csv), ("--png", args.png),
                           ("--html", args.html)])
    # The vehicle's separation is where the profile must reach.
    vehicle = (read_vehicle(args.vehicle)
               if getattr(args, "vehicle", None) is not None else None)
    records = check_profile(data, args.profile, vehicle)
    exe = gnuplot.find_gnuplot() if args.png is not None else None
    return Start(program, data, records, exe)
