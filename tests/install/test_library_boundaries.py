#!/usr/bin/env python3
"""The library's boundaries, as a caller and as its own layers meet them.

The archive puts nothing of the flight core into its caller's global
namespace: every symbol it defines for the linker is in `ascent::` (the
public names, the core's in `ascent::core`), or an instantiation of the
standard library's, or the C++ runtime's own. A caller's `R`, `X`,
`FlightState` or `run_for` then never meets one of the core's.

The layers include only their own headers and those of the layers below,
and the public header only the session, which implements it, and the
program: the flight core below keeps records of its own.

Usage: test_library_boundaries.py LIBASCENT_A; the archive's test is
skipped without nm."""

import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
NM = shutil.which("nm")
ARCHIVE = sys.argv.pop(1) if len(sys.argv) > 1 else ""
SOURCE = Path(__file__).resolve().parents[2]

# Bottom up: a layer may include its own headers and those below it.
LAYERS = ["numeric", "io", "atmosphere", "flight", "mission", "app"]
PUBLIC_HEADER_USERS = {"mission", "app"}

# Outermost scopes a mangled name may have: the library's namespace and
# those of the standard library and of the C++ runtime.
ALLOWED_SCOPES = {"ascent", "std", "__gnu_cxx", "__cxxabiv1"}
# The Itanium ABI's abbreviations of std:: and of its common classes.
STD_ABBREVIATIONS = ("St", "Sa", "Sb", "Ss", "Si", "So", "Sd")
# The global operators new and delete (new[], delete[]) are the standard
# library's, although of the global namespace: an unoptimised build emits
# <new>'s inline placement forms out of line.
STD_OPERATORS = ("_Znw", "_Zna", "_Zdl", "_Zda")
# Special names that wrap an entity's own name: vtable, typeinfo and its
# name, VTT, thread-local init and wrapper, guard variable, temporary.
SPECIAL_PREFIXES = ("TV", "TI", "TS", "TT", "TH", "TW", "GV", "GR")


def outermost_scope(symbol):
    """The namespace or class an entity is declared in at global scope, ""
    for an entity of the global namespace itself, None for a name that is
    not mangled C++."""
    if not symbol.startswith("_Z"):
        return None
    s = symbol[2:]
    if s[:2] in SPECIAL_PREFIXES:
        s = s[2:]
    # A virtual thunk's offsets come before the entity's name.
    s = re.sub(r"^(T[hv](n?\d+_)+|Tc(h|v)n?\d+_(h|v)n?\d+_)", "", s)
    # A static local's name follows the encoding of its function.
    s = s.removeprefix("Z").removeprefix("L")
    nested = s.startswith("N")
    if nested:
        s = re.sub(r"^N[rVKRO]*", "", s)
    if s.startswith(STD_ABBREVIATIONS):
        return "std"
    m = re.match(r"(\d+)", s)
    if not m:
        return ""  # an operator or a conversion of the global namespace
    if not nested:
        return ""
    length = int(m.group(1))
    return s[len(m.group(1)) : len(m.group(1)) + length]


def foreign(symbol):
    """True for a symbol the archive must not define: one of the global
    namespace that is not the runtime's."""
    if symbol.startswith(STD_OPERATORS):
        return False
    scope = outermost_scope(symbol)
    if scope is None:
        # Plain names: the runtime's and the sanitizers' own (reserved, with
        # two underscores) and the personality routine's reference.
        return not (symbol.startswith("__") or symbol.startswith("DW.ref."))
    return scope not in ALLOWED_SCOPES


def defined_symbols(archive):
    out = subprocess.run(
        [NM, "-g", "--defined-only", "-P", archive], capture_output=True, text=True, timeout=120, check=True
    ).stdout
    symbols = set()
    for line in out.splitlines():
        fields = line.split()
        # "name type [value [size]]"; an archive member's header ends in ":".
        if len(fields) >= 2 and len(fields[1]) == 1 and not fields[0].endswith(":"):
            symbols.add(fields[0])
    return symbols


class Classifier(unittest.TestCase):
    def test_names_of_the_global_namespace_are_told_from_the_librarys(self):
        cases = [
            # The core as it must not be seen: functions, data, members of
            # global classes, operator templates, a static local, typeinfo.
            ("_Z7run_forR11FlightState", True),
            ("Hb", True),
            ("_ZN11TextChannelC2Ev", True),
            ("_ZplI1RdQ5MixRIT_T0_EEeS1_S2_", True),
            ("_ZZ17atmosphere_tablesvE6tables", True),
            ("_ZTI11FlightState", True),
            ("_ZGVZ17atmosphere_tablesvE6tables", True),
            # The library's own, the standard library's and the runtime's.
            ("_ZN6ascent4core7run_forERNS0_11FlightStateE", False),
            ("_ZNK6ascent7Session7is_openEv", False),
            ("_ZN6ascent11read_numberERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", False),
            ("_ZZN6ascent4core17atmosphere_tablesEvE6tables", False),
            ("_ZGVZN6ascent4core17atmosphere_tablesEvE6tables", False),
            ("_ZTIN6ascent4core5StopE", False),
            ("_ZNSt6vectorIdSaIdEE17_M_realloc_insertIJRKdEEEvN9__gnu_cxx17__normal_iteratorIPdS1_EEDpOT_", False),
            ("_ZNKSt5ctypeIcE8do_widenEc", False),
            ("_ZSt4cout", False),
            ("_ZZNSt8__detail18__to_chars_10_implIjEEvPcjT_E8__digits", False),
            ("DW.ref.__gxx_personality_v0", False),
            ("_ZnwmPv", False),
            ("_ZdlPvS_", False),
            ("__odr_asan_gen__ZN6ascent4core2HbE", False),
        ]
        for symbol, expected in cases:
            with self.subTest(symbol=symbol):
                self.assertEqual(foreign(symbol), expected)


@unittest.skipUnless(NM, "nm is not installed")
class Archive(unittest.TestCase):
    maxDiff = None

    maxDiff = None

    def test_the_archive_defines_nothing_in_the_global_namespace(self):
        symbols = defined_symbols(ARCHIVE)
        # The public header's names are there: the listing is the archive's.
        self.assertIn("_ZNK6ascent7Session7is_openEv", symbols)
        found = sorted(s for s in symbols if foreign(s))
        self.assertEqual(found, [], "global-namespace symbols in " + ARCHIVE)


class Includes(unittest.TestCase):
    def test_each_layer_includes_itself_the_layers_below_and_the_public_header_where_allowed(self):
        found = []
        for rank, layer in enumerate(LAYERS):
            allowed = set(LAYERS[: rank + 1]) | ({"ascent"} if layer in PUBLIC_HEADER_USERS else set())
            for path in sorted((SOURCE / "src" / layer).iterdir()):
                for line in path.read_text().splitlines():
                    m = re.match(r'#include "([^"/]+)/', line)
                    if m and m.group(1) not in allowed:
                        found.append(f"{path.relative_to(SOURCE)}: {line}")
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
