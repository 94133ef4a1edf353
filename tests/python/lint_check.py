#!/usr/bin/env python3
"""pyflakes over every Python file of the tree (the package, the tests,
the benchmarks, the tools and the examples): an unused import or name, an
undefined one, fails the suite. Debian's pyflakes (apt-get install
python3-pyflakes) runs under Debian's own interpreter; exit code 77
(skipped) where it is not installed."""

import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
DEBIAN_PYTHON = "/usr/bin/python3"


def python_files() -> list[str]:
    """Every *.py file, and the tools' launchers, which have no suffix."""
    files = [p for folder in ("python", "tests", "bench", "tools", "examples")
             for p in (SOURCE / folder).rglob("*.py")]
    for launcher in (SOURCE / "tools").iterdir():
        if launcher.is_file() and not launcher.suffix and \
                launcher.read_bytes().startswith(b"#!") and b"python" in launcher.read_bytes()[:80]:
            files.append(launcher)
    return sorted(str(p) for p in files)


def main() -> int:
    try:
        found = subprocess.run([DEBIAN_PYTHON, "-m", "pyflakes", "--version"],
                               capture_output=True, text=True)
    except OSError:
        found = None
    if found is None or found.returncode != 0:
        print("pyflakes is not installed (apt-get install python3-pyflakes): skipped")
        return 77
    return subprocess.run([DEBIAN_PYTHON, "-m", "pyflakes", *python_files()]).returncode


if __name__ == "__main__":
    sys.exit(main())
