// SPDX-License-Identifier: MIT
// The parameter string's quoting rule and the stand-in's splitting of a command line, which
// must undo it exactly.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include <stdio.h>

#include "../support/host_includes.h"
#include "../support/windows_command_line.h"

#include "../../platform/posix/standin.h"

namespace {

using args_t = std::vector<std::u16string>;

std::u16string build(const args_t& args) {
  std::vector<WCHAR*> vector;
  for (const auto& a : args) vector.push_back(const_cast<WCHAR*>(a.c_str()));
  vector.push_back(nullptr);
  WCHAR* text = build_parameters(vector.data());
  EXPECT_NE(text, nullptr);
  if (!text) return u"";
  std::u16string result = text;
  // The one allocation must hold the bound of 1 + sum(2L + 3) characters and the result.
  size_t bound = 1;
  for (const auto& a : args) bound += 2 * a.size() + 3;
  EXPECT_LE(result.size() + 1, bound);
  EXPECT_GE(malloc_usable_size(text), bound * sizeof(WCHAR));
  free(text);
  return result;
}

args_t split(const std::u16string& line, bool program_name) {
  size_t count = 99;
  WCHAR** vector = standin_split_command_line(line.c_str(), line.size(), program_name, &count);
  EXPECT_NE(vector, nullptr);
  args_t result;
  if (!vector) return result;
  for (size_t i = 0; vector[i]; i++) result.push_back(vector[i]);
  EXPECT_EQ(count, result.size());
  free(vector);
  return result;
}

struct quoting_case {
  args_t args;
  std::u16string expected;
};

TEST(BuildParameters, ExamplesTable) {
  const quoting_case cases[] = {
      {{u"a"}, u"a"},
      {{u"a b"}, u"\"a b\""},
      {{u""}, u"\"\""},
      {{u"a\"b"}, u"a\\\"b"},
      {{u"a\\\"b"}, u"a\\\\\\\"b"},
      {{u"C:\\dir\\"}, u"C:\\dir\\"},
      {{u"C:\\my dir\\"}, u"\"C:\\my dir\\\\\""},
      {{u"say \"hi there\""}, u"\"say \\\"hi there\\\"\""},
      {{u"x", u"", u"y z"}, u"x \"\" \"y z\""},
      {{}, u""},
      // Only blanks and tabs cause quoting; a line feed is copied as it stands.
      {{u"a\nb"}, u"a\nb"},
      {{u"a\tb"}, u"\"a\tb\""},
      {{u"a\\\\b"}, u"a\\\\b"},
      {{u"\\\\\" x"}, u"\"\\\\\\\\\\\" x\""},
      {{u"tail\\\\ "}, u"\"tail\\\\ \""},
      {{u"end \\\\"}, u"\"end \\\\\\\\\""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto ch : c.expected) shown += (char)ch;
    EXPECT_EQ(build(c.args), c.expected) << shown;
  }
}

TEST(BuildParameters, ArgumentsAtEveryAlignmentAndLength) {
  // The argument is read eight units (a vector) at a time: the terminator in each lane of a
  // vector, from each unit offset, with blanks and quotes after it, must give the same
  // parameter string.
  for (size_t offset = 0; offset < 8; offset++) {
    for (size_t length = 0; length < 19; length++) {
      // After the terminator, units that would change the form if they were read as its own.
      alignas(16) WCHAR buffer[48];
      for (size_t i = 0; i < 48; i++) buffer[i] = i % 2 ? u' ' : u'"';
      for (size_t i = 0; i < length; i++) buffer[offset + i] = i % 3 ? u'a' : u'\\';
      buffer[offset + length] = 0;
      WCHAR* following[] = {buffer + offset, nullptr};
      WCHAR* text = build_parameters(following);
      ASSERT_NE(text, nullptr);
      std::u16string expected(buffer + offset, length);
      if (length == 0) expected = u"\"\"";
      EXPECT_EQ(std::u16string(text), expected) << "offset " << offset << ", length " << length;
      free(text);
    }
  }
}

TEST(BuildParameters, BackslashesBeforeTheArgumentAreNotItsOwn) {
  // The backslashes before a quote are counted back a vector at a time, which may read units
  // before the argument: here they are backslashes too, and must not be counted.
  const quoting_case cases[] = {
      {{u"\"x"}, u"\\\"x"},
      {{u"\\\"x"}, u"\\\\\\\"x"},
      {{u"a \\"}, u"\"a \\\\\""},
      {{u"\"\\"}, u"\\\"\\"},
  };
  for (const auto& c : cases) {
    for (size_t before = 1; before <= 9; before++) {
      WCHAR buffer[32];
      for (auto& unit : buffer) unit = u'\\';
      const std::u16string& arg = c.args[0];
      std::copy(arg.begin(), arg.end(), buffer + before);
      buffer[before + arg.size()] = 0;
      WCHAR* following[] = {buffer + before, nullptr};
      WCHAR* text = build_parameters(following);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::u16string(text), c.expected) << "after " << before << " backslashes";
      free(text);
    }
  }
}

TEST(BuildParameters, NoArgumentsIsOneTerminator) {
  WCHAR* none[] = {nullptr};
  WCHAR* text = build_parameters(none);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
  EXPECT_GE(malloc_usable_size(text), sizeof(WCHAR));
  free(text);
}

TEST(BuildParameters, RoomBeforeTheStringIsTheBlocksOwn) {
  // The same string, `room` units into a block that holds them all (the sanitizer build
  // checks each store into the room); with no arguments too.
  std::vector<std::u16string> arguments = {u"a b", u"x\"y", u"C:\\dir\\", u"plain"};
  std::vector<WCHAR*> vector;
  for (auto& a : arguments) vector.push_back(a.data());
  vector.push_back(nullptr);
  WCHAR* none[] = {nullptr};
  for (WCHAR** following : {vector.data(), none}) {
    WCHAR* plain = build_parameters(following);
    WCHAR* text = build_parameters(following, PARAMETERS_ROOM);
    ASSERT_TRUE(plain && text);
    EXPECT_EQ(std::u16string(text), std::u16string(plain));
    WCHAR* block = text - PARAMETERS_ROOM;
    for (SIZE_T i = 0; i < PARAMETERS_ROOM; i++) block[i] = u'"';
    EXPECT_GE(malloc_usable_size(block),
              (PARAMETERS_ROOM + std::u16string(text).size() + 1) * sizeof(WCHAR));
    free(plain);
    free(block);
  }
}

TEST(SplitCommandLine, RunTimeRules) {
  const struct {
    std::u16string line;
    args_t expected;
  } cases[] = {
      {u"a b\tc", {u"a", u"b", u"c"}},
      {u"  a   b  ", {u"a", u"b"}},
      {u"\"a b\" c", {u"a b", u"c"}},
      {u"a\\\\\"b c\" d", {u"a\\b c", u"d"}},  // 2n backslashes + quote
      {u"a\\\\\\\"b c", {u"a\\\"b", u"c"}},    // 2n+1 backslashes + quote
      {u"a\\b\\\\c", {u"a\\b\\\\c"}},          // backslashes not before a quote
      {u"\"a\"\"b\"", {u"a\"b"}},              // "" inside quotes
      {u"\"\"", {u""}},
      {u"\"\" \"\"", {u"", u""}},
      {u"a\"b c\"d", {u"ab cd"}},
      {u"\"unclosed arg", {u"unclosed arg"}},
      {u"a\nb", {u"a\nb"}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.line, false), c.expected);
}

TEST(SplitCommandLine, ProgramNameRule) {
  // Up to a blank outside quotes, quotes dropped, backslashes never escape.
  EXPECT_EQ(split(u"\"C:\\my dir\\p.exe\" x", true), (args_t{u"C:\\my dir\\p.exe", u"x"}));
  EXPECT_EQ(split(u"\"C:\\dir\\\" x", true), (args_t{u"C:\\dir\\", u"x"}));
  EXPECT_EQ(split(u"p\"q r\"s t", true), (args_t{u"pq rs", u"t"}));
  EXPECT_EQ(split(u"\"p\" ", true), (args_t{u"p"}));
  EXPECT_EQ(split(u"", true), (args_t{u""}));
}

// The UTF-8 split a child's exec gets: each string as the wide split converted on its own.
std::vector<std::string> split_utf8(const std::u16string& line, bool program_name,
                                    const WCHAR* first = nullptr) {
  size_t count = 99;
  size_t first_units = first ? std::u16string(first).size() : 0;
  char** vector = standin_split_command_line_utf8(line.c_str(), line.size(), program_name, first,
                                                  first_units, &count);
  EXPECT_NE(vector, nullptr);
  std::vector<std::string> result;
  if (!vector) return result;
  for (size_t i = 0; vector[i]; i++) result.push_back(vector[i]);
  EXPECT_EQ(count, result.size());
  free(vector);
  return result;
}

std::vector<std::string> converted(const args_t& wide) {
  std::vector<std::string> result;
  for (const auto& w : wide) {
    char* s = standin_utf8_from_utf16(w.c_str(), w.size(), nullptr);
    result.push_back(s);
    free(s);
  }
  return result;
}

TEST(SplitCommandLine, Utf8IsTheWideSplitConverted) {
  const std::u16string lines[] = {
      u"\"p q\" a\\\\\"b c\" \"\"\"\" x\\y",
      // A pair whose halves a dropped quote separates on the line is one character.
      std::u16string(u"p ") + (char16_t)0xD83D + u'"' + (char16_t)0xDE00 + u'"',
      // Lone halves and stray host bytes, next to backslashes and at an argument's end.
      std::u16string(u"p ") + (char16_t)0xD83D + u"\\\\\" " + (char16_t)0xDC80 + (char16_t)0xDE00 +
          u" " + (char16_t)0xD800,
      u"\u00e9t\u00e9 \u4e2d\"\u6587 x\"",
      // Other units before, at and after the stop of an ASCII word, and after whole ones.
      u"abc\u00e9defg hij\u4e2d\"k l\" abcdefgh\u00e9 ab\"\u00e9\" a\\\u00e9 abcdefg\u00e9",
      std::u16string(u"abcdefg ") + (char16_t)0xD83D + (char16_t)0xDE00 + u"abc" +
          (char16_t)0xD83D + u" x",
      u"",
      u"   ",
  };
  for (const auto& line : lines) {
    EXPECT_EQ(split_utf8(line, true), converted(split(line, true)));
    EXPECT_EQ(split_utf8(line, false), converted(split(line, false)));
  }
}

TEST(SplitCommandLine, SameAtEveryAlignment) {
  // Runs are skipped a vector (eight units) at a time: from each unit offset, each unit that
  // ends a run must be seen wherever it falls in a vector.
  const struct {
    std::u16string line;
    args_t expected;
  } cases[] = {
      {u"abcdefg\thijklmn\topq", {u"abcdefg", u"hijklmn", u"opq"}},
      {u"abcdefg hijklmn opq", {u"abcdefg", u"hijklmn", u"opq"}},
      {u"abcdef\\\"ghijklm", {u"abcdef\"ghijklm"}},
      {u"abcdefgh\\\\ijk", {u"abcdefgh\\\\ijk"}},
      {u"abc\"def ghi\tjk\"lmnop", {u"abcdef ghi\tjklmnop"}},
      {u"abcdefghijk", {u"abcdefghijk"}},
  };
  for (const auto& c : cases) {
    for (size_t offset = 0; offset < 8; offset++) {
      alignas(16) WCHAR buffer[64];
      for (auto& unit : buffer) unit = u'x';
      std::copy(c.line.begin(), c.line.end(), buffer + offset);
      buffer[offset + c.line.size()] = 0;
      size_t count = 0;
      WCHAR** vector = standin_split_command_line(buffer + offset, c.line.size(), false, &count);
      ASSERT_NE(vector, nullptr);
      args_t got(vector, vector + count);
      free(vector);
      EXPECT_EQ(got, c.expected) << "offset " << offset;
      // The program-name rule ends its run at a blank or a quote alone.
      vector = standin_split_command_line(buffer + offset, c.line.size(), true, &count);
      ASSERT_NE(vector, nullptr);
      EXPECT_EQ(std::u16string(vector[0]), split(c.line, true)[0]) << "offset " << offset;
      free(vector);
    }
  }
}

TEST(SplitCommandLine, GivenFirstArgumentIsVerbatim) {
  // The first argument is not split at all; the whole line is split by the argument rule.
  const WCHAR* name = u"/tmp/q\"dir/p r";
  EXPECT_EQ(split_utf8(u"a \"b c\"", false, name),
            (std::vector<std::string>{"/tmp/q\"dir/p r", "a", "b c"}));
  EXPECT_EQ(split_utf8(u"", true, name), (std::vector<std::string>{"/tmp/q\"dir/p r"}));
  const WCHAR pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(split_utf8(u"x", false, pair), (std::vector<std::string>{"\xf0\x9f\x98\x80", "x"}));
}

// The arguments of `line` (UTF-8, no lone surrogates) by the independent splitter of the
// end-to-end tests, behind a program name of its own.
std::vector<std::string> reference_arguments(const std::u16string& line) {
  char* bytes = standin_utf8_from_utf16(line.c_str(), line.size(), nullptr);
  std::vector<std::string> args = windows_argv(std::string("p ") + bytes);
  free(bytes);
  args.erase(args.begin());
  return args;
}

// The same arguments from the stand-in, into UTF-8 and into UTF-16 then converted.
void expect_reference_split(const std::u16string& line, const std::string& shown) {
  std::vector<std::string> expected = reference_arguments(line);
  EXPECT_EQ(split_utf8(line, false), expected) << shown;
  EXPECT_EQ(converted(split(line, false)), expected) << shown;
}

TEST(SplitCommandLine, RunsOfAVectorsLengthBeforeEachKindOfUnit) {
  // Eight units a vector, and the straight path into UTF-8 for plain arguments: a run of
  // ordinary units just short of, at and past a vector's end, then each unit that stops it,
  // from each alignment, must split as the run time's rules do.
  const std::u16string stops[] = {u"\"",       u"\\\"x\" y",  u"\\\\\" z",    u"\\q",    u"\\",
                                  u" ",        u"\t",         u"\n",          u"  \t r", u"\u00e9",
                                  u"\u00e9 s", u"\U0001F600", u"\"\"\"a b\"", u"\x7f",   u""};
  for (size_t run : {0, 1, 7, 8, 9, 15, 16, 17, 24}) {
    for (const auto& stop : stops) {
      for (size_t offset = 0; offset < 8; offset++) {
        std::u16string line(offset, u' ');
        line += std::u16string(run, u'r') + stop + u" " + std::u16string(run, u'n') + stop;
        expect_reference_split(line,
                               "run " + std::to_string(run) + ", offset " + std::to_string(offset));
      }
    }
  }
}

TEST(SplitCommandLine, LongLinesOfEveryShape) {
  // Lines of thousands of units, so the line and the split's strings cross pages (the
  // vectors stop short of a page end of either), of plain words, quoted blanks, paths with
  // backslashes before quotes and letters, and other characters.
  std::mt19937 random(20270103);
  const std::u16string pieces[] = {u"abcdefg",
                                   u"abcdefgh ",
                                   u"x",
                                   u" ",
                                   u"\t",
                                   u"\"a b c\"",
                                   u"C:\\dir\\p",
                                   u"\\\\\"",
                                   u"\\\"",
                                   u"\"C:\\my dir\\\\\"",
                                   u"\u00e9t\u00e9",
                                   u"\U0001F600",
                                   u"\"\"",
                                   u"0123456789abcdef",
                                   u"\n"};
  for (int round = 0; round < 40; round++) {
    std::u16string line;
    while (line.size() < 6000) line += pieces[random() % std::size(pieces)];
    expect_reference_split(line, "round " + std::to_string(round));
  }
}

// The direct road's command line is the quoted file, a blank and the parameter string.
args_t round_trip(const args_t& args) {
  std::u16string line = u"\"Z:\\bin\\p\" " + build(args);
  args_t got = split(line, true);
  EXPECT_FALSE(got.empty());
  if (!got.empty()) {
    EXPECT_EQ(got[0], u"Z:\\bin\\p");
    got.erase(got.begin());
  }
  return got;
}

TEST(QuotingRoundTrip, Table) {
  const args_t cases[] = {
      {u"a", u"a b", u"", u"a\"b", u"a\\\"b", u"C:\\dir\\", u"C:\\my dir\\"},
      {u"say \"hi there\""},
      {u"\"", u"\"\"", u"\\", u"\\\\", u"\\\"", u" ", u"\t", u"\n"},
      {u"", u"", u""},
      {u"x\\", u"x\\ y\\\\", u"\\\\\\\""},
      {u"\u00e9t\u00e9", u"\u4e2d \u6587", u"\U0001F600"},
      {std::u16string(1, (char16_t)0xDC80), std::u16string(u"a ") + (char16_t)0xD800},
  };
  for (const auto& args : cases) EXPECT_EQ(round_trip(args), args);
}

TEST(QuotingRoundTrip, RandomArgumentVectors) {
  std::mt19937 random(20261220);
  const char16_t alphabet[] = {u'a',
                               u'Z',
                               u' ',
                               u'\t',
                               u'"',
                               u'\\',
                               u'\\',
                               u'\n',
                               u'\u00e9',
                               (char16_t)0xD83D,
                               (char16_t)0xDC80,
                               u'\u4e2d'};
  for (int round = 0; round < 3000; round++) {
    args_t args(random() % 6);
    for (auto& arg : args) {
      size_t length = random() % 9;
      for (size_t i = 0; i < length; i++) arg += alphabet[random() % std::size(alphabet)];
    }
    ASSERT_EQ(round_trip(args), args) << "round " << round;
    std::u16string line = u"\"Z:\\bin\\p\" " + build(args);
    ASSERT_EQ(split_utf8(line, true), converted(split(line, true))) << "round " << round;
  }
}

}  // namespace
