// SPDX-License-Identifier: MIT
// The formatting adapters, called as the image calls them: arguments in 8-byte slots, each
// `long` a 32-bit value whose slot's upper half holds whatever the caller left there, a double
// in a slot of its own. Prints one line a case and "N passed, N failed"; fails when any did.
#include <stdio.h>
#include <string.h>

#include "peload.h"

#define STANDARD_SNPRINTF_BEHAVIOR 0x0002ull
#define LEGACY_WIDE_SPECIFIERS 0x0004ull

static unsigned passed, failed;

static void expect_narrow(const char* name, const char* format, const uint64_t* slots,
                          const char* expected) {
  char out[128];
  int length = peload_common_vsprintf(STANDARD_SNPRINTF_BEHAVIOR, out, sizeof out, format, nullptr,
                                      (void*)slots);
  bool ok = length == (int)strlen(expected) && strcmp(out, expected) == 0;
  printf("%s %s: \"%s\" gives \"%s\" (%d)\n", ok ? "ok  " : "FAIL", name, format, out, length);
  ok ? passed++ : failed++;
}

static uint64_t slot_of(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

static const WCHAR wide_name[] = u"x\u00e9";

int main() {
  // Upper halves the caller never cleared: only the low 32 bits are the image's long.
  const uint64_t longs[] = {0xdeadbeef00000000ull | (uint32_t)-10, 0xffffffff00000007ull,
                            0x123456780000abcdull};
  expect_narrow("32-bit long", "%ld|%lu|%lx", longs, "-10|7|abcd");
  const uint64_t wide_values[] = {0x100000000ull, 0xffffffffffffffffull, 0x200000000ull};
  expect_narrow("64-bit sizes", "%lld|%I64d|%Iu", wide_values, "4294967296|-1|8589934592");
  const uint64_t mixed[] = {(uint64_t)(uintptr_t) "ab", 'c', 0xffffffff00000005ull, slot_of(2.5),
                            0x77};
  expect_narrow("string, char, int, double, int", "%s %c %-3d|%.1f %X", mixed, "ab c 5  |2.5 77");
  const uint64_t width[] = {6, 0xaaaaaaaa00000042ull};
  expect_narrow("star width before a long", "[%*lx]", width, "[    42]");

  char classic[4];
  const uint64_t three[] = {123};
  int cut = peload_vsnprintf(classic, sizeof classic, "%ld", (void*)three);
  bool classic_ok = cut == 3 && memcmp(classic, "123", 3) == 0;
  printf("%s _vsnprintf: an exact fit without its NUL (%d)\n", classic_ok ? "ok  " : "FAIL", cut);
  classic_ok ? passed++ : failed++;

  WCHAR wide[32];
  const uint64_t wide_args[] = {(uint64_t)(uintptr_t)wide_name,
                                0x5555555500000000ull | 0xffffffffu};
  int wide_length = peload_common_vswprintf(LEGACY_WIDE_SPECIFIERS, wide, 32, u"%s=%ld", nullptr,
                                            (void*)wide_args);
  const WCHAR wide_expected[] = u"x\u00e9=-1";
  bool wide_ok = wide_length == 5 && memcmp(wide, wide_expected, sizeof wide_expected) == 0;
  printf("%s wide: a wide string and a 32-bit long (%d)\n", wide_ok ? "ok  " : "FAIL", wide_length);
  wide_ok ? passed++ : failed++;

  printf("%u passed, %u failed\n", passed, failed);
  return failed ? 1 : 0;
}
