// SPDX-License-Identifier: MIT
// Stand-in for: GetLastError, SetLastError. One value a thread, as on Windows.
#include "standin.h"

static thread_local DWORD last_error;

DWORD WINAPI GetLastError(void) {
  return last_error;
}

void WINAPI SetLastError(DWORD error) {
  last_error = error;
}
