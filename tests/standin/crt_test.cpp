// SPDX-License-Identifier: MIT
// _vsnprintf and __stdio_common_vsprintf: what fits, what fits without its NUL, what is cut.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <string>

#include "../../platform/win32/win32_api.h"

// Formats "hello" through two narrow formatters at several buffer sizes and checks both the result
// and every byte of the buffer. Variadic wrappers build the va_list these functions take, and each
// table row selects a wrapper by its options value.
extern "C" int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
extern "C" int __stdio_common_vsprintf(unsigned long long options, char* buffer, size_t count,
                                       const char* format, void* locale, va_list args);

static int classic_format(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

static int common_format(unsigned long long options, char* buffer, size_t count, const char* format,
                         ...) {
  va_list args;
  va_start(args, format);
  int result = __stdio_common_vsprintf(options, buffer, count, format, nullptr, args);
  va_end(args);
  return result;
}

// Fits, fits exactly without its NUL, and is cut without a NUL; '#' marks untouched bytes.
TEST(Crt, ClassicAndCommonFormatting) {
  // With count 3, options 2 stores "he" and a NUL but returns the full length 5; options 0 stores
  // the same and returns -1; options 1 stores "hel" without a NUL, as _vsnprintf does.
  struct row {
    unsigned long long options;  // ~0: ntdll's _vsnprintf
    size_t count;
    int result;
    const char* buffer;
  } rows[] = {
      {~0ull, 8, 5, "hello\0##"}, {~0ull, 5, 5, "hello###"}, {~0ull, 3, -1, "hel#####"},
      {2, 3, 5, "he\0#####"},     {2, 8, 5, "hello\0##"},    {0, 3, -1, "he\0#####"},
      {1, 3, -1, "hel#####"},     {1, 5, 5, "hello###"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "options " << r.options << ", count " << r.count);
    // The buffer stays eight bytes whatever count says, so a write past count would replace a '#'.
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    int result = r.options == ~0ull ? classic_format(buffer, r.count, "%s", "hello")
                                    : common_format(r.options, buffer, r.count, "%s", "hello");
    EXPECT_EQ(result, r.result);
    // The explicit length 8 keeps the comparison going past an embedded NUL.
    EXPECT_EQ(std::string(buffer, 8), std::string(r.buffer, 8));
  }
}
