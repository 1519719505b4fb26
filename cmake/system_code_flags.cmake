# SPDX-License-Identifier: MIT
# One set of warnings for every build of the tree: the native tree, platform/macos/ for the
# Mach-O library, platform/windows/ for start.exe and the aarch64 build of the loaders. The
# system code (launcher/, debug/, hostlib/) is compiled with no exceptions and no RTTI as well.
set(TOVO_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(SYSTEM_CODE_FLAGS -fno-exceptions -fno-rtti ${TOVO_WARNINGS})
# Win32 code binds services through GetProcAddress and casts its FARPROC to the real type;
# GCC's -Wextra warns at every such cast, clang has no such warning in -Wextra.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND SYSTEM_CODE_FLAGS -Wno-cast-function-type)
endif()
