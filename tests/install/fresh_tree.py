"""The source tree as a fresh clone has it, copied into a folder of a
test's own: no build folders, no git, no bytecode."""

import os
import shutil
from pathlib import Path

SOURCE = Path(os.environ.get("ASCENT_SOURCE_DIR") or Path(__file__).resolve().parents[2])


def copy_tree(to):
    def left_out(folder, names):
        top = Path(folder) == SOURCE
        return [n for n in names if n == "__pycache__" or (top and (n.startswith("build") or n == ".git"))]

    shutil.copytree(SOURCE, to, ignore=left_out)
    return to
