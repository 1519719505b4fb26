// SPDX-License-Identifier: MIT
// The image's own allocations, one of which may be refused, for the tests that walk every
// allocation of a launch: with FAILING_ALLOCATION=N the Nth call the image makes to HeapAlloc,
// HeapReAlloc, malloc, _strdup or _wcsdup fails as it would with the heap exhausted (null, the
// old block of a HeapReAlloc left as it was), and FAILING_ALLOCATION_MARK, when set, names a
// file created then, so that a test walking N upwards knows when a run went by without one.
// The variables are those tests/support/failing_allocator.c reads for a native start. What the
// stand-in allocates for itself (listings, spawning) is not counted: it is not start's code.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "peload.h"

extern "C" {
char* _strdup(const char* text);
WCHAR* _wcsdup(const WCHAR* text);
}

static long allocations_before_refusal = -1;  // -1: none is refused
static const char* refusal_mark;

void read_allocation_refusal(void) {
  const char* at = getenv("FAILING_ALLOCATION");
  if (at && *at) allocations_before_refusal = atol(at) - 1;
  refusal_mark = getenv("FAILING_ALLOCATION_MARK");
}

// Whether this allocation is the one refused; once refused, none is again.
static bool refused(void) {
  if (allocations_before_refusal < 0) return false;
  if (allocations_before_refusal-- > 0) return false;
  if (refusal_mark) {
    int fd = open(refusal_mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  return true;
}

extern "C" {
LPVOID peload_HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  return refused() ? nullptr : HeapAlloc(heap, flags, bytes);
}

LPVOID peload_HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
  return refused() ? nullptr : HeapReAlloc(heap, flags, memory, bytes);
}

void* peload_malloc(size_t bytes) {
  return refused() ? nullptr : malloc(bytes);
}

char* peload_strdup(const char* text) {
  return refused() ? nullptr : _strdup(text);
}

WCHAR* peload_wcsdup(const WCHAR* text) {
  return refused() ? nullptr : _wcsdup(text);
}
}
