# SPDX-License-Identifier: MIT
# Runs start.exe here: tools/peload, an aarch64 Linux loader with the POSIX stand-in built for
# aarch64, is cross-built inside this build (always with clang, whatever compiles the rest) and
# run under qemu-aarch64. <build>/pe/start-emulated runs the image with its arguments; the
# start suites of tests/pe_emulated run against it (ctest label "emulated").
include(ExternalProject)

# cmake/parts.cmake found it.
set(QEMU_AARCH64 ${TOVO_TOOL_qemu_aarch64})
set(AARCH64_LINUX_ROOT /usr/aarch64-linux-gnu)

set(PELOAD_BINARY_DIR ${CMAKE_BINARY_DIR}/peload)
set(PELOAD ${PELOAD_BINARY_DIR}/peload)
set(PELOAD_LAYERS debug_fake_services debug_preload_header debug_preload_output
    debug_preload_strdup debug_preload_flags)
set(PELOAD_LAYER_FILES)
foreach(layer IN LISTS PELOAD_LAYERS)
  list(APPEND PELOAD_LAYER_FILES ${PELOAD_BINARY_DIR}/lib${layer}.so)
endforeach()

ExternalProject_Add(peload_aarch64
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/peload
  BINARY_DIR ${PELOAD_BINARY_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/peload-project
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/toolchain-aarch64-linux.cmake
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
  # The stand-in's sources live outside the external project's view of its inputs.
  BUILD_ALWAYS TRUE
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${PELOAD} ${PELOAD_BINARY_DIR}/peload_format_test ${PELOAD_LAYER_FILES})

# The wrapper anyone can run: start-emulated beside start.exe. Linked statically, and built
# without this build's flags: a sanitizer's run time can't be linked statically.
set(START_EMULATED ${PE_BINARY_DIR}/start-emulated)
set(START_EMULATED_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../tools/peload/start_emulated.c)
add_custom_command(OUTPUT ${START_EMULATED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PE_BINARY_DIR}
  COMMAND ${CMAKE_C_COMPILER} -O2 -static -o ${START_EMULATED}
          "-DQEMU_AARCH64=\"${QEMU_AARCH64}\"" "-DAARCH64_LINUX_ROOT=\"${AARCH64_LINUX_ROOT}\""
          "-DPELOAD=\"${PELOAD}\"" "-DSTART_EXE=\"${PE_BINARY_DIR}/start.exe\""
          ${START_EMULATED_SOURCE}
  DEPENDS ${START_EMULATED_SOURCE} VERBATIM)

add_custom_target(start_emulated ALL DEPENDS ${START_EMULATED} start_pe peload_aarch64)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tests/pe_emulated ${CMAKE_BINARY_DIR}/tests/pe_emulated)
