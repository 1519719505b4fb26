# SPDX-License-Identifier: MIT
# What each part of the tree needs (the functions are in cmake/part_checks.cmake). The native
# start always needs llvm-rc, which compiles the string table it embeds. The two cross-built
# images need clang-14 and lld-14, whatever compiler builds the native tree; the tests need
# GoogleTest and Python; the emulated runs need qemu-user and Debian's arm64 cross C and C++
# libraries as well. Each part is looked for now, so that a missing tool is named with its
# Debian package here rather than deep inside a cross build's own configure step.
include(${CMAKE_CURRENT_LIST_DIR}/part_checks.cmake)

option(TOVO_WITH_CROSS "Build the two cross-built images, start.exe and the Mach-O library" ON)
option(TOVO_WITH_EMULATED "Run the images under qemu-aarch64 in the tests" ON)

tovo_part(TOVO_STRING_TABLE "llvm-rc" "compiles the string table of every build of start"
  REQUIRED TOOLS llvm-rc-14 llvm-14)

tovo_part(TOVO_START_EXE "start.exe" "the Windows on Arm64 image, cross-built with clang and lld"
  NEEDS TOVO_WITH_CROSS
  TOOLS clang-14 clang-14 clang++-14 clang-14 lld-link-14 lld-14 llvm-dlltool-14 llvm-14)

tovo_part(TOVO_MACHO_LIBRARY "Mach-O libarm64ecruk"
  "the macOS arm64 library, cross-built with clang and lld"
  NEEDS TOVO_WITH_CROSS
  TOOLS clang-14 clang-14 clang++-14 clang-14 ld64.lld-14 lld-14)

if(BUILD_TESTING)
  find_package(GTest QUIET)
  find_package(Python3 QUIET COMPONENTS Interpreter)
endif()
tovo_part(TOVO_GTEST_SUITES "GoogleTest suites" "unit and end-to-end tests of the native build"
  NEEDS BUILD_TESTING
  TOOLS PACKAGE:GTest libgtest-dev)

tovo_part(TOVO_CHECKS "checks in Python"
  "the man page, the disabled-message code and the images, read with LLVM's tools"
  NEEDS BUILD_TESTING
  TOOLS PACKAGE:Python3 python3 llvm-readobj-14 llvm-14 llvm-objdump-14 llvm-14
        llvm-nm-14 llvm-14)

# The loaders that execute the images here are aarch64 Linux programs, cross-built with the
# same clang against Debian's cross C and C++ libraries, where clang itself finds them (their
# paths hold GCC's version), and run under qemu-aarch64. GoogleTest is built for aarch64 from
# the sources Debian's googletest package installs.
set(TOVO_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")
set(TOVO_CROSS_LIBRARIES "")
# Where clang finds nothing, the file is named where Debian's packages put it.
foreach(file /usr/aarch64-linux-gnu/lib/libc.so.6 /usr/aarch64-linux-gnu/lib/Scrt1.o
             /usr/lib/gcc-cross/aarch64-linux-gnu/*/crtbeginS.o
             /usr/lib/gcc-cross/aarch64-linux-gnu/*/libstdc++.so)
  get_filename_component(name ${file} NAME)
  set(path "")
  if(TOVO_TOOL_clang_14)
    execute_process(COMMAND ${TOVO_TOOL_clang_14} --target=aarch64-linux-gnu -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT IS_ABSOLUTE "${path}")
    set(path ${file})
  endif()
  list(APPEND TOVO_CROSS_LIBRARIES ${path})
endforeach()
list(GET TOVO_CROSS_LIBRARIES 0 cross_libc)
list(GET TOVO_CROSS_LIBRARIES 1 cross_start_file)
list(GET TOVO_CROSS_LIBRARIES 2 cross_gcc_file)
list(GET TOVO_CROSS_LIBRARIES 3 cross_cxx_library)
tovo_part(TOVO_EMULATED "emulated runs"
  "start.exe and the Mach-O library executed by aarch64 loaders under qemu-aarch64, with the \
start suites and the table tests"
  NEEDS TOVO_WITH_EMULATED TOVO_START_EXE TOVO_MACHO_LIBRARY TOVO_GTEST_SUITES TOVO_CHECKS
  TOOLS qemu-aarch64 qemu-user ld.lld-14 lld-14 llvm-ar-14 llvm-14 llvm-ranlib-14 llvm-14
        ${cross_libc} libc6-arm64-cross ${cross_start_file} libc6-dev-arm64-cross
        ${cross_gcc_file} libgcc-12-dev-arm64-cross
        ${cross_cxx_library} libstdc++-12-dev-arm64-cross
        ${TOVO_GTEST_SOURCE_DIR}/CMakeLists.txt googletest)
