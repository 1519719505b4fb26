# SPDX-License-Identifier: MIT
# aarch64 Linux programs as this machine runs them: under qemu-aarch64 (user mode), which finds
# the cross C library's loader and libraries below Debian's cross root. Read by the aarch64
# toolchain file and by the tree that runs what it builds.
set(TOVO_AARCH64_ROOT /usr/aarch64-linux-gnu)
find_program(TOVO_TOOL_qemu_aarch64 qemu-aarch64)
set(TOVO_AARCH64_EMULATOR ${TOVO_TOOL_qemu_aarch64} -L ${TOVO_AARCH64_ROOT})
