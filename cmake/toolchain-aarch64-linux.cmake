# SPDX-License-Identifier: MIT
# Cross build for aarch64 Linux with the installed LLVM 14, against Debian's cross C library
# (libc6-dev-arm64-cross and friends). The test loaders that run the deliverables are built
# with it; qemu-aarch64 runs them here (cmake/aarch64_linux.cmake). No --sysroot: the cross
# packages' linker scripts hold absolute paths that clang finds on its own target search path.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

# The environment's compile and link flags are the host's.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-host-flags.cmake)

set(AARCH64_LINUX_TARGET aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET ${AARCH64_LINUX_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${AARCH64_LINUX_TARGET})
set(CMAKE_ASM_COMPILER_TARGET ${AARCH64_LINUX_TARGET})
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld-14)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld-14)

include(${CMAKE_CURRENT_LIST_DIR}/aarch64_linux.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVO_AARCH64_EMULATOR})
