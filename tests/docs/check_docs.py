#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that what the README and docs/ name exists in the tree.

- Every file or folder a page names in backticks, links to or writes as a path of the tree
  in its text is tracked (a bare file name in backticks is looked for anywhere in the tree;
  `<area>` stands for any name, `{a,b}` for each).
- Every symbol it names in backticks (an identifier with an underscore or an inner capital,
  or the last part of a dotted test name) occurs in a tracked file outside the pages, and in
  the file it is placed in where a page writes "`symbol`, `file`" or "`symbol` in `file`".
- Every command of a code block that runs a script of the tree runs one that is executable
  (or names its interpreter) and uses only options that the script mentions, and every
  `--preset NAME` is a preset of that kind in CMakePresets.json.
- The call index: each group of platform/win32/win32_api.h and crt.h that names a file of
  platform/posix holds only calls that file defines (and, in win32_api.h, names in its
  `Stand-in for:` line).
- docs/testing.md's rule of where tests are: a file of platform/posix without its
  tests/standin/<area>_test.cpp is named in the page's row for standin/.

Usage: check_docs.py ROOT [PAGE...]; without pages, README.md and docs/*.md.
Prints each problem and exits 1 when there is one.
"""
import glob
import json
import os
import re
import subprocess
import sys

# Named by the pages but not part of the tree: macOS's kernel source, read for its rules, and
# a parameter as Microsoft's documentation names it.
OUTSIDE_THE_TREE = {"bsd/kern/posix_shm.c", "lpCommandLine"}

SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".py", ".cmake", ".md", ".S", ".in", ".def",
                   ".tbd", ".1", ".rc", ".sh", ".json", ".map")


def tracked_files(root):
    """The tree's files: git's list, or every file outside build trees where git is missing."""
    try:
        out = subprocess.check_output(["git", "-C", root, "ls-files", "-z"],
                                      stderr=subprocess.DEVNULL)
        return [name for name in out.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, subfolders, found in os.walk(root):
            subfolders[:] = [d for d in subfolders if not d.startswith((".git", "build"))]
            names += [os.path.relpath(os.path.join(folder, f), root) for f in found]
        return names


def code_text(root, files):
    """Every file's text but the pages' own and this check's, for the symbol search."""
    texts = []
    for name in files:
        if name.endswith(".md") or name.startswith(("tests/docs/", "fuzz/corpus/")):
            continue
        try:
            texts.append(open(os.path.join(root, name), encoding="utf-8").read())
        except (UnicodeDecodeError, OSError):
            pass
    return "\n".join(texts)


def expand(name):
    """The names a pattern stands for: {a,b} gives each, <x> becomes a wildcard."""
    brace = re.search(r"\{([^{}]*)\}", name)
    if brace:
        return [variant for part in brace.group(1).split(",")
                for variant in expand(name[:brace.start()] + part + name[brace.end():])]
    return [re.sub(r"<[^<>]*>", "*", name)]


def path_exists(name, files, folders):
    for pattern in expand(name.rstrip("/")):
        regex = re.compile("^(.*/)?" + re.escape(pattern).replace(r"\*", "[^/]*") + "$")
        if any(regex.match(f) for f in files) or any(regex.match(d) for d in folders):
            return True
    return False


def looks_like_path(token):
    if any(c in token for c in " \\'\"?*") or token.startswith(("/", "-", "build/", "DIR", "<build>")):
        return False
    if re.match(r"[A-Z]\w*/[A-Z]\w*\.", token):  # a parameterised test's name
        return False
    if token.startswith((".ci/", ".clang-format")):
        return True
    return "/" in token and not token.startswith(".") or token.endswith(SOURCE_SUFFIXES)


def symbol_of(token):
    """The identifier a backticked token names, or None for anything else."""
    token = token.rstrip("*").rstrip(".")
    if "." in token:
        if " " in token or "/" in token or token.endswith(SOURCE_SUFFIXES):
            return None
        token = token.rsplit(".", 1)[1]
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", token):
        return None
    if "_" in token.strip("_") or re.search(r"[a-z][A-Z]", token):
        return token
    return None


def code_block_commands(text):
    """Each command of the indented code blocks, a line cut at its && and ; into several."""
    for line in text.split("\n"):
        if line.startswith("    ") and not line.startswith("     "):
            for command in re.split(r"&&|;", line.split("#")[0]):
                if command.strip():
                    yield command.strip()


def check_page(root, page, files, folders, code, presets, problems):
    text = open(page, encoding="utf-8").read()
    # Fenced blocks hold example programs, not names of the tree.
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    where = os.path.relpath(page, root)
    names = set(re.findall(r"`([^`\n]+)`", prose))
    # A path of the tree in the running text, outside backticks: it must exist as well.
    for path in re.findall(r"(?<![\w/.<-])((?:launcher|debug|hostlib|platform|include|tools|"
                           r"tests|bench|fuzz|cmake|docs|\.ci)/[\w./<>{},*-]*\w)",
                           re.sub(r"`[^`\n]*`", "", prose)):
        names.add(path)
    for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", prose):
        if not re.match(r"[a-z]+:", target):
            resolved = os.path.normpath(os.path.join(os.path.dirname(where), target))
            if not path_exists(resolved, files, folders):
                problems.append(f"{where}: missing path: {target}")
    symbols = set()
    for name in names:
        first = name.split(" ")[0]
        if first in OUTSIDE_THE_TREE or name in OUTSIDE_THE_TREE:
            continue
        if looks_like_path(first):
            if not path_exists(first, files, folders):
                problems.append(f"{where}: missing path: {first}")
        else:
            symbol = symbol_of(name)
            if symbol:
                symbols.add(symbol)
    # "`symbol`, `file`" or "`symbol` in `file`": the symbol is in that file.
    for symbol, name in re.findall(r"`(\w+)`(?:,| in) `([\w/.]+\.(?:cpp|h|c|py))`", prose):
        holders = [f for f in files if f == name or f.endswith("/" + name)]
        if holders and not any(re.search(r"\b" + symbol + r"\b",
                                         open(os.path.join(root, f), encoding="utf-8").read())
                               for f in holders):
            problems.append(f"{where}: {symbol} is not in {name}")
    for symbol in sorted(symbols):
        if not re.search(r"(?<![A-Za-z0-9_])" + re.escape(symbol) + r"(?![A-Za-z0-9_])", code):
            problems.append(f"{where}: missing symbol: {symbol}")
    for command in code_block_commands(prose):
        words = command.split()
        for k, word in enumerate(words):
            if word == "--preset" and k + 1 < len(words):
                kind = {"cmake": "configurePresets", "ctest": "testPresets"}.get(words[0])
                if "--build" in words:
                    kind = "buildPresets"
                if "--workflow" in words:
                    kind = "workflowPresets"
                if kind and words[k + 1] not in presets.get(kind, ()):
                    problems.append(f"{where}: no {kind} entry {words[k + 1]}: {command}")
        script = words[1] if words[:1] in (["python3"], ["sh"]) else words[0] if words else ""
        if words and words[0] in files and not os.access(os.path.join(root, words[0]), os.X_OK):
            problems.append(f"{where}: {words[0]} is run directly but is not executable")
        elif script in files:
            body = open(os.path.join(root, script), encoding="utf-8").read()
            for option in words[1:]:
                if option.startswith("--") and option not in body:
                    problems.append(f"{where}: {script} takes no {option}")


def check_call_index(root, header, stand_in_line, problems):
    group_file = None
    for line in open(os.path.join(root, header), encoding="utf-8"):
        heading = re.match(r"//.*\((platform/posix/[a-z_]+\.cpp)\)\.?$", line)
        if heading:
            group_file = heading.group(1)
            continue
        if line.startswith("//") or not line.strip():
            if not line.strip():
                group_file = None
            continue
        call = re.search(r"(\w+)\(", line)
        if not call or not group_file:
            continue
        name = call.group(1)
        source = open(os.path.join(root, group_file), encoding="utf-8").read()
        if not re.search(r"^[^\n;]*\b" + name + r"\([^;{]*\)\s*(try\s*)?\{", source, re.M):
            problems.append(f"{header}: {name} is not defined in {group_file}")
        head = source.split("#include", 1)[0]
        if stand_in_line and name not in re.sub(r"\s*\n//\s*", " ", head):
            problems.append(f"{header}: {group_file}'s opening lines do not name {name}")


def check_test_places(root, files, problems):
    """docs/testing.md's rule: a stand-in area without tests/standin/<area>_test.cpp is named,
    with where it is tested, in the page's row for standin/."""
    page = open(os.path.join(root, "docs", "testing.md"), encoding="utf-8").read()
    row = next((line for line in page.split("\n") if line.startswith("| `standin/`")), "")
    for name in files:
        area = re.fullmatch(r"platform/posix/(\w+)\.cpp", name)
        if area and f"tests/standin/{area.group(1)}_test.cpp" not in files and \
                f"`{area.group(1)}.cpp`" not in row:
            problems.append(f"docs/testing.md: {name} has no tests/standin/{area.group(1)}"
                            "_test.cpp, and the standin/ row does not say where it is tested")


def main():
    root = os.path.abspath(sys.argv[1])
    pages = sys.argv[2:] or [os.path.join(root, "README.md")] + sorted(
        glob.glob(os.path.join(root, "docs", "*.md")))
    files = tracked_files(root)
    folders = {os.path.dirname(f) for f in files}
    folders |= {d for f in folders for d in [os.path.dirname(f)] if d}
    presets = json.load(open(os.path.join(root, "CMakePresets.json")))
    presets = {kind: [p["name"] for p in entries] for kind, entries in presets.items()
               if kind.endswith("Presets")}
    code = code_text(root, files)
    problems = []
    for page in pages:
        check_page(root, page, files, folders, code, presets, problems)
    if len(sys.argv) == 2:
        check_call_index(root, "platform/win32/win32_api.h", True, problems)
        check_call_index(root, "platform/win32/crt.h", False, problems)
        check_test_places(root, files, problems)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
