"""What the tests of an installed prefix share: the build under test (the
folder of ASCENT_EXE's CMakeCache.txt), the source tree, and a command that
must succeed."""

import os
import shutil
import subprocess
from pathlib import Path

CMAKE = shutil.which("cmake")
EXE = os.environ.get("ASCENT_EXE", "")
SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def build_dir():
    for folder in Path(EXE).resolve().parents:
        if (folder / "CMakeCache.txt").is_file():
            return folder
    return None


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    assert r.returncode == 0, " ".join(map(str, args)) + "\n" + r.stdout + r.stderr
    return r.stdout
