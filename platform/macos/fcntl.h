// SPDX-License-Identifier: MIT
// macOS's open flags.
#pragma once

#include <sys/types.h>

// Zero, so no bit test can detect it; compare the access mode instead.
#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
#define O_NONBLOCK 0x0004
#define O_APPEND 0x0008
#define O_CREAT 0x0200
#define O_TRUNC 0x0400
// Refuses an existing name only when combined with O_CREAT.
#define O_EXCL 0x0800
#define O_NOFOLLOW 0x0100
#define O_CLOEXEC 0x01000000
