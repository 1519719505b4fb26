// SPDX-License-Identifier: MIT
// Stand-in for: GetTickCount.
#include <time.h>

#include "standin.h"

// Milliseconds since boot, wrapping at 32 bits like the real count.
DWORD WINAPI GetTickCount(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (DWORD)((unsigned long long)now.tv_sec * 1000u +
                 (unsigned long long)now.tv_nsec / 1000000u);
}
