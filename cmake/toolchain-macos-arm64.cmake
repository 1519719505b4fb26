# SPDX-License-Identifier: MIT
# Cross build for macOS 26.4 on arm64 (the Mach-O libarm64ecruk): clang-14 for the target,
# ld64.lld-14 to link, and platform/macos as the whole sysroot: our own headers with macOS's
# values and a libSystem.tbd, nothing of the host's C library.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_SYSTEM_VERSION 26.4)

# The environment's compile and link flags are the host's.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-host-flags.cmake)

set(TOVO_MACOS_TARGET arm64-apple-macos26.4)
get_filename_component(TOVO_MACOS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../platform/macos ABSOLUTE)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${TOVO_MACOS_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${TOVO_MACOS_TARGET})
# The target triple carries architecture and deployment target; no SDK is looked for.
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE STRING "" FORCE)

# clang's own stddef.h and stdint.h come after our headers.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE TOVO_CLANG_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(TOVO_MACOS_INCLUDE_FLAGS
    "-nostdinc -nostdinc++ -isystem ${TOVO_MACOS_SYSROOT} -isystem ${TOVO_CLANG_RESOURCE_DIR}/include")
set(CMAKE_C_FLAGS_INIT "${TOVO_MACOS_INCLUDE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TOVO_MACOS_INCLUDE_FLAGS}")

# -mlinker-version makes the driver pass -platform_version (minos and sdk 26.4), which
# ld64.lld requires. Nothing is linked implicitly: libSystem.tbd is named by the target.
set(TOVO_MACOS_LINK_FLAGS
    "--ld-path=/usr/bin/ld64.lld-14 -mlinker-version=711 -nostdlib -Wno-unused-command-line-argument")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TOVO_MACOS_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${TOVO_MACOS_LINK_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TOVO_MACOS_LINK_FLAGS}")

# Nothing can be run or fully linked for the target here.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH ${TOVO_MACOS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
