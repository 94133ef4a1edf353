"""Checks one thrust profile for tools/fly: no output and exit code 0 when
the program can fly it, one line on standard error and exit code 2
otherwise (`python3 -m ascent.cli.profile FILE`)."""

import sys
from typing import Optional, Sequence

from ..errors import ToolError
from ..program.profile import check_file


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1:
        sys.stderr.write("usage: python3 -m ascent.cli.profile FILE\n")
        return 2
    try:
        check_file(argv[0])
    except ToolError as e:
        sys.stderr.write(f"{e}\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
