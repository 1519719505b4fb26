// SPDX-License-Identifier: MIT
// The formatting adapters, called as the image calls them: arguments in 8-byte slots, each
// `long` a 32-bit value whose slot's upper half holds whatever the caller left there, a double
// in a slot of its own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "peload.h"

namespace {

constexpr unsigned long long standard_snprintf_behavior = 0x0002ull;
constexpr unsigned long long legacy_wide_specifiers = 0x0004ull;

uint64_t slot_of(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

struct narrow_case {
  const char* name;
  const char* format;
  uint64_t slots[5];
  const char* expected;
};

// Upper halves the caller never cleared: only the low 32 bits are the image's long.
const narrow_case narrow_cases[] = {
    {"32-bit long",
     "%ld|%lu|%lx",
     {0xdeadbeef00000000ull | (uint32_t)-10, 0xffffffff00000007ull, 0x123456780000abcdull},
     "-10|7|abcd"},
    {"64-bit sizes",
     "%lld|%I64d|%Iu",
     {0x100000000ull, 0xffffffffffffffffull, 0x200000000ull},
     "4294967296|-1|8589934592"},
    {"string, char, int, double, int",
     "%s %c %-3d|%.1f %X",
     {(uint64_t)(uintptr_t) "ab", 'c', 0xffffffff00000005ull, slot_of(2.5), 0x77},
     "ab c 5  |2.5 77"},
    {"star width before a long", "[%*lx]", {6, 0xaaaaaaaa00000042ull}, "[    42]"},
};

TEST(FormatAdapters, NarrowArgumentsInTheImagesSlots) {
  for (const narrow_case& c : narrow_cases) {
    char out[128];
    int length = peload_common_vsprintf(standard_snprintf_behavior, out, sizeof out, c.format,
                                        nullptr, (void*)c.slots);
    EXPECT_EQ(length, (int)strlen(c.expected)) << c.name;
    EXPECT_STREQ(out, c.expected) << c.name << ": " << c.format;
  }
}

TEST(FormatAdapters, ClassicVsnprintfFillsAnExactFitWithoutItsNul) {
  char classic[4];
  memset(classic, 'x', sizeof classic);
  const uint64_t three[] = {123};
  EXPECT_EQ(peload_vsnprintf(classic, sizeof classic, "%ld", (void*)three), 3);
  EXPECT_EQ(memcmp(classic, "123", 3), 0);
}

TEST(FormatAdapters, WideStringAndA32BitLong) {
  static const WCHAR wide_name[] = u"x\u00e9";
  WCHAR wide[32];
  const uint64_t wide_args[] = {(uint64_t)(uintptr_t)wide_name,
                                0x5555555500000000ull | 0xffffffffu};
  int length = peload_common_vswprintf(legacy_wide_specifiers, wide, 32, u"%s=%ld", nullptr,
                                       (void*)wide_args);
  const WCHAR expected[] = u"x\u00e9=-1";
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::u16string(wide, length > 0 ? (size_t)length : 0), std::u16string(expected));
  EXPECT_EQ(memcmp(wide, expected, sizeof expected), 0) << "the result ends in a NUL";
}

}  // namespace
