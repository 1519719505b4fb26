# SPDX-License-Identifier: MIT
# The table tests built for aarch64 Linux against the Mach-O image (tests/aarch64): each test
# source of tests/hostlib is one runner, run through the Mach-O loader under the emulator by
# tests/hostlib/CMakeLists.txt, with the image's path as its argument.
include(${CMAKE_CURRENT_LIST_DIR}/../table_tests.cmake)

# The emulated side of host_table.h, and a main that takes the image's path. The Mach-O
# loader's own tests (tests/macholoader) use it too.
add_library(hostlib_emulated_support STATIC ${CMAKE_CURRENT_LIST_DIR}/host_table_emulated.cpp
            ${CMAKE_CURRENT_LIST_DIR}/emulated_main.cpp)
target_include_directories(hostlib_emulated_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(hostlib_emulated_support PUBLIC macholoader gtest)
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator_command)
target_compile_definitions(hostlib_emulated_support PRIVATE TOVO_EMULATOR="${emulator_command}"
                           AARCH64_PROGRAMS="${CMAKE_BINARY_DIR}")

foreach(name ${HOSTLIB_TABLE_TESTS})
  add_executable(hostlib_emulated_${name}_test ${CMAKE_CURRENT_LIST_DIR}/../${name}_test.cpp)
  target_link_libraries(hostlib_emulated_${name}_test PRIVATE hostlib_emulated_support)
endforeach()
# The statistics test child, with the image's fstat faulted through the loader.
add_executable(hostlib_emulated_stats_fault_child
               ${CMAKE_CURRENT_LIST_DIR}/../stats_fault_child.cpp
               ${CMAKE_CURRENT_LIST_DIR}/stats_fault_child_emulated.cpp)
target_include_directories(hostlib_emulated_stats_fault_child PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(hostlib_emulated_stats_fault_child PRIVATE macholoader)
add_dependencies(hostlib_emulated_stats_region_test hostlib_emulated_stats_fault_child)
