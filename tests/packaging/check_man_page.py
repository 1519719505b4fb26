#!/usr/bin/env python3
"""Checks the manual page of start: groff (and man, when installed) format it without a
warning, it has the sections a reader looks for, and every option of the usage text in the
string table is one of its option entries.

usage: check_man_page.py MAN_PAGE START_RC
"""
import os
import re
import shutil
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
            "EXAMPLES"]
ENVIRONMENT = ["PATH", "PATHEXT", "TOVODEBUG"]


def formatter_complaints(page):
    """What groff -ww and man --warnings=w (all warnings) say about the page; empty when it is clean."""
    complaints = []
    commands = [["groff", "-ww", "-z", "-man", page]]
    if shutil.which("man"):
        commands.append(["man", "--warnings=w", "-l", page])
    for command in commands:
        run = subprocess.run(command, capture_output=True, text=True,
                             env=dict(os.environ, MANWIDTH="80"))
        if run.returncode != 0 or run.stderr:
            complaints.append(f"{' '.join(command)}: exit {run.returncode}\n{run.stderr}")
    return complaints


def usage_options(rc_text):
    """The options the usage text (string 101) lists, one a line after "Options:"."""
    match = re.search(r'^\s*101\s+"(.*)"\s*$', rc_text, re.M)
    if not match:
        sys.exit("string 101 not found in the resource script")
    usage = match.group(1).replace('""', '"').split("\\n")
    options = usage[usage.index("Options:") + 1:]
    return [line.split()[0] for line in options if line.strip()]


def tagged_words(roff):
    """The words of each .TP entry's tag line, font escapes and quotes taken out."""
    lines = roff.splitlines()
    words = set()
    for i, line in enumerate(lines[:-1]):
        if line.startswith(".TP"):
            tag = re.sub(r"\\f[BIRP]|\\\(dq|^\.[A-Z]+", " ", lines[i + 1])
            tag = tag.replace('"', " ").replace(",", " ")
            words.update(word.lower() for word in tag.split())
    return words


def main():
    page, rc = sys.argv[1:3]
    roff = open(page, encoding="utf-8").read()
    failures = formatter_complaints(page)

    headers = re.findall(r'^\.SH\s+"?([^"\n]*)"?$', roff, re.M)
    failures += [f"no {name} section" for name in SECTIONS if name not in headers]

    environment = roff.split(".SH ENVIRONMENT", 1)[-1].split("\n.SH", 1)[0]
    failures += [f"{name} is not described under ENVIRONMENT" for name in ENVIRONMENT
                 if f".B {name}\n" not in environment]

    entries = tagged_words(roff)
    for option in usage_options(open(rc, encoding="utf-8").read()):
        key = "title" if option == '"title"' else option.lower()
        if key not in entries:
            failures.append(f"usage option {option} has no entry in the man page")

    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("man page ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
