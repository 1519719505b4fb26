# SPDX-License-Identifier: MIT
# The quoting's and the splitter's tests built for aarch64 (tests/aarch64), run under the
# emulator by this folder's CMakeLists.txt, once as they are and once over a tagged heap.
include(${TOVO_SOURCE_ROOT}/launcher/sources.cmake)
include(${TOVO_SOURCE_ROOT}/debug/sources.cmake)
add_library(launcher_aarch64 STATIC ${LAUNCHER_SOURCES} ${DEBUG_SOURCES})
target_compile_options(launcher_aarch64 PRIVATE ${TOVO_WARNINGS})

add_executable(launch_quoting_test ${CMAKE_CURRENT_LIST_DIR}/quoting_test.cpp
               ${TOVO_SOURCE_ROOT}/tests/support/windows_command_line.cpp)
add_executable(launch_quoting_bounds_test ${CMAKE_CURRENT_LIST_DIR}/quoting_bounds_test.cpp)
foreach(test launch_quoting_test launch_quoting_bounds_test)
  target_compile_options(${test} PRIVATE ${TOVO_WARNINGS})
  target_link_libraries(${test} PRIVATE launcher_aarch64 standin_aarch64 gtest_main)
  target_link_options(${test} PRIVATE -static-libstdc++ -static-libgcc)
endforeach()
