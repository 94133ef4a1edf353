#!/usr/bin/env python3
"""The package's type hints, checked by Debian's mypy (apt-get install
mypy), which runs under Debian's own interpreter: the source tree's and,
when given, the build's (whose package holds the modules a build makes).
Exit code 77 (skipped) where it is not installed.

    types_check.py [CACHE_DIR [BUILT_PACKAGE_FOLDER]]
"""

import subprocess
import sys
import tempfile
from pathlib import Path

PYTHON = Path(__file__).resolve().parents[2] / "python"
DEBIAN_PYTHON = "/usr/bin/python3"


def main() -> int:
    try:
        found = subprocess.run([DEBIAN_PYTHON, "-m", "mypy", "--version"],
                               capture_output=True, text=True)
    except OSError:
        found = None
    if found is None or found.returncode != 0:
        print("mypy is not installed (apt-get install mypy): skipped")
        return 77
    folders = [PYTHON] + [Path(p) for p in sys.argv[2:3]]
    code = 0
    with tempfile.TemporaryDirectory() as scratch:
        cache = Path(sys.argv[1] if len(sys.argv) > 1 else scratch)
        for i, folder in enumerate(folders):
            print(f"mypy over {folder}", flush=True)
            run = subprocess.run([DEBIAN_PYTHON, "-m", "mypy", "--config-file",
                                  str(PYTHON / "mypy.ini"), "--cache-dir",
                                  str(cache / str(i)), "-p", "ascent"],
                                 cwd=folder)
            code = code or run.returncode
    return code


if __name__ == "__main__":
    sys.exit(main())
