# SPDX-License-Identifier: MIT
# Cross build for Windows on 64-bit Arm with the installed LLVM 14: clang compiles for the
# MSVC ABI, lld-link links, llvm-rc compiles the string table, llvm-dlltool makes the import
# libraries. Nothing of a Windows SDK or run-time library is used.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

# The environment's compile and link flags are the host's.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-host-flags.cmake)

set(PE_TARGET aarch64-pc-windows-msvc)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${PE_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${PE_TARGET})
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_LINKER lld-link-14)

# There is no run-time library to link test programs against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(PE_LLD_LINK lld-link-14 REQUIRED)
find_program(PE_DLLTOOL llvm-dlltool-14 REQUIRED)
find_program(PE_RC llvm-rc-14 REQUIRED)
