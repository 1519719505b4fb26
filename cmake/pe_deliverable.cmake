# SPDX-License-Identifier: MIT
# Builds start.exe, the Windows on Arm64 deliverable, as a cross build of platform/windows/
# (which compiles the same launcher/ and debug/ source lists) inside this build, at
# <build>/pe/start.exe. The builtin marker is written by a tool built here for the host.
include(ExternalProject)

add_executable(builtin_marker ${CMAKE_CURRENT_LIST_DIR}/../platform/windows/builtin_marker.cpp)

set(PE_BINARY_DIR ${CMAKE_BINARY_DIR}/pe)
ExternalProject_Add(start_pe
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../platform/windows
  BINARY_DIR ${PE_BINARY_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/pe-project
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/toolchain-windows-arm64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    -DPE_MARKER_TOOL=$<TARGET_FILE:builtin_marker>
  DEPENDS builtin_marker
  # The sources live outside the external project's view of its inputs: always let its own
  # build decide what is out of date.
  BUILD_ALWAYS TRUE
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${PE_BINARY_DIR}/start.exe)
