#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Structural checks of the Mach-O libarm64ecruk with the LLVM tools.

Usage: check_macho_image.py IMAGE CHECK [ARGS...]; one CHECK a ctest, so a failure names what
is wrong. The image is never run: it is for macOS on arm64.
"""
import json
import os
import re
import subprocess
import sys

HANDLERS = [
    "SetHardwareTSOControl", "SetKernelUnalignedAtomicControl", "Madvise", "SetVMAName",
    "GetSHMStatsVMA", "DeleteSHMStatsFile", "MapFile", "GetPID", "JITWriteProtectSupported",
    "JITWriteProtect", "ProbeHardwareTSO",
]
INIT_SECTIONS = ["__mod_init_func", "__init_offsets", "__mod_term_func"]


def tool(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def objdump(image, *args):
    return tool("llvm-objdump-14", "--macho", *args, image)


def nm_m(image):
    """llvm-nm -m lines as (address or None, section or kind, text)."""
    return tool("llvm-nm-14", "-m", image).splitlines()


failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def check_header(image):
    out = tool("llvm-readobj-14", "--file-headers", image)
    expect(re.search(r"CpuType: Arm64 \(0x100000C\)", out), "CPU type is not arm64:\n" + out)
    expect(re.search(r"FileType: DynamicLibrary \(0x6\)", out), "file type is not MH_DYLIB:\n" + out)
    expect(re.search(r"Magic: Magic64", out), "not a 64-bit Mach-O:\n" + out)


def check_install_name(image):
    lines = objdump(image, "--dylib-id").splitlines()
    expect(lines[-1].strip() == "@rpath/libarm64ecruk.so", "install name: %r" % lines[-1])


def load_commands(image):
    """The load commands of --private-headers as a list of dicts of their fields."""
    commands = []
    for line in objdump(image, "--private-headers").splitlines():
        if line.startswith("Load command"):
            commands.append({})
            continue
        m = re.match(r"\s*(\w+) (.*)$", line)
        if commands and m and m.group(1) not in commands[-1]:
            commands[-1][m.group(1)] = m.group(2).strip()
    return commands


def check_build_version(image):
    builds = [c for c in load_commands(image) if c.get("cmd") == "LC_BUILD_VERSION"]
    expect(len(builds) == 1, "LC_BUILD_VERSION commands: %d" % len(builds))
    if builds:
        expect(builds[0].get("platform") == "macos", "platform: %r" % builds[0].get("platform"))
        expect(builds[0].get("minos") == "26.4", "minos: %r" % builds[0].get("minos"))
    expect(not any(c.get("cmd") == "LC_VERSION_MIN_MACOSX" for c in load_commands(image)),
           "old LC_VERSION_MIN_MACOSX present")


def check_exports(image):
    trie = [l.split()[-1] for l in objdump(image, "--exports-trie").splitlines()
            if l.startswith("0x")]
    expect(trie == ["___tovo_unix_call_funcs"], "exports trie: %r" % trie)
    external = tool("llvm-nm-14", "-g", "--defined-only", "-j", image).split()
    expect(external == ["___tovo_unix_call_funcs"], "external defined symbols: %r" % external)
    for line in nm_m(image):
        if "RUKUnixLib_" in line:
            expect("non-external" in line, "handler not local: " + line)


def check_weak_import(image):
    lines = [l for l in nm_m(image) if l.endswith(" _thread_set_x86_64_compat (from libSystem)")]
    expect(len(lines) == 1 and "(undefined) weak external" in lines[0],
           "thread_set_x86_64_compat: %r" % lines)
    binds = [l for l in objdump(image, "--bind", "--lazy-bind").splitlines()
             if "_thread_set_x86_64_compat" in l]
    expect(binds and all("(weak_import)" in l for l in binds), "bind of the switch: %r" % binds)


def check_no_initialisers(image):
    sections = objdump(image, "--section-headers")
    for name in INIT_SECTIONS:
        expect(not re.search(r"\b%s\b" % name, sections), "section %s present" % name)
    for line in sections.splitlines():
        expect("MOD_INIT" not in line and "MOD_TERM" not in line, "init section: " + line)


def check_imports(image):
    dylibs = [c.get("name", "").split(" (offset")[0] for c in load_commands(image)
              if c.get("cmd") in ("LC_LOAD_DYLIB", "LC_LOAD_WEAK_DYLIB", "LC_REEXPORT_DYLIB",
                                  "LC_LAZY_LOAD_DYLIB", "LC_LOAD_UPWARD_DYLIB")]
    expect(dylibs == ["/usr/lib/libSystem.B.dylib"], "linked dylibs: %r" % dylibs)
    undefined = [l for l in nm_m(image) if "(undefined)" in l]
    expect(undefined, "no imports at all")
    for line in undefined:
        expect(line.endswith("(from libSystem)"), "import not from libSystem: " + line)


def check_table(image):
    symbols = {}
    table = None
    for line in nm_m(image):
        m = re.match(r"([0-9a-f]{16}) \((\w+),(\w+)\) (.*?) (\S+)$", line)
        if not m:
            continue
        address, segment, section, kind, name = m.groups()
        if name == "___tovo_unix_call_funcs":
            table = (int(address, 16), segment, section, kind)
        h = re.search(r"RUKUnixLib_(\w+?)Handler", name)
        if h and (segment, section) == ("__TEXT", "__text"):
            symbols[int(address, 16)] = (h.group(1), kind)
    expect(table is not None, "no table symbol")
    if table is None:
        return
    base, segment, section, kind = table
    expect((segment, section) == ("__DATA_CONST", "__const"),
           "table in %s,%s" % (segment, section))

    # Every entry is rebased (a pointer into this image), none is bound to an import.
    rebased = set()
    for line in objdump(image, "--rebase").splitlines():
        m = re.match(r"(\w+)\s+(\w+)\s+0x([0-9A-Fa-f]+)\s+pointer", line)
        if m:
            rebased.add(int(m.group(3), 16))
    bound = set()
    for line in objdump(image, "--bind", "--weak-bind").splitlines():
        m = re.match(r"(\w+)\s+(\w+)\s+0x([0-9A-Fa-f]+)\s+pointer", line)
        if m:
            bound.add(int(m.group(3), 16))
    slots = [base + 8 * i for i in range(len(HANDLERS))]
    for i, slot in enumerate(slots):
        expect(slot in rebased, "entry %d (0x%x) not rebased" % (i, slot))
        expect(slot not in bound, "entry %d bound to an import" % i)
    expect(base + 8 * len(HANDLERS) not in rebased, "more than eleven rebased entries")

    # The words stored in the slots are the addresses of the handlers, in index order.
    words = []
    for line in objdump(image, "-s", "--section=__DATA_CONST,__const").splitlines():
        m = re.match(r"([0-9a-f]{16})\t(.*)$", line)
        if m:
            start = int(m.group(1), 16)
            for j, w in enumerate(m.group(2).split()):
                words.append((start + 4 * j, int(w, 16)))
    memory = dict(words)
    for i, slot in enumerate(slots):
        if slot not in memory or slot + 4 not in memory:
            expect(False, "entry %d outside the section" % i)
            continue
        target = memory[slot] | (memory[slot + 4] << 32)
        handler = symbols.get(target)
        expect(handler is not None and handler[0] == HANDLERS[i],
               "entry %d points to 0x%x (%r), expected %s" % (i, target, handler, HANDLERS[i]))
        if handler:
            expect(handler[1] == "non-external", "handler %s is %s" % handler)


def check_same_sources(image, native_commands, macho_commands, hostlib_dir):
    def hostlib_files(path):
        with open(path) as f:
            entries = json.load(f)
        root = os.path.realpath(hostlib_dir)
        return sorted({os.path.realpath(os.path.join(e["directory"], e["file"]))
                       for e in entries
                       if os.path.realpath(os.path.join(e["directory"], e["file"]))
                       .startswith(root + os.sep)})
    native = hostlib_files(native_commands)
    macho = hostlib_files(macho_commands)
    expect(len(native) >= 4, "native build compiles hostlib files: %r" % native)
    expect(native == macho, "native %r vs Mach-O %r" % (native, macho))
    with open(macho_commands) as f:
        for e in json.load(f):
            command = e.get("command", " ".join(e.get("arguments", [])))
            expect("--target=arm64-apple-macos26.4" in command, "target: " + command)
            expect("-nostdinc" in command, "host headers reachable: " + command)


def check_no_x18(image):
    """Apple reserves x18, so the image's code must never read or write it: the emulated runs
    rely on that, since the Linux C library behind the loader's shims writes x18."""
    out = tool("llvm-objdump-14", "-d", image)
    sections = re.findall(r"^Disassembly of section (\S+):", out, re.M)
    expect("__TEXT,__text" in sections and "__TEXT,__stubs" in sections,
           "no code disassembled: " + ", ".join(sections))
    instructions = [l for l in out.splitlines() if re.match(r"^\s+[0-9a-f]+:\s", l)]
    expect(len(instructions) > 100, "only %d instructions disassembled" % len(instructions))
    for line in instructions:
        text = line.split(";")[0]
        expect(not re.search(r"\b[xw]18\b", text), "x18 used: " + line.strip())


CHECKS = {
    "header": check_header,
    "install_name": check_install_name,
    "build_version": check_build_version,
    "exports": check_exports,
    "weak_import": check_weak_import,
    "no_initialisers": check_no_initialisers,
    "imports": check_imports,
    "table": check_table,
    "same_sources": check_same_sources,
    "no_x18": check_no_x18,
}

if __name__ == "__main__":
    image, check = sys.argv[1], sys.argv[2]
    if not os.path.exists(image):
        print("no image at " + image)
        sys.exit(1)
    CHECKS[check](image, *sys.argv[3:])
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print(check + " ok")
    sys.exit(1 if failures else 0)
