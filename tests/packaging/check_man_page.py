#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the manual page of start as the build configures it: groff (and man, when
installed) format it without a warning, it has the sections a reader looks for, every option
of the usage text in the string table is one of its option entries, its footer names the
version, and what a Unix shell would change is quoted for it ('/?' and a title's double
quotes) wherever the page shows it.

usage: check_man_page.py MAN_PAGE START_RC VERSION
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
            tag = re.sub(r"\\f[BIRP]|\\\((dq|aq)|^\.[A-Z]+", " ", lines[i + 1])
            tag = tag.replace('"', " ").replace(",", " ")
            words.update(word.lower() for word in tag.split())
    return words


def formatted(page):
    """The page as a reader sees it, without bold or underlining."""
    run = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", page], capture_output=True,
                         text=True, env=dict(os.environ, MANWIDTH="80"))
    return run.stdout


def shell_quoting_failures(text):
    """'/?' and '"title"' as a Unix shell needs them; a bare /? or "title" would be changed."""
    failures = [f"unquoted /? in: {line.strip()}" for line in text.splitlines()
                if re.search(r"(?<!')/\?|/\?(?!')", line)]
    if not re.search(r"^\s*'\"title\"'\s*$", text, re.M):
        failures.append("the title entry is not shown as '\"title\"'")
    if not re.search(r"^\s*tovo-start '\"[^\"']+\"' ", text, re.M):
        failures.append("no example gives a title as '\"My title\"'")
    return failures


def main():
    page, rc, version = sys.argv[1:4]
    roff = open(page, encoding="utf-8").read()
    failures = formatter_complaints(page)

    headers = re.findall(r'^\.SH\s+"?([^"\n]*)"?$', roff, re.M)
    failures += [f"no {name} section" for name in SECTIONS if name not in headers]

    environment = roff.split(".SH ENVIRONMENT", 1)[-1].split("\n.SH", 1)[0]
    failures += [f"{name} is not described under ENVIRONMENT" for name in ENVIRONMENT
                 if f".B {name}\n" not in environment]

    text = formatted(page)
    footer = [line for line in text.splitlines() if line.strip()][-1]
    if f"Tovo {version} " not in footer:
        failures.append(f"the footer does not name version {version}: {footer.strip()}")
    failures += shell_quoting_failures(text)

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
