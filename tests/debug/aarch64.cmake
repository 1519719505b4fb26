# SPDX-License-Identifier: MIT
# The debug layers of this folder built for aarch64 (tests/aarch64), for preloading into the
# emulated process by the start suites of tests/pe_emulated. Each of their functions returns
# with x18 overwritten (layer_exit.c), as Linux code may leave it. And IsBadStringPtrW's rows,
# run under the emulator by tests/pe_emulated.
add_library(debug_fake_services MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_services.cpp
            ${CMAKE_CURRENT_LIST_DIR}/layer_exit.c)
set(layers debug_fake_services)
foreach(service header output strdup flags marked_strdup)
  add_library(debug_preload_${service} MODULE ${CMAKE_CURRENT_LIST_DIR}/preload_services.cpp
              ${CMAKE_CURRENT_LIST_DIR}/layer_exit.c)
  string(TOUPPER ${service} upper)
  target_compile_definitions(debug_preload_${service} PRIVATE PRELOAD_${upper})
  list(APPEND layers debug_preload_${service})
endforeach()
foreach(layer ${layers})
  target_compile_options(${layer} PRIVATE -finstrument-functions)
endforeach()

# IsBadStringPtrW's rows against the stand-in the emulated start.exe binds: under qemu, which
# refuses process_vm_readv, they run through the pipe probe.
add_executable(debug_bad_string_test ${CMAKE_CURRENT_LIST_DIR}/bad_string_test.cpp)
target_compile_options(debug_bad_string_test PRIVATE ${TOVO_WARNINGS})
target_compile_definitions(debug_bad_string_test PRIVATE EXPECT_PIPE_PROBE)
target_link_libraries(debug_bad_string_test PRIVATE standin_aarch64 gtest_main)
target_link_options(debug_bad_string_test PRIVATE -static-libstdc++ -static-libgcc)
