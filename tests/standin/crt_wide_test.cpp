// SPDX-License-Identifier: MIT
// __stdio_common_vswprintf, the wide formatter: the conversions the launcher uses and the
// buffer bounds.
#include <stdarg.h>

#include <gtest/gtest.h>

#include "../../platform/posix/standin.h"
#include "../support/options_support.h"

// Drives the wide formatter through one variadic wrapper, first for what each conversion reads and
// prints, then for how count limits the output. The options matter to both: one bit decides
// whether %s takes a wide string, another what a cut result returns.
extern "C" int __stdio_common_vswprintf(unsigned long long options, WCHAR* buffer, size_t count,
                                        const WCHAR* format, struct __crt_locale_pointers* locale,
                                        va_list args);

namespace {

const unsigned long long legacy_wide = 0x0004;

int format(unsigned long long options, WCHAR* buffer, size_t count, const WCHAR* f, ...) {
  va_list args;
  va_start(args, f);
  int n = __stdio_common_vswprintf(options, buffer, count, f, nullptr, args);
  va_end(args);
  return n;
}

TEST(WideFormat, Conversions) {
  WCHAR b[128];
  std::u16string expected = u"ab=-5;7;ff;FF;-70000;\u00e9;%;n\u00e9;w";
  // The %hs argument is UTF-8: its bytes c3 a9 become the single unit U+00E9, and the length
  // returned counts WCHARs.
  EXPECT_EQ(format(legacy_wide, b, 128, u"%s=%d;%u;%x;%X;%ld;%c;%%;%hs;%ls", u"ab", -5, 7u, 255u,
                   255u, -70000L, u'\u00e9', "n\xc3\xa9", u"w"),
            static_cast<int>(expected.size()));
  EXPECT_EQ(std::u16string(b), expected);
  expected = u"[    x|4  |007|ab|-1099511627776]";
  EXPECT_EQ(
      format(legacy_wide, b, 128, u"[%5s|%-3d|%03u|%.2s|%lld]", u"x", 4, 7u, u"abc", -(1ll << 40)),
      static_cast<int>(expected.size()));
  EXPECT_EQ(std::u16string(b), expected);
  // Without the legacy option %s is narrow, as in standard C.
  EXPECT_EQ(format(0, b, 128, u"%s", "narrow"), 6);
  EXPECT_EQ(std::u16string(b), u"narrow");
}

TEST(WideFormat, Bounds) {
  WCHAR b[8];
  for (WCHAR& c : b) c = u'#';
  // Count 5 leaves room for four characters and the NUL, so "abcdef" is cut to "abcd"; b[5] shows
  // that nothing beyond count was written.
  EXPECT_EQ(format(legacy_wide, b, 5, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(b[5], u'#');
  EXPECT_EQ(format(legacy_wide, b, 5, u"%s", u"abcde"), -1);  // no room for the terminator
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(format(legacy_wide, b, 5, u"%s", u"abcd"), 4);
  EXPECT_EQ(std::u16string(b), u"abcd");
  // A null buffer with count 0 only measures: "abc-12" is 6.
  EXPECT_EQ(format(legacy_wide, nullptr, 0, u"%s-%d", u"abc", 12), 6);
  // With the 0x0002 bit a cut result returns the full length, 6, instead of -1.
  EXPECT_EQ(format(legacy_wide | 0x0002, b, 4, u"%s", u"abcdef"), 6);
  EXPECT_EQ(std::u16string(b), u"abc");
}

}  // namespace
