// SPDX-License-Identifier: MIT
// dbg_wstr: a wide string as a short, quoted, escaped ASCII text for a %s argument.
#include "debug_channel.h"

#include "../platform/win32/windows.h"

// Units are written while the rendering is at most this long; the longest unit, the closing
// quote, "..." and the NUL then still fit the buffer (dbg_wstr checks this as it compiles).
static const int render_bound = 290;
static const int longest_unit = 5;  // a backslash and four hex digits

static char* render_unit(char* out, WCHAR unit) {
  static const char hex[] = "0123456789abcdef";
  switch (unit) {
    case '\n':
      *out++ = '\\';
      *out++ = 'n';
      return out;
    case '\r':
      *out++ = '\\';
      *out++ = 'r';
      return out;
    case '\t':
      *out++ = '\\';
      *out++ = 't';
      return out;
    case '"':
      *out++ = '\\';
      *out++ = '"';
      return out;
    case '\\':
      *out++ = '\\';
      *out++ = '\\';
      return out;
  }
  if (unit >= 0x20 && unit <= 0x7e) {
    *out++ = (char)unit;
    return out;
  }
  *out++ = '\\';
  *out++ = hex[(unit >> 12) & 0xf];
  *out++ = hex[(unit >> 8) & 0xf];
  *out++ = hex[(unit >> 4) & 0xf];
  *out++ = hex[unit & 0xf];
  return out;
}

const char* dbg_wstr(const WCHAR* str) {
  if (!str) return "(null)";
  // Values below 0x10000 are integer identifiers (resource ids, atoms), not pointers.
  if ((ULONG_PTR)str < 0x10000) return dbg_format("#%04x", (unsigned)((ULONG_PTR)str & 0xffff));
  if (IsBadStringPtrW(str, ~(ULONG_PTR)0)) return "(invalid)";

  SIZE_T length = 0;
  while (str[length]) length++;

  char buffer[300];
  static_assert(sizeof buffer >= render_bound + longest_unit + sizeof "\"...",
                "the last unit and the ending must fit the buffer");
  char* out = buffer;
  *out++ = 'L';
  *out++ = '"';
  SIZE_T i = 0;
  while (i < length && out - buffer <= render_bound) out = render_unit(out, str[i++]);
  *out++ = '"';
  if (i < length) {
    *out++ = '.';
    *out++ = '.';
    *out++ = '.';
  }
  *out = 0;
  return dbg_strdup(buffer);
}
