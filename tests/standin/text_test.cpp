// SPDX-License-Identifier: MIT
// CompareStringW and the code-page calls: case-blind comparison, UTF-8 as every code page,
// stray bytes that round-trip.

#include <gtest/gtest.h>

#include "../../platform/posix/standin.h"
#include "../support/options_support.h"

namespace {

std::u16string wide_from_utf8(const char* text) {
  size_t units;
  WCHAR* wide = standin_utf16_from_utf8(text, strlen(text), &units);
  std::u16string result(wide, units);
  free(wide);
  return result;
}

// --- CompareStringW ------------------------------------------------------------------------

struct compare_case {
  DWORD flags;
  const WCHAR* a;
  // A count of -1 takes the string up to its null; a positive one limits what is compared. With 2
  // on both sides, "abc" and "ABx" compare as "ab" and "AB" and are equal.
  int count_a;
  const WCHAR* b;
  int count_b;
  int result;
};

TEST(CompareString, Table) {
  // The last two rows pin the limits of folding one unit at a time. Sharp s doesn't expand to
  // "ss", and 0xDF lies above 's' (0x73), so it is greater. U+10400 and U+10428 share a high
  // surrogate and differ in the low one, DC00 against DC28, which isn't folded, so the first is
  // less.
  const compare_case cases[] = {
      {NORM_IGNORECASE, u"/MIN", -1, u"/min", -1, CSTR_EQUAL},
      {0, u"/MIN", -1, u"/min", -1, CSTR_LESS_THAN},
      {NORM_IGNORECASE, u"/w", -1, u"/wait", -1, CSTR_LESS_THAN},
      {NORM_IGNORECASE, u"/wait", -1, u"/w", -1, CSTR_GREATER_THAN},
      {NORM_IGNORECASE, u"abc", 2, u"ABx", 2, CSTR_EQUAL},
      {NORM_IGNORECASE, u"\u00e9t\u00e9", -1, u"\u00c9T\u00c9", -1, CSTR_EQUAL},
      {NORM_IGNORECASE, u"", -1, u"", -1, CSTR_EQUAL},
      {NORM_IGNORECASE, u"b", -1, u"A", -1, CSTR_GREATER_THAN},
      // Unicode's simple case folding, beyond Latin.
      {NORM_IGNORECASE, u"\u041f\u0420\u041e\u0413", -1, u"\u043f\u0440\u043e\u0433", -1,
       CSTR_EQUAL},
      {NORM_IGNORECASE, u"\u03a3\u03a3", -1, u"\u03c3\u03c2", -1, CSTR_EQUAL},
      {NORM_IGNORECASE, u"\u212a", -1, u"k", -1, CSTR_EQUAL},
      {NORM_IGNORECASE, u"\uff21", -1, u"\uff41", -1, CSTR_EQUAL},
      {NORM_IGNORECASE, u"\u00df", -1, u"ss", -1, CSTR_GREATER_THAN},
      {NORM_IGNORECASE, u"\U00010400", -1, u"\U00010428", -1, CSTR_LESS_THAN},
  };
  for (const compare_case& c : cases)
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.a, c.count_a, c.b, c.count_b),
              c.result)
        << std::string(utf8(c.a)) << " vs " << utf8(c.b);
}

// Dotted and dotless i: one case pair everywhere but under Turkish and Azeri rules, which the
// user's locale follows when the host's is one of them (read as setlocale reads LC_CTYPE).
TEST(CompareString, TurkishAndAzeriI) {
  // LC_ALL wins over LC_CTYPE, which wins over LANG. "C" in LC_ALL therefore hides a Turkish
  // LC_CTYPE, while an empty LC_ALL counts as unset and lets it through. "tra_XX" shows that the
  // whole language code must match, not just its first two letters.
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool turkic;
  } locales[] = {
      {"tr_TR.UTF-8", nullptr, nullptr, true}, {"az_AZ", nullptr, nullptr, true},
      {"tr", nullptr, nullptr, true},          {nullptr, "tr_TR.UTF-8", "C", true},
      {nullptr, nullptr, "az_AZ.UTF-8", true}, {"C", "tr_TR.UTF-8", nullptr, false},
      {"", "tr_TR.UTF-8", nullptr, true},      {"en_US.UTF-8", nullptr, nullptr, false},
      {"tra_XX", nullptr, nullptr, false},     {nullptr, nullptr, nullptr, false},
  };
  const struct {
    const WCHAR* a;
    const WCHAR* b;
    bool invariant_equal, turkic_equal;
  } pairs[] = {
      {u"/WAIT", u"/wait", true, false},
      {u"/progIDOpen", u"/PROGIDOPEN", true, true},
      {u"/progidopen", u"/progIDOpen", true, false},
      {u"I", u"\u0131", false, true},
      {u"i", u"\u0130", false, true},
      {u"\u0130", u"\u0131", false, false},
      {u"/MIN", u"/min", true, false},
  };
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved[3];
  // Kept apart from the saved text, since a variable that was set but empty must come back as
  // empty, not as unset.
  bool had[3];
  for (int n = 0; n < 3; n++) {
    const char* value = getenv(names[n]);
    had[n] = value != nullptr;
    if (value) saved[n] = value;
  }
  for (const auto& l : locales) {
    const char* values[] = {l.lc_all, l.lc_ctype, l.lang};
    // A null entry has to unset the variable, or a value from the host or from the previous row
    // would decide the result.
    for (int n = 0; n < 3; n++) values[n] ? setenv(names[n], values[n], 1) : unsetenv(names[n]);
    for (const auto& p : pairs) {
      std::string what = utf8(p.a) + " vs " + utf8(p.b) + " in " + (l.lc_all ? l.lc_all : "-") +
                         "/" + (l.lc_ctype ? l.lc_ctype : "-") + "/" + (l.lang ? l.lang : "-");
      // The locale changes between rows within one process, so a choice remembered from the first
      // call would fail here.
      int user = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, p.a, -1, p.b, -1);
      EXPECT_EQ(user == CSTR_EQUAL, l.turkic ? p.turkic_equal : p.invariant_equal) << what;
      // The invariant locale must give the same answer whatever the variables say.
      int invariant = CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, p.a, -1, p.b, -1);
      EXPECT_EQ(invariant == CSTR_EQUAL, p.invariant_equal) << what;
    }
  }
  // The checks above are EXPECT, not ASSERT, so a mismatch doesn't leave the test before this
  // restores the environment.
  for (int n = 0; n < 3; n++) had[n] ? setenv(names[n], saved[n].c_str(), 1) : unsetenv(names[n]);
}

TEST(CompareString, BadArgumentsFail) {
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // Of the negative counts, -1 has a meaning; -2 must be refused and not read as another way to
  // say null-ended.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -2, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0x10000000, u"a", -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

// --- code pages ----------------------------------------------------------------------------

TEST(CodePage, OemIsUtf8) {
  // 65001 is the number of CP_UTF8.
  EXPECT_EQ(GetOEMCP(), 65001u);
}

TEST(CodePage, StrayBytesRoundTrip) {
  // Split into two literals because a hex escape takes as many hex digits as follow: written in
  // one piece, the b would become part of \x80.
  const char bytes[] =
      "a\xff\xc3\xa9\xf0\x9f\x98\x80"
      "b\x80";
  // 11 bytes: a, the stray ff, two for U+00E9, four for U+1F600, b, the stray 80 and the null. In
  // UTF-16 they make 8 units: each stray byte becomes one unit, DC00 plus the byte, and U+1F600
  // takes a surrogate pair.
  const int n = sizeof bytes;  // the terminator included
  WCHAR wide[32];
  int units = MultiByteToWideChar(CP_UTF8, 0, bytes, -1, wide, 32);
  EXPECT_EQ(units, 8);
  EXPECT_EQ(std::u16string(wide, units), std::u16string(u"a\xdcff\u00e9\U0001F600"
                                                        u"b\xdc80",
                                                        8));
  // With no buffer and a size of 0 the call only counts, and the count includes the null because
  // the input length was -1.
  EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, 0, bytes, -1, nullptr, 0), 8);

  int size = WideCharToMultiByte(GetOEMCP(), 0, wide, -1, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(size, n);
  char back[32];
  EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, 0, wide, -1, back, size, nullptr, nullptr), n);
  // Compared by length, so that the null at the end is checked too.
  EXPECT_EQ(std::string(back, n), std::string(bytes, n));
  // Without the terminator when the length is given.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 2, back, 32, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(back, 2), "a\xff");
}

TEST(CodePage, AsciiRunsOfEveryLengthBeforeOtherBytes) {
  // ASCII goes eight bytes at a time: a run of each length, then a stray byte, a two-byte
  // sequence and ASCII again, must convert as byte by byte, and back.
  for (size_t run = 0; run < 20; run++) {
    // Runs of 0 to 19 cover no full block of eight, one and two, with different remainders; 19 is
    // two blocks and three bytes. The stray byte thus falls at each position within a block.
    std::string bytes(run, 'q');
    bytes += "\xff\xc3\xa9z";
    std::u16string expected(run, u'q');
    expected += u"\xdcff\u00e9z";
    EXPECT_EQ(wide_from_utf8(bytes.c_str()), expected) << run;
    size_t back_bytes = 0;
    char* back = standin_utf8_from_utf16(expected.c_str(), expected.size(), &back_bytes);
    EXPECT_EQ(std::string(back, back_bytes), bytes) << run;
    free(back);
  }
}

TEST(CodePage, Errors) {
  char small[3];
  SetLastError(0);
  // Needs five bytes, two for each letter and one for the null, and has three. The result must be
  // 0, not the number of bytes that fitted.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9\u00e9", -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  SetLastError(0);
  // The text would fit, so the refusal can only come from the code page.
  EXPECT_EQ(WideCharToMultiByte(437, 0, u"a", -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // A length of 0 is an error, not an empty conversion.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 0, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  WCHAR wide[1];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, wide, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
