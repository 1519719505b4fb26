// SPDX-License-Identifier: MIT
// CompareStringW and the code-page calls: case-blind comparison, UTF-8 as every code page,
// stray bytes that round-trip.

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

// CompareStringOrdinal ignores case as names do, by uppercasing (dotless i is I; the capital
// sharp s has no lowercase partner there), where CompareStringW folds.
TEST(CompareString, OrdinalUppercasesAsNamesDo) {
  const struct {
    const char16_t *a, *b;
    int count_a, count_b;
    BOOL ignore_case;
    int result;
  } cases[] = {
      {u".EXE", u".exe", -1, -1, TRUE, CSTR_EQUAL},
      {u".EXE", u".exe", -1, -1, FALSE, CSTR_LESS_THAN},
      {u"\u0131", u"i", -1, -1, TRUE, CSTR_EQUAL},
      {u"\u1e9e", u"\u00df", -1, -1, TRUE, CSTR_GREATER_THAN},
      {u"\u00e4\u00df", u"\u00c4\u00df", -1, -1, TRUE, CSTR_EQUAL},
      {u"tool.exe", u"TOOL", 4, -1, TRUE, CSTR_EQUAL},
      {u"tool", u"tool.", -1, -1, TRUE, CSTR_LESS_THAN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareStringOrdinal(c.a, c.count_a, c.b, c.count_b, c.ignore_case), c.result)
        << "case " << (&c - cases);
  EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, u"\u1e9e", -1, u"\u00df", -1),
            CSTR_EQUAL);
  SetLastError(0);
  EXPECT_EQ(CompareStringOrdinal(nullptr, -1, u"a", -1, TRUE), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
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

// --- the start-up's wide argv and environment --------------------------------------------

using strings_t = std::vector<std::string>;

// The wide vector of `strings` as pointed to by `vector` (count entries), or a note of what
// went wrong; each string must be the one standin_utf16_from_utf8 gives.
void expect_wide_vector(char* const* vector, size_t count, const std::string& shown) {
  WCHAR** wide = standin_utf16_vector_from_utf8(vector, count);
  ASSERT_NE(wide, nullptr) << shown;
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(std::u16string(wide[i]), wide_from_utf8(vector[i])) << shown << ", string " << i;
  EXPECT_EQ(wide[count], nullptr) << shown;
  free(wide);
  // In place, over a copy of the vector: the same strings, and the copy either holds them (its
  // first one starts the block) or holds again every narrow pointer it had.
  std::vector<char*> slots(vector, vector + count);
  slots.push_back(nullptr);
  WCHAR** in_place = standin_utf16_vector_in_place(slots.data(), count);
  ASSERT_NE(in_place, nullptr) << shown;
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(std::u16string(in_place[i]), wide_from_utf8(vector[i]))
        << shown << ", in place, string " << i;
  EXPECT_EQ(in_place[count], nullptr) << shown << ", in place";
  if (in_place == (WCHAR**)slots.data()) {
    free(in_place[0]);
  } else {
    for (size_t i = 0; i < count; i++)
      EXPECT_EQ(slots[i], vector[i]) << shown << ", slot " << i << " given back";
    free(in_place);
  }
}

// The strings one after another, each after the previous one's terminator, as the kernel lays
// out argv and the environment; `at` receives where each starts.
std::string in_a_row(const strings_t& strings, std::vector<size_t>* at) {
  std::string row;
  for (const auto& s : strings) {
    at->push_back(row.size());
    row += s;
    row += '\0';
  }
  return row;
}

// Sets of strings whose zeros, other bytes and block ends fall in every place: the row is
// converted a 16-byte block at a time, a block with other bytes by the general path.
const strings_t wide_vector_cases[] = {
    {"start"},
    {""},
    {"", "", "", ""},
    {"abcdefg", "abcdefg", "abcdefg", "abcdefg", "abcdefg", "abcdefg", "abcdefg", "abcdefg",
     "abcdefg", "abcdefg"},
    {std::string(63, 'a'), std::string(64, 'b'), std::string(65, 'c'), "", std::string(127, 'd'),
     "x"},
    // Other bytes right after ASCII runs of a block's length (and a 64-byte chunk's) and around it.
    {std::string(64, 'a') + "\xc3\xa9z", std::string(63, 'b') + "\xff", "q",
     std::string(65, 'c') + "\xf0\x9f\x98\x80", std::string(70, 'e')},
    {"\xe4\xb8\xad" + std::string(80, 'f'), std::string(10, 'g'), "\x80\x80", std::string(100, 'h'),
     "\xc3"},
    // A zero in each place of a block: strings of every length from 0 to 66.
    [] {
      strings_t lengths;
      for (size_t n = 0; n <= 66; n++) lengths.push_back(std::string(n, (char)('a' + n % 26)));
      return lengths;
    }(),
};

TEST(WideVector, StringsInARowAsEachOnItsOwn) {
  for (const auto& strings : wide_vector_cases) {
    std::vector<size_t> at;
    std::string row = in_a_row(strings, &at);
    std::vector<char*> vector;
    for (size_t a : at) vector.push_back(&row[a]);
    vector.push_back(nullptr);
    expect_wide_vector(vector.data(), strings.size(), "in a row");
    // The same strings apart from one another.
    strings_t copies = strings;
    std::vector<char*> apart;
    for (auto& c : copies) apart.push_back(c.data());
    apart.push_back(nullptr);
    expect_wide_vector(apart.data(), copies.size(), "apart");
  }
  expect_wide_vector(nullptr, 0, "none");
}

TEST(WideVector, RowsThatEndAtAPageEndOrCrossOne) {
  // The blocks stay in their page: a row whose last terminator is a page's last byte, from
  // each offset, and rows that run on into the next page.
  const size_t page = 4096;
  auto pages =
      (char*)mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + 2 * page, page, PROT_NONE), 0);
  for (const auto& strings : wide_vector_cases) {
    std::vector<size_t> at;
    std::string row = in_a_row(strings, &at);
    for (size_t before_end : {0, 1, 31, 64, 100}) {
      char* base = pages + 2 * page - before_end - row.size();
      memcpy(base, row.data(), row.size());
      std::vector<char*> vector;
      for (size_t a : at) vector.push_back(base + a);
      vector.push_back(nullptr);
      expect_wide_vector(vector.data(), strings.size(),
                         "ending " + std::to_string(before_end) + " before the guard page");
    }
  }
  strings_t long_ones(200, std::string(37, 'k'));
  long_ones[100] = std::string(30, 'k') + "\xc3\xa9";
  std::vector<size_t> at;
  std::string row = in_a_row(long_ones, &at);
  char* base = pages + 2 * page - row.size();
  memcpy(base, row.data(), row.size());
  std::vector<char*> vector;
  for (size_t a : at) vector.push_back(base + a);
  expect_wide_vector(vector.data(), long_ones.size(), "across a page");
  munmap(pages, 3 * page);

  // A string that ends just before an inaccessible page, the next ones after it: the pass
  // must find them not in a row without reading past the first one's page.
  pages =
      (char*)mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  for (size_t length : {0, 5, 62, 63, 64, 200}) {
    char* first = pages + page - length - 1;
    memset(first, 'f', length);
    first[length] = 0;
    char* after[] = {first, pages + 2 * page, pages + 2 * page + 2, nullptr};
    memcpy(after[1], "b\0c", 4);
    expect_wide_vector(after, 3, "broken at a page of " + std::to_string(length));
  }
  munmap(pages, 3 * page);
}

TEST(WideVector, VectorsNotInTheirRowsOrder) {
  // A vector over a row that it does not follow from end to end must still give each string
  // it points to, whatever the row holds between them.
  strings_t strings;
  for (int k = 0; k < 40; k++) strings.push_back(std::string(5 + k % 9, (char)('a' + k % 26)));
  std::vector<size_t> at;
  std::string row = in_a_row(strings, &at);
  std::string elsewhere = "elsewhere";
  const struct {
    const char* what;
    std::function<void(std::vector<char*>&)> change;
  } cases[] = {
      {"two swapped", [](std::vector<char*>& v) { std::swap(v[3], v[4]); }},
      {"one left out", [](std::vector<char*>& v) { v.erase(v.begin() + 20); }},
      {"the first again last", [](std::vector<char*>& v) { v.back() = v.front(); }},
      {"one begun late", [](std::vector<char*>& v) { v[10] += 2; }},
      {"one elsewhere", [&](std::vector<char*>& v) { v[30] = elsewhere.data(); }},
      {"the last elsewhere", [&](std::vector<char*>& v) { v.back() = elsewhere.data(); }},
      {"reversed", [](std::vector<char*>& v) { std::reverse(v.begin(), v.end()); }},
  };
  for (const auto& c : cases) {
    std::vector<char*> vector;
    for (size_t a : at) vector.push_back(&row[a]);
    c.change(vector);
    expect_wide_vector(vector.data(), vector.size(), c.what);
  }
}

TEST(WideVector, OverlappingStrings) {
  // Strings that share bytes are no row, wherever the pass finds it out: the last one inside
  // an earlier one, with the string after that earlier one right behind its terminator; after
  // an early stop of the pass (a byte above ASCII) as after a run of plain blocks.
  static char buffer[4096] __attribute__((aligned(4096)));
  for (const char* head : {"\xc3\xa9", "AA"}) {
    char* s0 = buffer;
    memcpy(s0, head, 2);
    memset(s0 + 2, 'A', 200);
    s0[202] = 0;
    char* x = s0 + 203;
    memset(x, 'B', 100);
    x[100] = 0;
    for (size_t suffix : {0, 1, 150, 201, 202}) {
      char* strings[] = {s0, x, s0 + suffix, nullptr};
      expect_wide_vector(strings, 3, "the last a suffix at " + std::to_string(suffix));
    }
    char* same[] = {s0, s0, x, x, nullptr};
    expect_wide_vector(same, 4, "each string twice");
    char* inside[] = {s0, s0 + 100, x, nullptr};
    expect_wide_vector(inside, 3, "the second inside the first");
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
