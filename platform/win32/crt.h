// SPDX-License-Identifier: MIT
// The C run-time subset the launcher and the debug facility call: ucrtbase's exports and
// ntdll's _vsnprintf. Formatting goes through ucrtbase's common entry points; the bounded
// wrappers below are what the run time's own headers provide inline.
#pragma once

#include <stdarg.h>

#include "win32_types.h"

typedef struct _iobuf FILE;
typedef struct __crt_locale_pointers* _locale_t;

// Options of the common formatting entry points.
#define _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION 0x0001ull
#define _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR 0x0002ull
#define _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS 0x0004ull

extern "C" {

// ucrtbase: the C standard functions (natively, the host's C library)
void* malloc(SIZE_T bytes);
void free(void* memory);
char* getenv(const char* name);
SIZE_T strlen(const char* text);
int strcmp(const char* a, const char* b);
void* memmove(void* to, const void* from, SIZE_T bytes);
void* memcpy(void* to, const void* from, SIZE_T bytes);
void* memset(void* to, int value, SIZE_T bytes);
SIZE_T fwrite(const void* buffer, SIZE_T size, SIZE_T count, FILE* stream);

// ucrtbase: the rest (platform/posix/crt.cpp)
char* _strdup(const char* text);
WCHAR* _wcsdup(const WCHAR* text);
FILE* __acrt_iob_func(unsigned index);
int __stdio_common_vsprintf(unsigned long long options, char* buffer, SIZE_T count,
                            const char* format, _locale_t locale, va_list args);

// ucrtbase: the wide formatter (platform/posix/crt_wide.cpp)
int __stdio_common_vswprintf(unsigned long long options, WCHAR* buffer, SIZE_T count,
                             const WCHAR* format, _locale_t locale, va_list args);

// ntdll: the classic bounded formatter: no terminator when the text fills the buffer, and -1
// when it does not fit (platform/posix/crt.cpp).
int _vsnprintf(char* buffer, SIZE_T count, const char* format, va_list args);

}  // extern "C"

// Standard vsnprintf: cut to count - 1 bytes, always terminated, returns the full length.
static inline int crt_vsnprintf(char* buffer, SIZE_T count, const char* format, va_list args) {
  return __stdio_common_vsprintf(_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR, buffer, count,
                                 format, nullptr, args);
}

// Bounded wide formatting with the platform's wide conventions: %s takes a wide string.
// Returns the length written, or -1 when the text was cut; the result is always terminated.
static inline int crt_swprintf(WCHAR* buffer, SIZE_T count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = __stdio_common_vswprintf(_CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS, buffer, count,
                                        format, nullptr, args);
  va_end(args);
  return result < 0 ? -1 : result;
}
