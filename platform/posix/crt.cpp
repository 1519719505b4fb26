// SPDX-License-Identifier: MIT
// Stand-in for: _strdup, _wcsdup, __acrt_iob_func, __stdio_common_vsprintf (ucrtbase) and
// _vsnprintf (ntdll). Our FILE is glibc's, so platform/win32/crt.h (whose FILE is the Windows
// one) is not included; the signatures match it.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

struct __crt_locale_pointers;

#define PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION 0x0001ull
#define PRINTF_STANDARD_SNPRINTF_BEHAVIOR 0x0002ull

extern "C" {

char* _strdup(const char* text) {
  return strdup(text);
}

WCHAR* _wcsdup(const WCHAR* text) {
  size_t bytes = (standin_wide_length(text) + 1) * sizeof(WCHAR);
  WCHAR* copy = (WCHAR*)malloc(bytes);
  if (copy) memcpy(copy, text, bytes);
  return copy;
}

FILE* __acrt_iob_func(unsigned index) {
  switch (index) {
    case 0:
      return stdin;
    case 1:
      return stdout;
    case 2:
      return stderr;
  }
  return nullptr;
}

// The classic bounded formatter: a text of exactly `count` bytes is written without its NUL;
// a longer one has its first `count` bytes written, no NUL, and gives -1.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(buffer, count, format, args);
  int result = length;
  if (length >= 0 && (size_t)length >= count && count > 0) {
    // vsnprintf kept the last byte for its NUL; classic semantics want text there.
    char* whole = (char*)malloc((size_t)length + 1);
    if (whole) {
      vsnprintf(whole, (size_t)length + 1, format, again);
      memcpy(buffer, whole, count);
      free(whole);
    }
    if ((size_t)length > count) result = -1;
  } else if (length > 0 && count == 0) {
    result = -1;
  }
  va_end(again);
  return result;
}

// With the standard-snprintf option: C's vsnprintf. Without it, a cut text gives -1; the
// legacy-termination option also leaves a cut text without its NUL.
int __stdio_common_vsprintf(unsigned long long options, char* buffer, size_t count,
                            const char* format, __crt_locale_pointers* locale, va_list args) {
  if (options & PRINTF_STANDARD_SNPRINTF_BEHAVIOR) return vsnprintf(buffer, count, format, args);
  if (options & PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION)
    return _vsnprintf(buffer, count, format, args);
  int length = vsnprintf(buffer, count, format, args);
  return length >= 0 && (size_t)length >= count ? -1 : length;
}

}  // extern "C"
