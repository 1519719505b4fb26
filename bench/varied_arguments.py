#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The arguments of goal 2: a command line of exactly N characters, of varied words.

usage: varied_arguments.py N FILE_NAME

Prints the arguments, one a line, that make the command line start hands CreateProcessW (the
quoted FILE_NAME, a blank, the parameter string) exactly N UTF-16 units long. The words vary
in length (1 to 14 characters) and in kind, with the same seed every run: plain and
capitalised words, numbers, Windows paths with backslashes (one ending in a backslash), words
with a double quote or a backslash before one, two words with a blank between (quoted), and
non-ASCII words (accented Latin, Greek, Japanese, an emoji outside the BMP), so that every
branch of the quoting, the splitting and the UTF-8 conversions is taken.
"""
import random
import sys

LETTERS = "abcdefghijklmnopqrstuvwxyz"
NON_ASCII = ["café", "naïve", "Größe", "Ελληνικά", "日本語", "über", "😀ok", "señor", "Ω"]


def quoted(argument):
    """The argument as launcher/parameters.cpp quotes it for the child's run time."""
    enclose = argument == "" or " " in argument or "\t" in argument
    out, backslashes = [], 0
    for c in argument:
        if c == "\\":
            backslashes += 1
            continue
        out.append("\\" * (2 * backslashes + 1) + '"' if c == '"' else "\\" * backslashes + c)
        backslashes = 0
    out.append("\\" * (2 * backslashes if enclose else backslashes))
    text = "".join(out)
    return f'"{text}"' if enclose else text


# The rule's own examples (launcher/parameters.cpp).
for argument, form in [("a", "a"), ("a b", '"a b"'), ("", '""'), ('a"b', 'a\\"b'),
                       ('a\\"b', 'a\\\\\\"b'), ("C:\\dir\\", "C:\\dir\\"),
                       ("C:\\my dir\\", '"C:\\my dir\\\\"'),
                       ('say "hi there"', '"say \\"hi there\\""')]:
    assert quoted(argument) == form, (argument, quoted(argument), form)


def units(text):
    """Length in UTF-16 units."""
    return sum(2 if ord(c) > 0xFFFF else 1 for c in text)


def word(rng):
    n = rng.randint(1, 12)
    plain = "".join(rng.choice(LETTERS) for _ in range(n))
    kind = rng.random()
    if kind < 0.40:
        return plain
    if kind < 0.50:
        return plain.capitalize() + str(rng.randint(0, 999))
    if kind < 0.58:
        return f"{plain[:4]}\\{plain[4:] or 'x'}\\f{rng.randint(0, 99)}.txt"
    if kind < 0.61:
        return f"C:\\{plain}\\"
    if kind < 0.67:
        return f'{plain[:3]}"{plain[3:]}'
    if kind < 0.71:
        return f'{plain[:3]}\\"{plain[3:]}'
    if kind < 0.77:
        return f"{plain[:5]} {plain[5:] or 'y'}"
    return rng.choice(NON_ASCII) + plain[: rng.randint(0, 4)]


def arguments(size, file_name):
    rng = random.Random(32)
    room = size - units(file_name) - 3  # the quotes around the file's name and the blank
    assert room >= 1, "no room for an argument"
    chosen, used = [], -1  # no blank before the first argument
    while room - used > 40:
        a = word(rng)
        chosen.append(a)
        used += 1 + units(quoted(a))
    # The last, plain letters, fills the line exactly.
    rest = room - used - 1
    if rest < 1:  # cannot happen with words under 40 units; kept as a check
        raise SystemExit("varied_arguments: no room left for the last argument")
    chosen.append("".join(LETTERS[i % 26] for i in range(rest)))
    line = " ".join(quoted(a) for a in chosen)
    assert units(line) == room, (units(line), room)
    return chosen


if __name__ == "__main__":
    print("\n".join(arguments(int(sys.argv[1]), sys.argv[2])))
