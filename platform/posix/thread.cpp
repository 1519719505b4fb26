// SPDX-License-Identifier: MIT
// Stand-in for: GetCurrentThreadId, GetCurrentProcessId.
#include <unistd.h>

#include "standin.h"

DWORD WINAPI GetCurrentThreadId(void) {
  return (DWORD)gettid();
}

DWORD WINAPI GetCurrentProcessId(void) {
  return (DWORD)getpid();
}
