# SPDX-License-Identifier: MIT
# Asks cmake/part_checks.cmake for parts made of real tools, which are installed, a file that
# is there and a tool that is not: the part with the missing tool must be skipped (or, under
# TOVO_REQUIRE_ALL, stop the configure) naming that tool and its package, and only that one;
# a part that needs it is skipped for it; a part whose tools are all there is built.
cmake_minimum_required(VERSION 3.25)
include(${TOVO_SOURCE_DIR}/cmake/part_checks.cmake)
tovo_part(TEST_WHOLE "Whole part" "all there" TOOLS cmake cmake ${CMAKE_CURRENT_LIST_FILE} tovo-this-file)
tovo_part(TEST_BROKEN "Test part" "one tool missing"
  TOOLS cmake cmake ${CMAKE_CURRENT_LIST_FILE} tovo-this-file
        tovo-no-such-tool-14 tovo-no-such-package)
tovo_part(TEST_DEPENDENT "Dependent part" "needs the broken one" NEEDS TEST_WHOLE TEST_BROKEN
  TOOLS tovo-other-missing-tool tovo-other-package)
message(STATUS "parts: whole=${TEST_WHOLE} broken=${TEST_BROKEN} dependent=${TEST_DEPENDENT}")
