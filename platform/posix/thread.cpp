// Stand-in for: GetLastError, SetLastError, GetCurrentThreadId, GetCurrentProcessId,
// GetTickCount.
#include <time.h>
#include <unistd.h>

#include "standin.h"

static thread_local DWORD last_error;

DWORD WINAPI GetLastError(void) {
  return last_error;
}

void WINAPI SetLastError(DWORD error) {
  last_error = error;
}

DWORD WINAPI GetCurrentThreadId(void) {
  return (DWORD)gettid();
}

DWORD WINAPI GetCurrentProcessId(void) {
  return (DWORD)getpid();
}

// Milliseconds since boot, wrapping at 32 bits like the real count.
DWORD WINAPI GetTickCount(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (DWORD)((unsigned long long)now.tv_sec * 1000u +
                 (unsigned long long)now.tv_nsec / 1000000u);
}
