# SPDX-License-Identifier: MIT
# The debug facility's sources, shared by the native build and the Windows deliverable.
set(DEBUG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fallback_strdup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fallback_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fallback_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fallback_header.cpp
)
