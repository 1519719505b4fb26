# SPDX-License-Identifier: MIT
# The Mach-O libarm64ecruk for macOS on arm64, built from the same hostlib/ sources as the
# native library: platform/macos/ configured on its own with the macOS toolchain.
# The image lands in ${CMAKE_BINARY_DIR}/macos/libarm64ecruk.so (tests/macho_image checks it).
include(ExternalProject)
ExternalProject_Add(macho_hostlib
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/platform/macos
  BINARY_DIR ${CMAKE_BINARY_DIR}/macos
  PREFIX ${CMAKE_BINARY_DIR}/macos-project
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-macos-arm64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/macos/libarm64ecruk.so)
