// SPDX-License-Identifier: MIT
// dbg_wstr and dbg_format (render.cpp): quoting, escapes, bounds, identifiers that are
// not pointers, and memory that cannot be read.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "../../debug/debug_channel.h"
#include "harness.h"

static std::u16string repeat(char16_t unit, size_t count) {
  return std::u16string(count, unit);
}

static std::string repeat_text(const char* piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; i++) text += piece;
  return text;
}

TEST(Render, StringsAreQuotedEscapedAndBounded) {
  struct row {
    std::u16string input;
    std::string expected;
  } rows[] = {
      {u"", "L\"\""},
      {u"plain text 123", "L\"plain text 123\""},
      {u"\t\n\r\"\\", "L\"\\t\\n\\r\\\"\\\\\""},
      {u"\x7f", "L\"\\007f\""},
      {u"\x01\x1f ~", "L\"\\0001\\001f ~\""},
      {u"\xd83d\xde00", "L\"\\d83d\\de00\""},  // each surrogate half by itself
      {u"\xffff", "L\"\\ffff\""},
      {repeat(u'a', 289), "L\"" + std::string(289, 'a') + "\""},
      {repeat(u'a', 290), "L\"" + std::string(289, 'a') + "\"..."},
      {repeat(u'a', 1000), "L\"" + std::string(289, 'a') + "\"..."},
      {repeat(u'\xe9', 58), "L\"" + repeat_text("\\00e9", 58) + "\""},
      {repeat(u'\xe9', 59), "L\"" + repeat_text("\\00e9", 58) + "\"..."},
      // The longest unit begins at the bound: the rendering fills the whole buffer.
      {repeat(u'a', 288) + u'\xe9' + u"b", "L\"" + std::string(288, 'a') + "\\00e9\"..."},
  };
  for (const row& r : rows) {
    std::string rendered = dbg_wstr(r.input.c_str());
    EXPECT_EQ(rendered, r.expected) << "input of " << r.input.size() << " units";
    EXPECT_LE(rendered.size(), 299u);
  }
}

TEST(Render, NullAndIntegerIdentifiers) {
  EXPECT_STREQ(dbg_wstr(nullptr), "(null)");
  EXPECT_STREQ(dbg_wstr((const WCHAR*)(uintptr_t)0x1234), "#1234");
  EXPECT_STREQ(dbg_wstr((const WCHAR*)(uintptr_t)0xffff), "#ffff");
  EXPECT_STREQ(dbg_wstr((const WCHAR*)(uintptr_t)0x1), "#0001");
}

// 0x10000 is the first value read as a pointer: map a string there when the system allows,
// otherwise the address is unmapped and must read as unreadable rather than as "#0000".
TEST(Render, ValueTenThousandHexIsAPointer) {
  void* page = mmap((void*)0x10000, 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page == (void*)0x10000) {
    memcpy(page, u"x", sizeof(u"x"));
    EXPECT_STREQ(dbg_wstr((const WCHAR*)0x10000), "L\"x\"");
    munmap(page, 4096);
  } else {
    if (page != MAP_FAILED) munmap(page, 4096);
    EXPECT_EQ(IsBadStringPtrW((const WCHAR*)0x10000, ~(ULONG_PTR)0), TRUE);
    EXPECT_STREQ(dbg_wstr((const WCHAR*)0x10000), "(invalid)");
  }
}

// Two pages, the second made unreadable: a string that runs into it is invalid, one whose
// terminator lies before it is fine, and a page that is unreadable as a whole is invalid.
TEST(Render, UnreadableMemoryIsInvalid) {
  long page_size = sysconf(_SC_PAGESIZE);
  char* pages = (char*)mmap(nullptr, 2 * page_size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page_size, page_size, PROT_NONE), 0);
  WCHAR* tail = (WCHAR*)(pages + page_size) - 4;

  for (int i = 0; i < 4; i++) tail[i] = u'a';  // no terminator before the guard page
  EXPECT_STREQ(dbg_wstr(tail), "(invalid)");
  EXPECT_EQ(IsBadStringPtrW(tail, 4), FALSE);  // the first four units are readable

  tail[3] = 0;
  EXPECT_STREQ(dbg_wstr(tail), "L\"aaa\"");

  ASSERT_EQ(mprotect(pages, page_size, PROT_NONE), 0);
  EXPECT_STREQ(dbg_wstr((const WCHAR*)pages), "(invalid)");
  munmap(pages, 2 * page_size);
}

extern thread_local const char* standin_stack_top;

// A string on the stack below the recorded top is read directly; one whose terminator lies
// past the top is probed from there on, and a unit that straddles the top is read by the probe.
TEST(Render, StackStringsBelowTheRecordedTop) {
  const char* saved = standin_stack_top;
  volatile WCHAR text[8] = {u'a', u'b', u'c', u'd', u'e', u'f', u'g', 0};
  const WCHAR* s = (const WCHAR*)text;
  standin_stack_top = (const char*)__builtin_frame_address(0);
  EXPECT_EQ(IsBadStringPtrW(s, 100), FALSE);
  EXPECT_EQ(IsBadStringPtrW(s, 3), FALSE);
  EXPECT_STREQ(dbg_wstr(s), "L\"abcdefg\"");
  for (int cut : {1, 3, 7}) {  // the top inside the string, on a unit and between two bytes
    standin_stack_top = (const char*)s + cut;
    EXPECT_EQ(IsBadStringPtrW(s, 100), FALSE) << cut;
    EXPECT_STREQ(dbg_wstr(s), "L\"abcdefg\"") << cut;
  }
  standin_stack_top = saved;
}

TEST(Render, FormatIsCutTo199Bytes) {
  std::string text(300, 'z');
  EXPECT_EQ(std::string(dbg_format("%s", text.c_str())), std::string(199, 'z'));
  EXPECT_STREQ(dbg_format("#%04x", 0xabu), "#00ab");
}
