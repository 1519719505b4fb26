# SPDX-License-Identifier: MIT
# The stand-in's text tests (the conversions and the start-up's widening) built for aarch64
# (tests/aarch64), run under the emulator by this folder's CMakeLists.txt, once as they are
# and once over a tagged heap. launcher_aarch64 comes from tests/launch/aarch64.cmake.
add_executable(standin_text_test ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
               ${TOVO_SOURCE_ROOT}/tests/support/options_support.cpp)
target_compile_options(standin_text_test PRIVATE ${TOVO_WARNINGS})
target_compile_definitions(standin_text_test PRIVATE
  STRING_TABLE_TEXTS="${TOVO_SOURCE_ROOT}/tests/support/string_table")
target_link_libraries(standin_text_test PRIVATE launcher_aarch64 standin_aarch64 gtest_main)
target_link_options(standin_text_test PRIVATE -static-libstdc++ -static-libgcc)
