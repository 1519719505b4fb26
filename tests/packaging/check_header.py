#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the installed header tovo/host_calls.h: it compiles on its own as C and as C++ with
every warning an error, and each name it adds to a translation unit (declarations and
macros) carries the library's prefix. A fixture with one generic name shows that the name
check catches it.

usage: check_header.py INCLUDE_DIR C_COMPILER CXX_COMPILER CLANG
"""
import json
import os
import re
import subprocess
import sys
import tempfile

HEADER = "tovo/host_calls.h"
# The export keeps the name the dispatcher looks up; TOVO_ is the include guard's prefix.
ALLOWED = re.compile(r"^(Ruk|RUK_|TOVO_)|^__tovo_unix_call_funcs$")
STRICT = ["-pedantic-errors", "-Wall", "-Wextra", "-Werror", "-fsyntax-only"]
LANGUAGES = [("c", ["-std=c11"]), ("c", ["-std=c17"]), ("c++", ["-std=c++11"]),
             ("c++", ["-std=c++20"])]


def compile_failures(include_dir, c_compiler, cxx_compiler):
    failures = []
    for language, flags in LANGUAGES:
        compiler = c_compiler if language == "c" else cxx_compiler
        command = [compiler, "-x", language, *flags, *STRICT, "-I", include_dir, "-"]
        result = subprocess.run(command, input=f"#include <{HEADER}>\n", capture_output=True,
                                text=True)
        if result.returncode != 0:
            failures.append(f"{' '.join(command)}:\n{result.stderr}")
    return failures


def includes(include_dirs):
    return [flag for directory in include_dirs for flag in ("-I", directory)]


def declared_names(clang, include_dirs, source):
    """Top-level names (and enumerators) of a C translation unit, from clang's AST."""
    result = subprocess.run([clang, "-x", "c", "-std=c11", *includes(include_dirs),
                             "-fsyntax-only", "-Xclang", "-ast-dump=json", "-"], input=source,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{clang} failed:\n{result.stderr}")
    names = set()
    for node in json.loads(result.stdout).get("inner", []):
        if node.get("name"):
            names.add(node["name"])
        names.update(inner["name"] for inner in node.get("inner", [])
                     if inner.get("kind") == "EnumConstantDecl")
    return names


def defined_macros(clang, include_dirs, source):
    result = subprocess.run([clang, "-x", "c", "-std=c11", *includes(include_dirs), "-dM", "-E",
                             "-"], input=source, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{clang} -dM -E failed:\n{result.stderr}")
    return {line.split()[1].split("(")[0] for line in result.stdout.splitlines()
            if line.startswith("#define ")}


def unprefixed_names(clang, include_dirs, header):
    """The names the header adds beyond those of the C library's <stdint.h> it includes."""
    baseline = "#include <stdint.h>\n"
    with_header = baseline + f"#include <{header}>\n"
    added = (declared_names(clang, include_dirs, with_header) -
             declared_names(clang, include_dirs, baseline))
    added |= (defined_macros(clang, include_dirs, with_header) -
              defined_macros(clang, include_dirs, baseline))
    return sorted(name for name in added if not ALLOWED.search(name))


def main():
    include_dir, c_compiler, cxx_compiler, clang = sys.argv[1:5]
    failures = compile_failures(include_dir, c_compiler, cxx_compiler)
    failures += [f"{HEADER} declares {name} without the prefix"
                 for name in unprefixed_names(clang, [include_dir], HEADER)]

    # The same check over a header that adds one generic enumerator and one macro.
    with tempfile.TemporaryDirectory() as fixture:
        os.mkdir(os.path.join(fixture, "tovo"))
        with open(os.path.join(fixture, "tovo", "generic.h"), "w") as out:
            out.write(f'#include <{HEADER}>\nenum {{ Available }};\n#define Unavailable 3\n')
        caught = unprefixed_names(clang, [fixture, include_dir], "tovo/generic.h")
        if caught != ["Available", "Unavailable"]:
            failures.append(f"the name check found {caught} in the fixture, "
                            "expected ['Available', 'Unavailable']")

    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"{HEADER} ok: C and C++, prefixed names only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
