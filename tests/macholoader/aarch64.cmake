# SPDX-License-Identifier: MIT
# The Mach-O loader's own tests, built for aarch64 (tests/aarch64) with the emulated table
# tests' support (tests/hostlib/emulated): each runner takes the image's path.
foreach(name loader image_imports macos_values shared_memory_model memory_model)
  add_executable(macholoader_${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_link_libraries(macholoader_${name}_test PRIVATE hostlib_emulated_support)
endforeach()
