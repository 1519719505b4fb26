#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mutation audit of the code an image carries: each mutation of its sources, one at a time,
rebuilds the image in a copy of the tree; a mutation that changes the image's bytes must fail
one of the emulated tests that run that image. What survives is listed for a look: it wants a
test, or it is equivalent (the same program by other means).

    tests/mutation/mutation_audit.py --build build/default --image pe --jobs 8
    tests/mutation/mutation_audit.py --build build/default --image pe --rerun audit-pe.jsonl

--build is a built tree; its tests run the mutated image through the variable named by the
image's entry of IMAGES (start-emulated and the tests' own runners honour it). --image picks
the image: its cross project, its sources and the tests that run it. Each worker (--jobs) has
its own copy of the sources and its own build of the cross project in --work, builds with one
job and runs the tests one at a time. Results go line by line to --results (JSON lines), which
--rerun reads back to try only what survived there. --sample N tries N mutations drawn with
--seed; --only REGEX those whose ids (file:line:offset:operator) match; --list prints the
mutations and stops.

The mutations: relational operators (< <= > >= == !=) turned into their neighbour, && and ||
swapped, the condition of an if or while negated, an integer constant plus or minus one, true
and false swapped, an expression statement deleted. Comments, string and character literals
and preprocessor lines are left alone.
"""

import argparse
import concurrent.futures
import glob
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# source: the cross project; binary: its build inside --build; files: globs of the sources the
# image carries; tests: the ctest names (regex) that run the image. The tests are run as ctest
# would, with the image's path in their commands replaced by the mutant's; env names a
# variable that hands them the mutant's path where no command names the image.
IMAGES = {
    "pe": {
        "source": "platform/windows",
        "binary": "pe",
        "output": "start.exe",
        "files": ["platform/windows/*.cpp", "launcher/*.cpp", "launcher/*.h", "debug/*.cpp",
                  "debug/*.h"],
        "exclude": ["platform/windows/builtin_marker.cpp"],
        "tests": r"^emulated\.",
        "env": "START_EMULATED_IMAGE",
    },
    "macho": {
        "source": "platform/macos",
        "binary": "macos",
        "output": "libarm64ecruk.so",
        "files": ["platform/macos/*.cpp", "platform/macos/*.h", "hostlib/*.cpp", "hostlib/*.h"],
        "exclude": [],
        "tests": r"^(hostlib_emulated|macholoader)\.",
    },
}

# The cache entries of the cross build that its copies are configured with.
CONFIGURE_KEYS = ("CMAKE_TOOLCHAIN_FILE", "CMAKE_BUILD_TYPE", "CMAKE_COMPILE_WARNING_AS_ERROR",
                  "PE_MARKER_TOOL")


def code_mask(text):
    """The text with comments, literals and preprocessor lines blanked (offsets kept)."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if (line_start and c == "#") or text.startswith("//", i):
            end = i
            while end < n and text[end] != "\n":
                end = end + 2 if text.startswith("\\\n", end) else end + 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif c in "\"'":
            end = i + 1
            while end < n and text[end] != c:
                end += 2 if text[end] == "\\" else 1
            end += 1
        else:
            if c == "\n":
                line_start = True
            elif not c.isspace():
                line_start = False
            i += 1
            continue
        for k in range(i, min(end, n)):
            if out[k] != "\n":
                out[k] = " "
        i = end
    return "".join(out)


RELATIONAL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
STATEMENT = re.compile(r"^[ \t]*((\+\+|--)?[A-Za-z_][\w.\->\[\]()* ]*"
                       r"(\(.*\)|(=|\+=|-=|\|=|&=|\^=|<<=|>>=|\+\+|--).*)|break|continue);[ \t]*$",
                       re.M)
# A declaration starts with a type and a name; deleting one only breaks the build.
# A declaration starts with a type and a name; deleting one only breaks the build.
DECLARATION = re.compile(r"^\s*(__attribute__|[A-Za-z_][\w:]*[\s*&]+[A-Za-z_])")


def matching_paren(mask, open_at):
    depth = 0
    for k in range(open_at, len(mask)):
        if mask[k] == "(":
            depth += 1
        elif mask[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def mutations_of(path, text):
    """(offset, length, replacement, operator) of every mutation of one file."""
    mask = code_mask(text)
    found = []
    for m in re.finditer(r"(?<![<>=!&|+\-*/%^])(<=|>=|==|!=|<|>)(?![<>=])", mask):
        found.append((m.start(), len(m.group()), RELATIONAL[m.group()], "relational"))
    for m in re.finditer(r"&&|\|\|", mask):
        found.append((m.start(), 2, "||" if m.group() == "&&" else "&&", "logical"))
    for m in re.finditer(r"\b(if|while)\s*\(", mask):
        close = matching_paren(mask, m.end() - 1)
        if close > 0:
            inner = text[m.end():close]
            found.append((m.end(), close - m.end(), "!(" + inner + ")", "negate"))
    for m in re.finditer(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)(?=[uUlL]*\b)(?!\.)", mask):
        digits = m.group()
        value = int(digits, 16 if digits[:2].lower() == "0x" else 10)
        for changed in (value + 1, value - 1):
            if changed < 0:
                continue
            spelled = hex(changed) if digits[:2].lower() == "0x" else str(changed)
            found.append((m.start(), len(digits), spelled, "constant"))
    for m in re.finditer(r"\b(true|false|TRUE|FALSE)\b", mask):
        flipped = {"true": "false", "false": "true", "TRUE": "FALSE", "FALSE": "TRUE"}
        found.append((m.start(), len(m.group()), flipped[m.group()], "boolean"))
    for m in STATEMENT.finditer(mask):
        line = m.group()
        if DECLARATION.match(line) or "{" in line or line.count("(") != line.count(")"):
            continue
        start = m.start() + len(line) - len(line.lstrip())
        found.append((start, m.end() - start, ";", "delete"))
    mutations = []
    for offset, length, replacement, operator in sorted(found):
        line = text.count("\n", 0, offset) + 1
        key = "%s:%d:%d:%s" % (path, line, offset, operator)
        if operator == "constant":
            key += ":" + replacement
        mutations.append({"id": key,
                          "file": path, "line": line, "offset": offset, "length": length,
                          "original": text[offset:offset + length],
                          "replacement": replacement, "operator": operator})
    return mutations


def all_mutations(image):
    files = sorted({os.path.relpath(f, ROOT) for pattern in image["files"]
                    for f in glob.glob(os.path.join(ROOT, pattern))} - set(image["exclude"]))
    result = []
    for path in files:
        with open(os.path.join(ROOT, path)) as f:
            result += mutations_of(path, f.read())
    return result


def read_cache(build):
    values = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def emulated_tests(build, pattern):
    """The tests of `build` whose names match `pattern`, as ctest would run them."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-R", pattern],
                             capture_output=True, check=True, text=True).stdout
    tests = []
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        tests.append({"name": test["name"], "command": test["command"],
                      "env": dict(e.split("=", 1) for e in properties.get("ENVIRONMENT", [])),
                      "cwd": properties.get("WORKING_DIRECTORY", build),
                      "pass": properties.get("PASS_REGULAR_EXPRESSION", []),
                      "will_fail": properties.get("WILL_FAIL", False)})
    return tests


def end_runs_of(mutant):
    """Kills what still runs the mutant: a test that starts it in a session of its own leaves
    it running when the mutant never ends."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if mutant.encode() in f.read().split(b"\0"):
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def run_test(test, image_path, mutant, image):
    """True when `test` passes with `mutant` in place of the image at `image_path`."""
    env = dict(os.environ, **test["env"])
    if "env" in image:
        env[image["env"]] = mutant
    command = [word.replace(image_path, mutant) for word in test["command"]]
    process = subprocess.Popen(command, cwd=test["cwd"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        output = process.communicate(timeout=60)[0].decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return False
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)  # what it left running
        except ProcessLookupError:
            pass
        end_runs_of(mutant)
    if test["pass"]:
        return any(re.search(p, output) for p in test["pass"])
    return (process.returncode == 0) != bool(test["will_fail"])


class Worker:
    def __init__(self, number, args, image):
        self.dir = os.path.join(args.work, "w%d" % number)
        self.src = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build")
        self.image = image
        self.args = args

    def prepare(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        files = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True,
                               check=True).stdout.decode().split("\0")
        for path in filter(None, files):
            if os.path.exists(os.path.join(ROOT, path)):
                os.makedirs(os.path.dirname(os.path.join(self.src, path)), exist_ok=True)
                shutil.copy2(os.path.join(ROOT, path), os.path.join(self.src, path))
        cache = read_cache(os.path.join(self.args.build, self.image["binary"]))
        defines = ["-D%s=%s" % (k, cache[k]) for k in CONFIGURE_KEYS if k in cache]
        subprocess.run(["cmake", "-S", os.path.join(self.src, self.image["source"]), "-B",
                        self.build, "-G", "Ninja"] + defines, capture_output=True, check=True)
        if not self.compile():
            raise RuntimeError("the unmutated copy in %s does not build" % self.dir)
        self.baseline = self.image_bytes()

    def compile(self):
        r = subprocess.run(["ninja", "-C", self.build, "-j1"], capture_output=True)
        return r.returncode == 0

    def image_bytes(self):
        with open(os.path.join(self.build, self.image["output"]), "rb") as f:
            return f.read()

    def run_tests(self, tests):
        """Runs `tests` on this worker's image, stopping at the first that fails; the names of
        those that failed."""
        mutant = os.path.join(self.build, self.image["output"])
        for test in tests:
            if not run_test(test, self.args.image_path, mutant, self.image):
                return [test["name"]]
        return []

    def trial(self, mutation):
        path = os.path.join(self.src, mutation["file"])
        with open(path) as f:
            original = f.read()
        start, end = mutation["offset"], mutation["offset"] + mutation["length"]
        assert original[start:end] == mutation["original"], mutation["id"]
        try:
            with open(path, "w") as f:
                f.write(original[:start] + mutation["replacement"] + original[end:])
            if not self.compile():
                return dict(mutation, status="stillborn")
            if self.image_bytes() == self.baseline:
                return dict(mutation, status="same-image")
            failed = self.run_tests(self.args.tests)
            return dict(mutation, status="killed" if failed else "survived", killer=failed)
        finally:
            with open(path, "w") as f:
                f.write(original)
            os.utime(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--image", choices=sorted(IMAGES), default="pe")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--work", default="/tmp/mutation-audit")
    parser.add_argument("--results")
    parser.add_argument("--rerun")
    parser.add_argument("--sample", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", help="a regular expression the mutations' ids must match")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.work = os.path.join(os.path.abspath(args.work), args.image)
    args.results = args.results or "audit-%s.jsonl" % args.image
    image = IMAGES[args.image]

    mutations = all_mutations(image)
    if args.only:
        mutations = [m for m in mutations if re.search(args.only, m["id"])]
    if args.rerun:
        # By place and text, so that an edit elsewhere in the line's file keeps them.
        def place(m):
            return (m["file"], m["line"], m["operator"], m["original"], m["replacement"])
        with open(args.rerun) as f:
            survived = [json.loads(line) for line in f]
        wanted = {place(m) for m in survived if m["status"] == "survived"}
        mutations = [m for m in mutations if place(m) in wanted]
    if args.sample is not None and args.sample < len(mutations):
        mutations = random.Random(args.seed).sample(mutations, args.sample)
    if args.list:
        for m in mutations:
            print("%s %r -> %r" % (m["id"], m["original"], m["replacement"]))
        print("%d mutations" % len(mutations))
        return 0

    workers = [Worker(k, args, image) for k in range(max(1, min(args.jobs, len(mutations))))]
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(Worker.prepare, workers))
    # The unmutated copy passes every test, the quickest first (a kill is found sooner).
    args.image_path = os.path.join(args.build, image["binary"], image["output"])
    timed = []
    for test in emulated_tests(args.build, image["tests"]):
        started = time.monotonic()
        mutant = os.path.join(workers[0].build, image["output"])
        if not run_test(test, args.image_path, mutant, image):
            sys.exit("the unmutated image fails %s" % test["name"])
        timed.append((time.monotonic() - started, test["name"], test))
    args.tests = [test for _, _, test in sorted(timed, key=lambda t: t[:2])]
    print("%d mutations, %d tests, %d workers" % (len(mutations), len(args.tests), len(workers)),
          flush=True)
    free = list(workers)
    counts = {}
    with open(args.results, "w") as out, concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        pending = {}
        queue = list(mutations)
        while queue or pending:
            while queue and free:
                worker = free.pop()
                pending[pool.submit(worker.trial, queue.pop(0))] = worker
            done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                free.append(pending.pop(future))
                result = future.result()
                counts[result["status"]] = counts.get(result["status"], 0) + 1
                out.write(json.dumps(result) + "\n")
                out.flush()
                if result["status"] == "survived":
                    print("survived: %s:%d %s %r -> %r" % (result["file"], result["line"],
                          result["operator"], result["original"], result["replacement"]),
                          flush=True)
    print("%d mutations: %s" % (len(mutations), ", ".join(
        "%d %s" % (n, s) for s, n in sorted(counts.items()))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
