# SPDX-License-Identifier: MIT
# Sources of libarm64ecruk, shared by the native and the Mach-O build.
set(HOSTLIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/simple_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stats_region.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tso_probe.cpp)
# The table and its handlers: only in the shared library, never in the test seam.
set(HOSTLIB_TABLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/call_table.cpp)
# Compile options of the library in both builds: system code with nothing exported by default.
set(HOSTLIB_FLAGS ${SYSTEM_CODE_FLAGS} -fvisibility=hidden -fvisibility-inlines-hidden
    -fno-asynchronous-unwind-tables)
