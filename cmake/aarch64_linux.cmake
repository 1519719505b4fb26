# SPDX-License-Identifier: MIT
# aarch64 Linux programs as this machine runs them: under qemu-aarch64 (user mode), with the
# cross C library's dynamic loader as the program qemu runs and the program to run as its
# argument. qemu then needs no sysroot (-L), which would remap every absolute path the program
# opens: the emulated programs see this machine's file system as the native ones do. The
# loader finds the cross libraries below Debian's cross root alone, not in this machine's
# cache. Read by the aarch64 toolchain file and by the tree that runs what it builds.
set(TOVO_AARCH64_ROOT /usr/aarch64-linux-gnu)
set(TOVO_AARCH64_LIBRARIES ${TOVO_AARCH64_ROOT}/lib)
set(TOVO_AARCH64_LOADER ${TOVO_AARCH64_LIBRARIES}/ld-linux-aarch64.so.1)
find_program(TOVO_TOOL_qemu_aarch64 qemu-aarch64)
set(TOVO_AARCH64_EMULATOR ${TOVO_TOOL_qemu_aarch64} ${TOVO_AARCH64_LOADER} --inhibit-cache
    --library-path ${TOVO_AARCH64_LIBRARIES})
# The same with every CPU feature qemu models, memory tagging among them, for the runs over a
# tagged heap (GLIBC_TUNABLES=glibc.mem.tagging=3 in the test's environment).
set(TOVO_AARCH64_TAGGED_EMULATOR ${TOVO_TOOL_qemu_aarch64} -cpu max ${TOVO_AARCH64_LOADER}
    --inhibit-cache --library-path ${TOVO_AARCH64_LIBRARIES})
