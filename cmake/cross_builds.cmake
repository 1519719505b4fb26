# SPDX-License-Identifier: MIT
# The cross builds, each a CMake project of its own built inside this build: start.exe for
# Windows on Arm64, the Mach-O library for macOS on arm64, and the aarch64 Linux loaders that
# execute both here with the test programs they run. Each is configured with a toolchain file
# of cmake/ that names clang-14 and lld-14, whatever compiler builds this tree.
include(ExternalProject)

# tovo_cross_build(<name> SOURCE_DIR <dir> BINARY_DIR <dir> TOOLCHAIN <windows-arm64|...>
#                  BUILD_TYPE <type> [DEPENDS <target>...] [BYPRODUCTS <file>...] [ARGS <-D...>])
# The project's sources lie outside ExternalProject's view of its inputs, so its own build
# always decides what is out of date. Warnings are errors there when they are here.
function(tovo_cross_build name)
  cmake_parse_arguments(PARSE_ARGV 1 cross "" "SOURCE_DIR;BINARY_DIR;TOOLCHAIN;BUILD_TYPE"
                        "DEPENDS;BYPRODUCTS;ARGS")
  set(depends "")
  if(cross_DEPENDS)
    set(depends DEPENDS ${cross_DEPENDS})
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${cross_SOURCE_DIR}
    BINARY_DIR ${cross_BINARY_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/${name}-project
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${cross_TOOLCHAIN}.cmake
      -DCMAKE_BUILD_TYPE=${cross_BUILD_TYPE}
      -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
      ${cross_ARGS}
    ${depends}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${cross_BYPRODUCTS})
endfunction()

# start.exe, from platform/windows/ (which compiles the same launcher/ and debug/ source lists),
# at <build>/pe/start.exe. The builtin marker is written by a tool built here for the host.
if(TOVO_START_EXE)
  add_executable(builtin_marker ${PROJECT_SOURCE_DIR}/platform/windows/builtin_marker.cpp)
  set(PE_BINARY_DIR ${CMAKE_BINARY_DIR}/pe)
  tovo_cross_build(start_pe
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/platform/windows BINARY_DIR ${PE_BINARY_DIR}
    TOOLCHAIN windows-arm64 BUILD_TYPE Release
    ARGS -DPE_MARKER_TOOL=$<TARGET_FILE:builtin_marker>
    DEPENDS builtin_marker
    BYPRODUCTS ${PE_BINARY_DIR}/start.exe)
endif()

# The Mach-O libarm64ecruk, from the same hostlib/ sources as the native library
# (platform/macos/), at <build>/macos/libarm64ecruk.so.
if(TOVO_MACHO_LIBRARY)
  set(MACHO_IMAGE ${CMAKE_BINARY_DIR}/macos/libarm64ecruk.so)
  tovo_cross_build(macho_hostlib
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/platform/macos BINARY_DIR ${CMAKE_BINARY_DIR}/macos
    TOOLCHAIN macos-arm64 BUILD_TYPE Release
    BYPRODUCTS ${MACHO_IMAGE})
endif()

# The aarch64 Linux loaders of tools/ with the test programs of tests/ that run under them
# (tests/aarch64 holds the project), all in <build>/aarch64, run under the emulator of
# cmake/aarch64_linux.cmake. <build>/pe/start-emulated runs start.exe with its arguments.
if(TOVO_EMULATED)
  include(${CMAKE_CURRENT_LIST_DIR}/aarch64_linux.cmake)
  set(AARCH64_DIR ${CMAKE_BINARY_DIR}/aarch64)
  set(PELOAD ${AARCH64_DIR}/peload)
  tovo_cross_build(aarch64_programs
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/aarch64 BINARY_DIR ${AARCH64_DIR}
    TOOLCHAIN aarch64-linux BUILD_TYPE RelWithDebInfo
    ARGS -DTOVO_GTEST_SOURCE_DIR=${TOVO_GTEST_SOURCE_DIR}
    BYPRODUCTS ${PELOAD} ${AARCH64_DIR}/macholoader)

  # Linked statically, and built without this build's flags: a sanitizer's run time can't be
  # linked statically.
  set(START_EMULATED ${PE_BINARY_DIR}/start-emulated)
  set(START_EMULATED_SOURCE ${PROJECT_SOURCE_DIR}/tools/peload/start_emulated.c)
  add_custom_command(OUTPUT ${START_EMULATED}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PE_BINARY_DIR}
    COMMAND ${CMAKE_C_COMPILER} -O2 -static -o ${START_EMULATED}
            "-DQEMU_AARCH64=\"${TOVO_TOOL_qemu_aarch64}\""
            "-DAARCH64_LINUX_LOADER=\"${TOVO_AARCH64_LOADER}\""
            "-DAARCH64_LINUX_LIBRARIES=\"${TOVO_AARCH64_LIBRARIES}\""
            "-DPELOAD=\"${PELOAD}\"" "-DSTART_EXE=\"${PE_BINARY_DIR}/start.exe\""
            ${START_EMULATED_SOURCE}
    DEPENDS ${START_EMULATED_SOURCE} VERBATIM)
  add_custom_target(start_emulated ALL DEPENDS ${START_EMULATED} start_pe aarch64_programs)
endif()
