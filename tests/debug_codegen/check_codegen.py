#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the disassembly of a function and checks that a disabled debug message costs only the
flag test: no call, and no tail jump out of the function, until the first conditional branch;
the message's calls (dbg_wstr, dbg_message) all sit behind that branch.

usage: check_codegen.py OBJDUMP OBJECT FUNCTION expect-pass|expect-fail
"""
import re
import subprocess
import sys

# x86-64, AT&T syntax as llvm-objdump prints it.
INSN = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
RELOC = re.compile(r"^\s*([0-9a-f]+):\s+R_X86_64_\S+\s+(\S+)")


def instructions(objdump, obj, function):
    text = subprocess.run(
        [objdump, "-d", "-r", "--no-show-raw-insn", "--x86-asm-syntax=att",
         f"--disassemble-symbols={function}", obj],
        check=True, capture_output=True, text=True).stdout
    insns = []
    for line in text.splitlines():
        reloc = RELOC.match(line)
        if reloc:
            # objdump may list relocations of other symbols here too: keep those that fall
            # inside an instruction of this function.
            if insns and int(reloc.group(1), 16) > insns[-1]["address"]:
                insns[-1]["relocs"].append(reloc.group(2))
            continue
        m = INSN.match(line)
        if m:
            insns.append({"address": int(m.group(1), 16), "mnemonic": m.group(2),
                          "operands": m.group(3), "relocs": []})
    if not insns:
        sys.exit(f"{function}: not found in {obj}")
    return insns


def leaves_function(insn):
    """A call, or a jump to another symbol (a tail call)."""
    mnemonic = insn["mnemonic"]
    if mnemonic.startswith("call"):
        return True
    return mnemonic.startswith("jmp") and bool(insn["relocs"])


def is_conditional_branch(insn):
    mnemonic = insn["mnemonic"]
    return mnemonic.startswith("j") and not mnemonic.startswith("jmp")


def problems(insns):
    found = []
    branch = next((i for i, insn in enumerate(insns) if is_conditional_branch(insn)), None)
    if branch is None:
        return ["no conditional branch at all"]
    head = insns[:branch]
    for insn in head:
        if leaves_function(insn):
            found.append(f"call before the flag test: {insn['mnemonic']} {insn['operands']} "
                         f"{' '.join(insn['relocs'])}")
    if not any("probe_channel" in r for insn in head for r in insn["relocs"]):
        found.append("the flags byte of the channel is not read before the branch")
    # The flag test itself, plus at most the address load through the GOT (position-independent
    # code) and a stack alignment push that the compiler hoists out of the message path.
    if len(head) > 3:
        found.append(f"{len(head)} instructions before the branch, expected at most a stack "
                     "push, the channel's address and the byte test")
    tail = insns[branch + 1:]
    for callee in ("dbg_wstr", "dbg_message"):
        if not any(leaves_function(insn) and any(callee in r for r in insn["relocs"])
                   for insn in tail):
            found.append(f"no call of {callee} behind the branch")
    return found


def main():
    objdump, obj, function, expectation = sys.argv[1:5]
    insns = instructions(objdump, obj, function)
    for insn in insns:
        print(f"  {insn['mnemonic']:8} {insn['operands']} {' '.join(insn['relocs'])}")
    found = problems(insns)
    for p in found:
        print(f"{function}: {p}")
    if expectation == "expect-pass" and found:
        sys.exit(1)
    if expectation == "expect-fail" and not found:
        sys.exit(f"{function}: the check found nothing wrong in a function that renders first")
    print(f"{function}: {'as required' if not found else 'rejected, as it must be'}")


main()
