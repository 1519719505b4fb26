# SPDX-License-Identifier: MIT
# The Mach-O libarm64ecruk executed here: tools/macholoader and the emulated table tests are
# cross-built for aarch64 Linux with clang (whatever compiler the native build uses), and
# ctest runs each test runner under qemu-aarch64 against ${CMAKE_BINARY_DIR}/macos's image.
include(ExternalProject)
set(MACHO_EMULATED_DIR ${CMAKE_BINARY_DIR}/macho-emulated)
ExternalProject_Add(macho_emulated
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/macholoader
  BINARY_DIR ${MACHO_EMULATED_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/macho-emulated-project
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-aarch64-linux.cmake
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    -DTOVO_TESTS_DIR=${CMAKE_SOURCE_DIR}/tests
    -DTOVO_GTEST_SOURCE_DIR=${TOVO_GTEST_SOURCE_DIR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${MACHO_EMULATED_DIR} -j 4
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

include(${CMAKE_SOURCE_DIR}/tests/hostlib/table_tests.cmake)
include(${CMAKE_SOURCE_DIR}/tests/hostlib/emulated/tests.cmake)
set(MACHO_EMULATED_IMAGE ${CMAKE_BINARY_DIR}/macos/libarm64ecruk.so)
set(MACHO_EMULATED_QEMU qemu-aarch64 -L /usr/aarch64-linux-gnu)
foreach(name ${HOSTLIB_TABLE_TESTS} ${HOSTLIB_EMULATED_ONLY_TESTS})
  add_test(NAME hostlib_emulated.${name}
    COMMAND ${MACHO_EMULATED_QEMU} ${MACHO_EMULATED_DIR}/tests/hostlib_emulated_${name}_test
            ${MACHO_EMULATED_IMAGE})
  set_tests_properties(hostlib_emulated.${name} PROPERTIES LABELS emulated)
endforeach()
# The loader by hand: loads the image and reports its fixups.
add_test(NAME hostlib_emulated.loader_tool
  COMMAND ${MACHO_EMULATED_QEMU} ${MACHO_EMULATED_DIR}/macholoader ${MACHO_EMULATED_IMAGE})
set_tests_properties(hostlib_emulated.loader_tool PROPERTIES LABELS emulated
  PASS_REGULAR_EXPRESSION "1 weak left null.*\n___tovo_unix_call_funcs at image offset"
  # The pass expression alone would let a loader that prints the lines and then dies pass.
  FAIL_REGULAR_EXPRESSION "uncaught target signal|[Aa]bort|macholoader: ")
# The shims do not preserve x18 across the Linux C library; this check is why they need not.
add_test(NAME macho_image.no_x18
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/macho_image/check_macho_image.py
          ${MACHO_EMULATED_IMAGE} no_x18)
