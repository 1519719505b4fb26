// SPDX-License-Identifier: MIT
// The sizes of macOS's system types (arm64) that the Mach-O build and the Mach-O loader's
// libSystem shims must agree on. Both sides check their own declarations against these at
// compile time, so a type changed on one side alone does not build. Plain numbers: this file
// is included from the macOS sysroot and from the loader's Linux build alike.
#pragma once

#define MACOS_SIZEOF_UID_T 4
#define MACOS_SIZEOF_GID_T 4
#define MACOS_SIZEOF_MODE_T 2
#define MACOS_SIZEOF_OFF_T 8
#define MACOS_SIZEOF_PID_T 4
#define MACOS_SIZEOF_RLIM_T 8
