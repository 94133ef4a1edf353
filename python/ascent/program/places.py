"""Where the program and the shipped thrust profile are.

The package lives in one of three places:

- a build folder B, as B/python/ascent (the build writes
  ascent/program/_build.py there, naming its program and the source tree's
  data/s1.dat);
- installed under a prefix P, as P/share/ascent/python/ascent, with the
  program in P/bin/ascent and the profile in P/share/ascent/s1.dat;
- the source tree S itself, as S/python/ascent, without an engine: the
  tools that read reports run from there before anything is built.

The launchers (tools/tune of the source tree, P/bin/ascent-tune, ...) find
the package in either place, see tools/tune.
"""

import importlib
import os
import shutil
import stat
from types import ModuleType
from typing import Optional

import ascent

from ..errors import ToolError

PROFILE_NAME = "s1.dat"
HERE = os.path.dirname(os.path.realpath(__file__))

# Imported by name: the module is there in a build only, and the types
# must check the same in the source tree and in the build.
_build: Optional[ModuleType]
try:
    _build = importlib.import_module(f"{__package__}._build")
except ImportError:
    _build = None


def _install_share() -> Optional[str]:
    """P/share/ascent when this package lives in P/share/ascent/python."""
    share = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
    if os.path.basename(share) == "ascent" and \
            os.path.basename(os.path.dirname(share)) == "share":
        return share
    return None


def source_tree() -> Optional[str]:
    """S when this package is the source tree's S/python/ascent."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
    if _build is None and os.path.basename(os.path.dirname(os.path.dirname(HERE))) == "python" and \
            os.path.isfile(os.path.join(root, "tools", "fly")):
        return root
    return None


def default_program() -> str:
    if _build is not None:
        return str(_build.PROGRAM)
    share = _install_share()
    if share is not None:
        prefix = os.path.dirname(os.path.dirname(share))
        return os.path.join(prefix, "bin", "ascent")
    root = source_tree()
    if root is not None:
        return os.path.join(root, "build", "ascent")
    return shutil.which("ascent") or "ascent"


def default_profile() -> str:
    if _build is not None:
        return str(_build.PROFILE)
    share = _install_share()
    if share is not None:
        return os.path.join(share, PROFILE_NAME)
    root = source_tree()
    if root is not None:
        return os.path.join(root, "data", PROFILE_NAME)
    return PROFILE_NAME


def check_program(path: str) -> str:
    """The program path, checked; one-line error otherwise."""
    path = str(path)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        hint = (" (build it: cmake -S . -B build && cmake --build build)"
                if _build is not None else "")
        raise ToolError(f"program not found: {path}{hint}")
    return path


def read_profile(path: str) -> bytes:
    """The bytes of a thrust profile; one-line error otherwise, and at once
    for a path that is not a regular file (a folder, a device such as
    /dev/zero, a named pipe), or one longer than any profile
    (ascent.PROFILE_MAX_BYTES), which would be read for ever or fill the
    memory.  Checked on the file opened, so that what is read is what was
    checked."""
    try:
        # Not blocking: a named pipe opens at once, to be refused.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY |
                     os.O_CLOEXEC)
    except FileNotFoundError:
        raise ToolError(f"thrust profile not found: {path}") from None
    except OSError as e:
        raise ToolError(f"cannot read thrust profile {path}: "
                        f"{e.strerror}") from None
    try:
        return _read_regular_file(fd, path)
    finally:
        os.close(fd)


def _read_regular_file(fd: int, path: str) -> bytes:
    longest = ascent.PROFILE_MAX_BYTES
    too_long = (f"thrust profile {path} is longer than any thrust profile "
                f"({longest} bytes at most)")
    st = os.fstat(fd)
    if stat.S_ISDIR(st.st_mode):
        raise ToolError(f"thrust profile {path} is a folder")
    if not stat.S_ISREG(st.st_mode):
        raise ToolError(f"thrust profile {path} is not a regular file")
    if st.st_size > longest:
        raise ToolError(too_long)
    # In parts, up to one byte more than the longest: a file that grows
    # while it is read is not read for ever either.
    parts: list[bytes] = []
    size = 0
    try:
        while size <= longest:
            part = os.read(fd, min(1 << 20, longest + 1 - size))
            if not part:
                break
            parts.append(part)
            size += len(part)
    except OSError as e:
        raise ToolError(f"cannot read thrust profile {path}: "
                        f"{e.strerror}") from None
    if size > longest:
        raise ToolError(too_long)
    return b"".join(parts)
