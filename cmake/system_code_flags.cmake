# SPDX-License-Identifier: MIT
# Compile options of the system code (launcher/, debug/, hostlib/), for every build that
# compiles it: the native tree, platform/macos/ for the Mach-O library and platform/windows/
# for start.exe. No exceptions, no RTTI, one set of warnings.
set(SYSTEM_CODE_FLAGS -fno-exceptions -fno-rtti -Wall -Wextra -Wno-unused-parameter)
# Win32 code binds services through GetProcAddress and casts its FARPROC to the real type;
# GCC's -Wextra warns at every such cast, clang has no such warning in -Wextra.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND SYSTEM_CODE_FLAGS -Wno-cast-function-type)
endif()
