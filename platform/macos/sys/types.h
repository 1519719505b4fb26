// SPDX-License-Identifier: MIT
// Our declarations of macOS's basic system types (arm64, 64-bit inodes), for the Mach-O
// build of libarm64ecruk.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../abi_sizes.h"

typedef long ssize_t;
typedef int64_t off_t;
typedef uint16_t mode_t;
typedef int32_t pid_t;
typedef uint32_t uid_t;
typedef uint32_t gid_t;
typedef int32_t dev_t;
typedef uint64_t ino_t;
typedef uint16_t nlink_t;
typedef int64_t blkcnt_t;
typedef int32_t blksize_t;
typedef long time_t;

// What the loader's shims take and give; see abi_sizes.h.
_Static_assert(sizeof(uid_t) == MACOS_SIZEOF_UID_T, "uid_t");
_Static_assert(sizeof(gid_t) == MACOS_SIZEOF_GID_T, "gid_t");
_Static_assert(sizeof(mode_t) == MACOS_SIZEOF_MODE_T, "mode_t");
_Static_assert(sizeof(off_t) == MACOS_SIZEOF_OFF_T, "off_t");
_Static_assert(sizeof(pid_t) == MACOS_SIZEOF_PID_T, "pid_t");
