// SPDX-License-Identifier: MIT
// The distinct elements of a PATHEXT value, which the lookup probes and the shell road
// retries: each once, in its order.
#include "launch_settings.h"

DWORD wide_hash(const WCHAR* text, SIZE_T n) {
  DWORD h = 2166136261u;
  for (SIZE_T i = 0; i < n; i++) h = (h ^ text[i]) * 16777619u;
  return h;
}

SIZE_T distinct_extensions(const WCHAR* extensions, WORD* start, WORD* length, WORD* slots,
                           SIZE_T slot_count) {
  for (SIZE_T i = 0; i < slot_count; i++) slots[i] = 0;
  SIZE_T count = 0;
  const WCHAR* e = extensions;
  for (;;) {
    const WCHAR* element = e;
    while (*e && *e != u';') e++;
    SIZE_T n = (SIZE_T)(e - element);
    SIZE_T slot = wide_hash(element, n) & (slot_count - 1);
    bool seen = false;
    for (; slots[slot] && !seen; slot = (slot + 1) & (slot_count - 1)) {
      SIZE_T other = slots[slot] - 1;
      seen = length[other] == n;
      for (SIZE_T i = 0; seen && i < n; i++) seen = extensions[start[other] + i] == element[i];
    }
    if (!seen) {
      start[count] = (WORD)(element - extensions);
      length[count] = (WORD)n;
      slots[slot] = (WORD)(++count);
    }
    if (!*e) return count;
    e++;
  }
}
