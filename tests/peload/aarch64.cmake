# SPDX-License-Identifier: MIT
# The PE loader's own tests, built for aarch64 (tests/aarch64) and run under the emulator by
# this folder's CMakeLists.txt.

# The formatting adapters alone, called with arguments laid out as the image lays them out.
add_executable(peload_format_test ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
               ${TOVO_SOURCE_ROOT}/tools/peload/format.cpp)
target_compile_options(peload_format_test PRIVATE ${TOVO_WARNINGS})
target_include_directories(peload_format_test PRIVATE ${TOVO_SOURCE_ROOT}/tools/peload)
target_link_libraries(peload_format_test PRIVATE standin_aarch64 gtest_main)
target_link_options(peload_format_test PRIVATE -static-libstdc++ -static-libgcc)
