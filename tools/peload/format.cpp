// SPDX-License-Identifier: MIT
// The formatting imports: the image's va_list is a pointer to 8-byte slots and its `long` is
// 32 bits. The slots become an AAPCS64 va_list whose register areas are empty, so every
// argument is read from the slots in turn; a format's `l` on an integer conversion is dropped,
// so that the 32-bit value is read as an int, not as a 64-bit long whose upper half is
// whatever the image's caller left in its slot.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peload.h"

struct __crt_locale_pointers;

extern "C" int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
extern "C" int __stdio_common_vsprintf(unsigned long long options, char* buffer, size_t count,
                                       const char* format, __crt_locale_pointers* locale,
                                       va_list args);
extern "C" int __stdio_common_vswprintf(unsigned long long options, WCHAR* buffer, size_t count,
                                        const WCHAR* format, __crt_locale_pointers* locale,
                                        va_list args);

// The AAPCS64 va_list: offsets of zero or more mean "the register area is used up".
struct aapcs64_va_list {
  void* stack;
  void* general_top;
  void* vector_top;
  int general_offset;
  int vector_offset;
};
static_assert(sizeof(aapcs64_va_list) == sizeof(va_list));

static void va_list_from_slots(va_list* args, void* slots) {
  aapcs64_va_list list = {slots, nullptr, nullptr, 0, 0};
  memcpy(args, &list, sizeof list);
}

static bool is_integer_conversion(unsigned c) {
  return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o';
}

[[noreturn]] static void unadapted(const char* what) {
  fprintf(stderr, "peload: the image formats with %s, which the adapter does not translate\n",
          what);
  exit(127);
}

// A malloc'ed copy of `format` in the Linux run time's terms. `narrow`: the text goes to the C
// library's formatter, which has no I64 or I sizes and whose %ls would read 32-bit wchar_t.
template <typename C>
static C* linux_format(const C* format, bool narrow) {
  size_t length = 0;
  while (format[length]) length++;
  C* out = (C*)malloc((length + 1) * sizeof(C));
  if (!out) return nullptr;
  size_t n = 0;
  for (const C* f = format; *f;) {
    if (*f != '%') {
      out[n++] = *f++;
      continue;
    }
    out[n++] = *f++;
    if (*f == '%') {
      out[n++] = *f++;
      continue;
    }
    while (*f && *f < 128 && strchr("-+ #0123456789.*", (int)*f)) out[n++] = *f++;
    if (f[0] == 'l' && f[1] == 'l') {
      out[n++] = *f++;
      out[n++] = *f++;
    } else if (f[0] == 'l' && is_integer_conversion(f[1])) {
      f++;  // the image's long is an int
    } else if (narrow && f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      out[n++] = 'l', out[n++] = 'l', f += 3;
    } else if (narrow && f[0] == 'I' && f[1] == '3' && f[2] == '2') {
      f += 3;
    } else if (narrow && f[0] == 'I') {
      out[n++] = 'z', f++;
    } else if (narrow && (f[0] == 'l' || f[0] == 'w') && (f[1] == 's' || f[1] == 'c')) {
      unadapted("a wide string or character in a narrow format");
    } else if (narrow && (f[0] == 'S' || f[0] == 'C')) {
      unadapted("%S or %C");
    }
  }
  out[n] = 0;
  return out;
}

extern "C" {

int peload_vsnprintf(char* buffer, size_t count, const char* format, void* slots) {
  char* translated = linux_format(format, true);
  if (!translated) return -1;
  va_list args;
  va_list_from_slots(&args, slots);
  int result = _vsnprintf(buffer, count, translated, args);
  free(translated);
  return result;
}

int peload_common_vsprintf(unsigned long long options, char* buffer, size_t count,
                           const char* format, __crt_locale_pointers* locale, void* slots) {
  char* translated = linux_format(format, true);
  if (!translated) return -1;
  va_list args;
  va_list_from_slots(&args, slots);
  int result = __stdio_common_vsprintf(options, buffer, count, translated, locale, args);
  free(translated);
  return result;
}

int peload_common_vswprintf(unsigned long long options, WCHAR* buffer, size_t count,
                            const WCHAR* format, __crt_locale_pointers* locale, void* slots) {
  va_list args;
  va_list_from_slots(&args, slots);
  if (!format) return __stdio_common_vswprintf(options, buffer, count, format, locale, args);
  WCHAR* translated = linux_format(format, false);
  if (!translated) return -1;
  int result = __stdio_common_vswprintf(options, buffer, count, translated, locale, args);
  free(translated);
  return result;
}

}  // extern "C"
