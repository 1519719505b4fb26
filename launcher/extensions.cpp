// SPDX-License-Identifier: MIT
// The distinct elements of a PATHEXT value, which the lookup probes and the shell road
// retries: each once, in its order; which of them a listed name spells; and the elements of a
// search list, which both read.
#include "launch_settings.h"

// True when a directory listing would show the extension exactly as written, so that its absence
// there rules it out. A trailing dot or space fails because Windows drops it on opening: ".exe "
// would reach a file listed as ".exe".
bool listed_as_written(const WCHAR* extension, SIZE_T length) {
  if (length < 2 || extension[0] != u'.') return false;
  for (SIZE_T i = 0; i < length; i++) {
    WCHAR c = extension[i];
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'<' ||
        c == u'>' || c == u'"' || c == u'|')
      return false;
  }
  return extension[length - 1] != u'.' && extension[length - 1] != u' ';
}

// Gives the index of the first extension that completes file_part to name, ignoring case, or limit
// when none does.
SIZE_T spelled_extension(const WCHAR* name, const WCHAR* file_part, SIZE_T part,
                         const WCHAR* extensions, const WORD* start, const WORD* length,
                         SIZE_T limit, SIZE_T longest) {
  SIZE_T units = 0;
  while (name[units]) units++;
  // The start is compared again because a wildcard search can also match a file's short 8.3 name.
  if (units <= part ||
      CompareStringOrdinal(name, (int)part, file_part, (int)part, TRUE) != CSTR_EQUAL)
    return limit;
  const WCHAR* rest = name + part;
  SIZE_T rest_units = units - part;
  if (rest_units > longest) return limit;
  for (SIZE_T i = 0; i < limit; i++) {
    const WCHAR* extension = extensions + start[i];
    if (length[i] == rest_units && listed_as_written(extension, length[i]) &&
        CompareStringOrdinal(rest, (int)rest_units, extension, (int)length[i], TRUE) == CSTR_EQUAL)
      return i;
  }
  return limit;
}

DWORD wide_hash(const WCHAR* text, SIZE_T n) {
  DWORD h = 2166136261u;
  for (SIZE_T i = 0; i < n; i++) h = (h ^ text[i]) * 16777619u;
  return h;
}

// slot_count must be a power of two above the element count, or the probe may never meet a free
// slot. Case counts: ".COM;.EXE;.com;.COM" gives 3.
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
      // Stored as index plus one, since 0 marks a free slot.
      slots[slot] = (WORD)(++count);
    }
    if (!*e) return count;
    e++;
  }
}

// Quotes hide semicolons and count in the length: "a;b";c gives 5 and a result pointing at c. An
// unclosed quote runs to the end. The terminator is never passed, so callers stop there.
const WCHAR* next_search_element(const WCHAR* position, SIZE_T* length) {
  const WCHAR* start = position;
  bool quoted = false;
  while (*position && (quoted || *position != u';')) {
    if (*position == u'"') quoted = !quoted;
    position++;
  }
  *length = (SIZE_T)(position - start);
  if (*position == u';') position++;
  return position;
}
