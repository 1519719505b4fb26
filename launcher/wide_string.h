// SPDX-License-Identifier: MIT
// The launcher's own small wide-string helpers (UTF-16, null-terminated); no C library.
#pragma once

#include "../platform/win32/win32_types.h"

// Number of wide characters before the terminating null, eight at a time: command lines of
// tens of thousands of characters pass through here. An aligned 16-byte block never crosses a
// page, so reading the whole block that holds the terminator stays within mapped memory, as
// the C library's own strlen does; the units after the terminator are never used. The
// sanitizer would call that read an overflow, so it is not instrumented.
__attribute__((no_sanitize("address"))) static inline SIZE_T wide_length(const WCHAR* text) {
  typedef unsigned short units_8 __attribute__((vector_size(16)));
  typedef signed char lanes_8 __attribute__((vector_size(8)));
  const WCHAR* p = text;
  while (((ULONG_PTR)p & 15) != 0) {
    if (*p == 0) return (SIZE_T)(p - text);
    p++;
  }
  for (;; p += 8) {
    units_8 units;
    __builtin_memcpy(&units, p, sizeof units);
    // A byte of 0xFF for each zero unit.
    lanes_8 zero = __builtin_convertvector(units == 0, lanes_8);
    unsigned long long lanes;
    __builtin_memcpy(&lanes, &zero, sizeof lanes);
    if (lanes) return (SIZE_T)(p - text) + (SIZE_T)(__builtin_ctzll(lanes) / 8);
  }
}

// Copies `from` with its terminating null into `to`, which must have room for it; returns the
// position of the copied null, so that copies can be chained.
static inline WCHAR* wide_copy(WCHAR* to, const WCHAR* from) {
  while ((*to = *from) != 0) to++, from++;
  return to;
}

// Exact, ordinal comparison: negative, zero or positive as a sorts before, with or after b.
static inline int wide_compare(const WCHAR* a, const WCHAR* b) {
  while (*a && *a == *b) a++, b++;
  return (int)*a - (int)*b;
}
