// SPDX-License-Identifier: MIT
// LoadStringW over the embedded string table: pointers into the resource, cut copies, absent
// strings.

#include <gtest/gtest.h>

#include "../../platform/posix/standin.h"
#include "../support/options_support.h"

namespace {

TEST(LoadString, ZeroBufferMaxGivesAPointerIntoTheResource) {
  const WCHAR* text = nullptr;
  int length = LoadStringW(GetModuleHandleW(nullptr), 101, reinterpret_cast<WCHAR*>(&text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(utf8(std::u16string(text, length)), usage_text);
}

TEST(LoadString, CopiesAndCutsToTheBuffer) {
  WCHAR buffer[2048];
  int length = LoadStringW(standin_main_module, 103, buffer, 2048);
  EXPECT_EQ(utf8(std::u16string(buffer)), documented_string(103));
  EXPECT_EQ(length, static_cast<int>(std::u16string(buffer).size()));

  WCHAR small[10];
  for (WCHAR& c : small) c = u'#';
  EXPECT_EQ(LoadStringW(standin_main_module, 104, small, 10), 9);
  EXPECT_EQ(std::u16string(small), u"Could not");

  WCHAR one[1] = {u'#'};
  EXPECT_EQ(LoadStringW(standin_main_module, 104, one, 1), 0);
  EXPECT_EQ(one[0], 0);
}

TEST(LoadString, AbsentStrings) {
  WCHAR buffer[16] = {u'#'};
  // Block 13 does not exist.
  SetLastError(0);
  EXPECT_EQ(LoadStringW(standin_main_module, 200, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // 100 shares the block of 101 but has no text: an empty string.
  buffer[0] = u'#';
  EXPECT_EQ(LoadStringW(standin_main_module, 100, buffer, 16), 0);
  EXPECT_EQ(buffer[0], 0);
  // Not our module.
  int other;
  EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(&other), 101, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

}  // namespace
