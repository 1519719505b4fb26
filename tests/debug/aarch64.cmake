# SPDX-License-Identifier: MIT
# The debug layers of this folder built for aarch64 (tests/aarch64), for preloading into the
# emulated process by the start suites of tests/pe_emulated. Each of their functions returns
# with x18 overwritten (layer_exit.c), as Linux code may leave it.
add_library(debug_fake_services MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_services.cpp
            ${CMAKE_CURRENT_LIST_DIR}/layer_exit.c)
set(layers debug_fake_services)
foreach(service header output strdup flags)
  add_library(debug_preload_${service} MODULE ${CMAKE_CURRENT_LIST_DIR}/preload_services.cpp
              ${CMAKE_CURRENT_LIST_DIR}/layer_exit.c)
  string(TOUPPER ${service} upper)
  target_compile_definitions(debug_preload_${service} PRIVATE PRELOAD_${upper})
  list(APPEND layers debug_preload_${service})
endforeach()
foreach(layer ${layers})
  target_compile_options(${layer} PRIVATE -finstrument-functions)
endforeach()
