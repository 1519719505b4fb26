# SPDX-License-Identifier: MIT
# What the native libarm64ecruk needs from platform/linux: the JIT write-protection stand-in.
set(HOSTLIB_LINUX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/jit_write_protect.cpp)
set(HOSTLIB_LINUX_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR})
