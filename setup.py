"""`pip install .`: the package `ascent` with its engine, built by the
project's own CMake, so that the flags that decide the results and the
build's identity are those of any other build of the tree.

    python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation --no-index .

needs no network: setuptools and wheel are the interpreter's own (Debian's
python3-setuptools and python3-wheel), and cmake, g++, pybind11-dev and
python3-dev build the engine. The CMake build goes to build-pip/, out of
the way of the build/ folder of tools/fly.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = Path(__file__).resolve().parent
PYTHON = ROOT / "python"
BUILD_BASE = "build-pip"

# Where the tools look for the module _build (see ascent/program/places.py),
# which names their default thrust profile and program.
PLACES = ("ascent", "program")

# Written instead of the CMake build's own _build.py, which names files of a
# build folder that pip removes: the profile is the one installed inside
# the package, and the program the first `ascent` on the PATH, as for a
# package found nowhere else.
INSTALLED_PLACES = '''"""Written by pip's build: the package installed by pip, with the shipped
thrust profile inside it."""
import os
import shutil

PROFILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "s1.dat")
PROGRAM = shutil.which("ascent") or "ascent"
'''


def version():
    """The library's version, from its one home in CMakeLists.txt."""
    found = re.search(r"^set\(ASCENT_VERSION ([^)\s]+)\)", (ROOT / "CMakeLists.txt").read_text(), re.M)
    if found is None:
        sys.exit("setup.py: no set(ASCENT_VERSION ...) in CMakeLists.txt")
    return found.group(1)


def packages():
    """The packages under python/ (folders with Python files, some
    without an __init__.py) and, for each, its other files
    (stubs, pages, vendored scripts), those of its folders without Python
    files among them."""
    def is_package(folder):
        return any(folder.glob("*.py"))

    found = {}
    for folder in sorted(p for p in (PYTHON / "ascent").rglob("*") if p.is_dir() and "__pycache__" not in p.parts):
        if is_package(folder):
            found[".".join(folder.relative_to(PYTHON).parts)] = folder
    found["ascent"] = PYTHON / "ascent"
    data = {}
    for name, folder in found.items():
        files = []
        for path in sorted(folder.rglob("*")):
            if not path.is_file() or path.suffix in (".py", ".pyc") or "__pycache__" in path.parts:
                continue
            owner = path.parent
            while owner != folder and not is_package(owner):
                owner = owner.parent
            if owner == folder:
                files.append(path.relative_to(folder).as_posix())
        data[name] = files
    return sorted(found), data


class CMakeEngine(build_ext):
    """The engine _ascent, by the project's CMake (its module target only),
    copied to where setuptools packs the extension."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: the engine is built with cmake, which is not on the PATH "
                     "(apt-get install cmake g++ pybind11-dev python3-dev)")
        folder = Path(self.build_temp).resolve() / "cmake"
        configure = [cmake, "-S", str(ROOT), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
                     "-DASCENT_TESTS=OFF", "-DASCENT_BENCH=OFF", "-DASCENT_PYTHON=ON",
                     # The interpreter pip runs, that of the environment:
                     # the module is built for its version.
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        build = [cmake, "--build", str(folder), "--target", "ascent_python"]
        if self.parallel:
            build += ["-j", str(self.parallel)]
        elif "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["-j", str(os.cpu_count() or 1)]
        for command in (configure, build):
            subprocess.run(command, check=True)
        built = sorted((folder / "python" / "ascent").glob("_ascent*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: the CMake build left {len(built)} engines in {folder}/python/ascent, not one")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


class PackageFiles(build_py):
    """The pure-Python package as the source tree has it, plus the shipped
    thrust profile and the tools' places for an installed package."""

    def run(self):
        # Afresh, so that a module since moved or removed from the tree is
        # not packed again from an earlier build (the engine is copied in
        # after this).
        package = Path(self.build_lib) / "ascent"
        shutil.rmtree(package, ignore_errors=True)
        super().run()
        shutil.copyfile(ROOT / "data" / "s1.dat", package / "s1.dat")
        (Path(self.build_lib).joinpath(*PLACES) / "_build.py").write_text(INSTALLED_PLACES)


names, data = packages()
Path(ROOT / BUILD_BASE).mkdir(exist_ok=True)
setup(
    version=version(),
    package_dir={"": "python"},
    packages=names,
    package_data=data,
    include_package_data=False,
    ext_modules=[Extension("ascent._ascent", sources=[])],
    cmdclass={"build_ext": CMakeEngine, "build_py": PackageFiles},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
