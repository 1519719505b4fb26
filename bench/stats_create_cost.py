#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a create of the statistics region costs on Linux: the time of GetSHMStatsVMA (entry 4)
in create mode, and how much of /dev/shm the object holds while it exists, for each size.
Each create runs in a fresh process, as the caller's first create does; the object is then
deleted (entry 5).

usage: stats_create_cost.py LIBRARY [SIZE...]   (sizes in bytes, hex with 0x; by default
                                                 1 MiB, 1 GiB and 0xFFFFFFFF)
"""
import ctypes
import os
import struct
import subprocess
import sys
import time

DEFAULT_SIZES = [0x100000, 0x40000000, 0xFFFFFFFF]


def shm_used():
    info = os.statvfs("/dev/shm")
    return (info.f_blocks - info.f_bfree) * info.f_frsize


def one_create(library, size):
    """In this process: create, measure, delete. Prints seconds and bytes added to /dev/shm."""
    table = (ctypes.c_void_p * 12).in_dll(ctypes.CDLL(library), "__tovo_unix_call_funcs")
    handler = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)
    create, delete = handler(table[4]), handler(table[5])
    # RukGetSHMStatsVMAParams: Address, Size, ReservationSize, Hint.
    record = ctypes.create_string_buffer(struct.pack("<QIIQ", 0, size, size, 0), 24)
    before = shm_used()
    start = time.perf_counter()
    status = create(ctypes.addressof(record))
    elapsed = time.perf_counter() - start
    held = shm_used() - before
    delete(None)
    if status != 0:
        sys.exit(f"create of {size:#x} bytes failed: status {status:#x}")
    print(f"{elapsed:.6f} {held}")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--one":
        one_create(sys.argv[2], int(sys.argv[3], 0))
        return
    library = sys.argv[1]
    sizes = [int(s, 0) for s in sys.argv[2:]] or DEFAULT_SIZES
    print("| `Size` | time of the create | `/dev/shm` in use while the object exists |")
    print("|---|---|---|")
    for size in sizes:
        out = subprocess.run([sys.executable, __file__, "--one", library, hex(size)],
                             check=True, capture_output=True, text=True).stdout.split()
        seconds, held = float(out[0]), int(out[1])
        shown = f"{held / 2**30:.2f} GiB" if held >= 2**30 else f"{held / 2**20:.2f} MiB"
        print(f"| {size:#x} | {seconds * 1000:.2f} ms | {shown} |")


if __name__ == "__main__":
    main()
