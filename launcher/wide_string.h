// SPDX-License-Identifier: MIT
// The launcher's own small wide-string helpers (UTF-16, null-terminated); no C library.
#pragma once

#include "../platform/win32/vector_blocks.h"
#include "../platform/win32/win32_types.h"

// Number of wide characters before the terminating null, eight at a time: command lines of
// tens of thousands of characters pass through here.
static inline SIZE_T wide_length(const WCHAR* text) {
  return wide_length_by_blocks(text);
}

// Copies `from` with its terminating null into `to`, which must have room for it; returns the
// position of the copied null, so that copies can be chained.
static inline WCHAR* wide_copy(WCHAR* to, const WCHAR* from) {
  while ((*to = *from) != 0) to++, from++;
  return to;
}
