// SPDX-License-Identifier: MIT
// build_parameters reads and writes whole vectors: it must touch no byte past an argument's
// terminator, or before its start, that lies in another page, nor any byte past its buffer.
// The splitting of a command line reads whole words too, and must stop at its terminator.
// Each argument here ends at the end of a page followed by an inaccessible one (or begins a
// page after one, for the reads back from a quote), and the buffer is handed out (this binary
// replaces malloc) so that it ends the same way: a stray read or write is a fault. Under
// AddressSanitizer, whose allocator cannot be replaced, the buffers are the sanitizer's, which
// checks every store itself. The forms are checked against the rule written out plainly.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "../support/host_includes.h"

#include "../../platform/posix/standin.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#endif

namespace {

#if defined(UNDER_ADDRESS_SANITIZER)
const bool sanitized = true;
#else
const bool sanitized = false;
#endif

const size_t page = 4096;

// Two pages, the second inaccessible; the `bytes` returned end where the second begins.
char* at_page_end(size_t bytes) {
  size_t pages = (bytes + page - 1) / page + 1;
  auto base = (char*)mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  mprotect(base + (pages - 1) * page, page, PROT_NONE);
  return base + (pages - 1) * page - bytes;
}

void release(const char* at, size_t bytes) {
  size_t pages = (bytes + page - 1) / page + 1;
  auto base = (char*)((uintptr_t)(at + bytes) - (pages - 1) * page);
  munmap(base, pages * page);
}

bool guard_next;
void* guarded;
size_t guarded_bytes;  // the mapping's, the tail included

// Bytes of a known value between the guarded buffer and the page end, when asked: a write
// past the buffer that stays in its page changes one.
size_t guard_tail;
const unsigned char tail_value = 0xA5;

bool tail_intact() {
  if (sanitized) return true;  // the sanitizer checks the stores
  for (size_t i = guarded_bytes - guard_tail; i < guarded_bytes; i++)
    if (((unsigned char*)guarded)[i] != tail_value) return false;
  return true;
}

}  // namespace

#if !defined(UNDER_ADDRESS_SANITIZER)
extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t bytes) {
  if (!guard_next) return __libc_malloc(bytes);
  guard_next = false;
  guarded = at_page_end(bytes + guard_tail);
  guarded_bytes = bytes + guard_tail;
  if (guarded) memset((char*)guarded + bytes, tail_value, guard_tail);
  return guarded;
}

extern "C" void free(void* p) {
  if (p && p == guarded) {
    release((char*)p, guarded_bytes);
    guarded = nullptr;
    return;
  }
  __libc_free(p);
}
#endif

namespace {

using args_t = std::vector<std::u16string>;

std::u16string plain_form(const args_t& args) {
  std::u16string out;
  for (size_t k = 0; k < args.size(); k++) {
    const std::u16string& a = args[k];
    if (k) out += u' ';
    bool quoted = a.empty() || a.find_first_of(u" \t") != std::u16string::npos;
    size_t n = 0;
    if (quoted) out += u'"';
    for (char16_t c : a) {
      if (c == u'"') out.append(n + 1, u'\\');
      n = c == u'\\' ? n + 1 : 0;
      out += c;
    }
    if (quoted) out.append(n, u'\\') += u'"';
  }
  return out;
}

// The arguments, each ending at a page's end, through build_parameters into a guarded buffer.
std::u16string build_guarded(const args_t& args) {
  std::vector<WCHAR*> vector;
  for (const auto& a : args) {
    auto at = (WCHAR*)at_page_end((a.size() + 1) * sizeof(WCHAR));
    std::copy(a.begin(), a.end(), at);
    at[a.size()] = 0;
    vector.push_back(at);
  }
  vector.push_back(nullptr);
  guard_next = true;
  WCHAR* text = build_parameters(vector.data());
  guard_next = false;
  std::u16string result = text ? text : u"(null)";
  free(text);
  for (size_t k = 0; k < args.size(); k++)
    release((char*)vector[k], (args[k].size() + 1) * sizeof(WCHAR));
  return result;
}

TEST(BuildParametersBounds, FormsThatFillTheirBound) {
  // Empty arguments fill their bound exactly; quotes, backslashes and a closing run come
  // nearest to it otherwise; lengths around four and eight units.
  const args_t cases[] = {
      {u""},
      {u"", u""},
      {u"a", u""},
      {u"\""},
      {u"\"\"\"\"\"\"\"\""},
      {u"a\""},
      {u"\\\""},
      {u" \\"},
      {u"x \\\\\\"},
      {u"\" \""},
      {u"abc", u"abcd", u"abcde", u"abcdefgh", u"abcdefghi"},
      {u"ab\"cdefgh\"", u"\"abcdefg"},
      {u"\t\t\t\t\t\t\t\t"},
  };
  for (const auto& args : cases) EXPECT_EQ(build_guarded(args), plain_form(args));
}

TEST(BuildParametersBounds, RandomVectors) {
  std::mt19937 random(20261221);
  const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'\u00e9'};
  for (int round = 0; round < 400; round++) {
    args_t args(1 + random() % 5);
    for (auto& arg : args) {
      size_t length = random() % 13;
      for (size_t i = 0; i < length; i++) arg += alphabet[random() % std::size(alphabet)];
    }
    ASSERT_EQ(build_guarded(args), plain_form(args)) << "round " << round;
  }
}

TEST(BuildParametersBounds, MoreArgumentsThanTheSizingPassRecords) {
  // Past the arguments whose quoting the sizing pass records, each is asked again.
  args_t args;
  for (int k = 0; k < 70000; k++) args.push_back(k % 3 == 0 ? u"a b" : k % 3 == 1 ? u"" : u"c\"");
  std::vector<WCHAR*> vector;
  for (auto& a : args) vector.push_back(a.data());
  vector.push_back(nullptr);
  WCHAR* text = build_parameters(vector.data());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), plain_form(args));
  free(text);
}

TEST(BuildParametersBounds, BackslashRunsAroundAVector) {
  // The backslashes before a quote or the closing quote are counted back eight units at a
  // time: runs shorter than, as long as and longer than a vector, after prefixes that place
  // them across a vector's edge, before a quote, at the end of a quoted argument and after an
  // earlier quote (where the count must stop).
  const std::u16string prefixes[] = {u"", u"a", u"a b", u"abcdefg", u"\"", u"x\"\t"};
  args_t args;
  for (size_t run : {1, 7, 8, 9, 15, 16, 17}) {
    std::u16string backslashes(run, u'\\');
    for (const auto& prefix : prefixes) {
      args.push_back(prefix + backslashes + u"\"x");
      args.push_back(prefix + backslashes);
      args.push_back(prefix + u" " + backslashes);
      args.push_back(prefix + backslashes + u"\"" + backslashes + u"\t");
    }
  }
  EXPECT_EQ(build_guarded(args), plain_form(args));
}

TEST(BuildParametersBounds, ArgumentsThatBeginAPage) {
  // The backslashes before a quote are read a vector before it: an argument at the start of a
  // page after an inaccessible one must be read from its own page only.
  const args_t cases[] = {{u"\""},         {u"\\\""},       {u"a\"b"}, {u"\\\\\\\"x y\\"},
                          {u"abcdef\\\""}, {u"abcdefgh\""}, {u" \\"},  {u""}};
  for (const auto& args : cases) {
    std::vector<WCHAR*> vector;
    std::vector<char*> bases;
    for (const auto& a : args) {
      auto base = (char*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(base, MAP_FAILED);
      mprotect(base, page, PROT_NONE);
      auto at = (WCHAR*)(base + page);
      std::copy(a.begin(), a.end(), at);
      at[a.size()] = 0;
      vector.push_back(at);
      bases.push_back(base);
    }
    vector.push_back(nullptr);
    WCHAR* text = build_parameters(vector.data());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), plain_form(args));
    free(text);
    for (char* base : bases) munmap(base, 2 * page);
  }
}

TEST(BuildParametersBounds, ArgumentsInARowAtPageEdges) {
  // Arguments right after one another's terminators, as start's argv lies: the row ends flush
  // against an inaccessible page, and begins right after one, at every length (so every lane),
  // plain ones copied as one stretch and the others around them.
  const std::u16string pieces[] = {u"ab", u"", u"cdefghijk", u"l m", u"n\"o", u"pq\\", u"r"};
  for (size_t n = 1; n <= 24; n++) {
    args_t args;
    for (size_t k = 0; k < n; k++) args.push_back(pieces[(k * 5 + n) % 7]);
    size_t units = 0;
    for (const auto& a : args) units += a.size() + 1;
    for (bool at_end : {true, false}) {
      char* base = nullptr;
      WCHAR* row;
      if (at_end) {
        row = (WCHAR*)at_page_end(units * sizeof(WCHAR));
      } else {
        base = (char*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        ASSERT_NE(base, MAP_FAILED);
        mprotect(base, page, PROT_NONE);
        row = (WCHAR*)(base + page);
      }
      ASSERT_NE(row, nullptr);
      std::vector<WCHAR*> vector;
      WCHAR* at = row;
      for (const auto& a : args) {
        vector.push_back(at);
        at = std::copy(a.begin(), a.end(), at);
        *at++ = 0;
      }
      vector.push_back(nullptr);
      WCHAR* text = build_parameters(vector.data());
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::u16string(text), plain_form(args)) << n << " arguments";
      free(text);
      if (at_end)
        release((char*)row, units * sizeof(WCHAR));
      else
        munmap(base, 2 * page);
    }
  }
}

TEST(SplitCommandLineBounds, LinesThatEndAtAPageEnd) {
  // Every length up to three words, each unit that ends a run in every place of its word.
  const std::u16string pieces[] = {u"abcdefghijkl", u"a b\tc d e f", u"a\"b c\" d\\",
                                   u"\\\\\"x y\\", u"\"\"\"\"\"\"\""};
  for (const auto& piece : pieces) {
    for (size_t length = 0; length <= piece.size(); length++) {
      std::u16string line = piece.substr(0, length);
      auto at = (WCHAR*)at_page_end((line.size() + 1) * sizeof(WCHAR));
      ASSERT_NE(at, nullptr);
      std::copy(line.begin(), line.end(), at);
      at[line.size()] = 0;
      for (bool program_name : {false, true}) {
        size_t count = 0, expected_count = 0;
        WCHAR** got = standin_split_command_line(at, line.size(), program_name, &count);
        WCHAR** expected =
            standin_split_command_line(line.c_str(), line.size(), program_name, &expected_count);
        ASSERT_TRUE(got && expected);
        ASSERT_EQ(count, expected_count);
        for (size_t i = 0; i < count; i++) EXPECT_EQ(std::u16string(got[i]), expected[i]);
        free(got);
        free(expected);
        char** utf8 =
            standin_split_command_line_utf8(at, line.size(), program_name, nullptr, 0, &count);
        ASSERT_NE(utf8, nullptr);
        EXPECT_EQ(count, expected_count);
        free(utf8);
      }
      release((char*)at, (line.size() + 1) * sizeof(WCHAR));
    }
  }
}

TEST(SplitCommandLineBounds, Utf8BlockThatEndsAtAPageEnd) {
  // The UTF-8 split stores a narrowed vector and a run of backslashes whole, past what it
  // keeps: with its block ending at a page's end, or a few bytes before one, the lines that
  // leave the least room behind the strings must split as they do in an ordinary block, and
  // write nothing past theirs.
  const std::u16string lines[] = {u"",         u"a",           u"\"",       u"\\",
                                  u"a\\",      u"\\\\\"",      u"\"\"",     u"abcdefg",
                                  u"abcdefgh", u"a b c d e f", u"\"a b\"",  u"\u00e9",
                                  u"ab\u00e9", u"x\\\\",       u"\"\\\\\"", u"          "};
  for (const auto& line : lines) {
    for (bool program_name : {false, true}) {
      for (size_t tail : {0, 5, 32}) {
        size_t count = 0, expected_count = 0;
        char** expected = standin_split_command_line_utf8(line.c_str(), line.size(), program_name,
                                                          nullptr, 0, &expected_count);
        guard_next = true, guard_tail = tail;
        char** got = standin_split_command_line_utf8(line.c_str(), line.size(), program_name,
                                                     nullptr, 0, &count);
        guard_next = false;
        ASSERT_TRUE(got && expected);
        EXPECT_TRUE(tail_intact()) << "tail " << tail;
        ASSERT_EQ(count, expected_count);
        for (size_t i = 0; i < count; i++) EXPECT_STREQ(got[i], expected[i]);
        free(got);
        free(expected);
        guard_tail = 0;
      }
    }
  }
}

TEST(WideVectorBounds, BlockThatEndsAtAPageEnd) {
  // Strings in a row are widened a block at a time, the last block past the last terminator: with
  // the block ending at a page's end, or a few bytes before one, nothing may be written past it.
  const std::vector<std::string> rows[] = {
      {""},
      {"a"},
      {"abcdefg", "abcdefgh"},
      {std::string(64, 'a'), ""},
      {std::string(200, 'b'), std::string(63, 'c'), std::string(65, 'd')},
      {std::string(100, 'e') + "\xc3\xa9", "f\xff"}};
  for (const auto& strings : rows) {
    std::string row;
    std::vector<size_t> at;
    for (const auto& s : strings) at.push_back(row.size()), row += s, row += '\0';
    std::vector<char*> vector;
    for (size_t a : at) vector.push_back(&row[a]);
    for (size_t tail : {0, 5, 32}) {
      guard_next = true, guard_tail = tail;
      WCHAR** wide = standin_utf16_vector_from_utf8(vector.data(), vector.size());
      guard_next = false;
      ASSERT_NE(wide, nullptr);
      if (!sanitized) EXPECT_EQ(wide, guarded);  // the block handed out at the page end holds them
      EXPECT_TRUE(tail_intact()) << "tail " << tail;
      for (size_t i = 0; i < strings.size(); i++) {
        size_t units = 0;
        WCHAR* expected = standin_utf16_from_utf8(strings[i].c_str(), strings[i].size(), &units);
        EXPECT_EQ(std::u16string(wide[i]), std::u16string(expected, units));
        free(expected);
      }
      free(wide);
      guard_tail = 0;
    }
  }
}

TEST(HeapStrings, RandomLinesAndArgumentsInBlocksOfTheirSize) {
  // Lines, arguments and rows of strings each in a heap block of exactly its size, as the fast
  // paths meet them. Over a tagged heap (the emulated leg runs this binary so) a read past a
  // block's last 16-byte granule faults; here the results are held to the plain forms.
  if (getenv("TOVO_EXPECT_TAGGED_HEAP")) {
    void* a = malloc(16);
    EXPECT_NE((uintptr_t)a >> 56, 0u) << "the heap should be tagged in this run";
    free(a);
  }
  std::mt19937 random(20270104);
  const char16_t alphabet[] = {u'a',  u'b',      u' ',      u'\t',    u'"',
                               u'\\', u'\u00e9', u'\xd83d', u'\xde00'};
  for (int round = 0; round < 300; round++) {
    size_t length = random() % 70;
    auto line = (WCHAR*)malloc((length + 1) * sizeof(WCHAR));
    ASSERT_NE(line, nullptr);
    for (size_t i = 0; i < length; i++) line[i] = alphabet[random() % std::size(alphabet)];
    line[length] = 0;
    bool program_name = round % 2;
    size_t count = 0, plain_count = 0;
    WCHAR** wide = standin_split_command_line(line, length, program_name, &count);
    WCHAR** wide_plain = standin_split_command_line_plain(line, length, program_name, &plain_count);
    ASSERT_TRUE(wide && wide_plain);
    ASSERT_EQ(count, plain_count) << "round " << round;
    for (size_t i = 0; i < count; i++) EXPECT_EQ(std::u16string(wide[i]), wide_plain[i]);
    char** utf8 = standin_split_command_line_utf8(line, length, program_name, nullptr, 0, &count);
    char** utf8_plain =
        standin_split_command_line_utf8_plain(line, length, program_name, nullptr, 0, &plain_count);
    ASSERT_TRUE(utf8 && utf8_plain);
    ASSERT_EQ(count, plain_count) << "round " << round;
    for (size_t i = 0; i < count; i++) EXPECT_STREQ(utf8[i], utf8_plain[i]);
    EXPECT_EQ(standin_wide_length(line), length);
    free(wide), free(wide_plain), free(utf8), free(utf8_plain), free(line);

    std::vector<WCHAR*> arguments;
    for (size_t k = random() % 6; k > 0; k--) {
      size_t units = random() % 30;
      auto a = (WCHAR*)malloc((units + 1) * sizeof(WCHAR));
      for (size_t i = 0; i < units; i++) a[i] = alphabet[random() % std::size(alphabet)];
      a[units] = 0;
      arguments.push_back(a);
    }
    arguments.push_back(nullptr);
    WCHAR* parameters = build_parameters(arguments.data());
    WCHAR* parameters_plain = build_parameters_plain(arguments.data());
    ASSERT_TRUE(parameters && parameters_plain);
    EXPECT_EQ(std::u16string(parameters), parameters_plain) << "round " << round;
    free(parameters), free(parameters_plain);
    for (WCHAR* a : arguments) free(a);

    // A row of UTF-8 strings in one block of its size, and the same strings apart.
    std::string row;
    std::vector<size_t> at;
    for (size_t k = 1 + random() % 6; k > 0; k--) {
      at.push_back(row.size());
      for (size_t i = random() % 40; i > 0; i--) row += "ab \xc3\xa9\xff"[random() % 6];
      row += '\0';
    }
    auto block = (char*)malloc(row.size());
    memcpy(block, row.data(), row.size());
    std::vector<char*> strings;
    for (size_t a : at) strings.push_back(block + a);
    WCHAR** widened = standin_utf16_vector_from_utf8(strings.data(), strings.size());
    ASSERT_NE(widened, nullptr);
    for (size_t i = 0; i < strings.size(); i++) {
      size_t units = 0;
      WCHAR* expected = standin_utf16_from_utf8(strings[i], strlen(strings[i]), &units);
      EXPECT_EQ(std::u16string(widened[i]), std::u16string(expected, units)) << "round " << round;
      free(expected);
    }
    free(widened), free(block);
  }
}

}  // namespace
