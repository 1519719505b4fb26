#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times start /wait and timeout 100 with the same large command line, and reads their peak
memory. A 2 MB command line is more than one argument to hyperfine can carry (the kernel takes
at most 128 KiB a string), so the two commands are run here, alternately, each run through
bench/spawn_measure, which times it from its spawn to the end of its wait and reads its peak
RSS.

usage: command_lines.py SPAWN_MEASURE START DIRECTORY RUNS OUT.json
"""
import json
import os
import statistics
import subprocess
import sys

measure, start, directory = sys.argv[1], sys.argv[2], sys.argv[3]
runs, output = int(sys.argv[4]), sys.argv[5]

# 1, 10^4 and 10^5 arguments of 7 letters, and 20 of 100,000 letters: 2 MB, about the most
# the kernel takes for the arguments and a usual environment together.
sizes = {"1": ["abcdefg"], "10000": ["abcdefg"] * 10000, "100000": ["abcdefg"] * 100000,
         "2mb": ["x" * 100000] * 20}
commands = {"start": [start, "/wait", "bare.exe"], "timeout": ["timeout", "100", "./bare.exe"]}


def run(argv):
    done = subprocess.run([measure] + argv, stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"command_lines.py: {argv[0]} ended with status {done.returncode}")
    elapsed, peak = done.stdout.split()
    return float(elapsed), int(peak)


os.chdir(directory)
results = {}
for name, arguments in sizes.items():
    times = {c: [] for c in commands}
    rss = {c: [] for c in commands}
    for i in range(runs + 3):
        for command, head in commands.items():
            elapsed, peak = run(head + arguments)
            if i >= 3:  # warm-up runs
                times[command].append(elapsed)
                rss[command].append(peak)
    results[name] = {
        "bytes": sum(len(a) + 1 for a in arguments),
        "arguments": len(arguments),
        **{c: {"median": statistics.median(times[c]), "times": times[c],
               "rss_kib": statistics.median(rss[c])} for c in commands},
    }
    print(f"{name}: start {results[name]['start']['median'] * 1e3:.2f} ms, "
          f"timeout {results[name]['timeout']['median'] * 1e3:.2f} ms", file=sys.stderr)
with open(output, "w") as f:
    json.dump(results, f)
