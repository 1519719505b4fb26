// The launcher's own small wide-string helpers (UTF-16, null-terminated); no C library.
#pragma once

#include "../platform/win32/win32_types.h"

// Number of wide characters before the terminating null.
static inline SIZE_T wide_length(const WCHAR* text) {
  SIZE_T n = 0;
  while (text[n]) n++;
  return n;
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
