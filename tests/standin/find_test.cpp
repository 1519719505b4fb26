// SPDX-License-Identifier: MIT
// FindFirstFileW and FindNextFileW over a Unix directory: Windows's wildcard rules, the
// matches in name order and the directory checks.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../platform/win32/win32_api.h"
#include "../support/temp_tree.h"

namespace {

using FindFirst = temp_tree;

// Whether FindFirstFileW(pattern) finds something; the first match's name in *first.
bool finds(const std::u16string& pattern, std::u16string* first = nullptr) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << narrow(pattern);
    return false;
  }
  if (first) *first = data.cFileName;
  EXPECT_TRUE(FindClose(find));
  return true;
}

TEST_F(FindFirst, FollowsWindowsWildcardRules) {
  struct {
    const char* file;
    const char16_t* pattern;
    bool matches;
  } cases[] = {
      {"tool", u"tool.*", true},  // name.* matches a name without a dot
      {"tool.exe", u"tool.*", true},
      {"TOOL.EXE", u"tool.*", true},
      {"tool.exe.bak", u"tool.*", true},
      {"toolbox", u"tool.*", false},
      {"toolbox.exe", u"tool.*", false},
      {"tool", u"*", true},
      {"tool", u"*.*", true},
      {"a.b.c", u"*.c", true},
      {"a.b.c", u"*.b", false},
      {"tool", u"t??l", true},
      {"tool", u"t?l", false},
      {"to", u"to??", true},  // '?' may match nothing at the end
      {"a.txt", u"a??.txt", true},
      {"tool.exe", u"tool.e?e", true},
      {"tool", u"t*.", true},  // "*." matches names without a dot
      {"tool.exe", u"t*.", false},
      {"tool.exe", u"TOOL.EXE", true},
      {"tool.exe", u"tool", false},
      {"tool.exe", u"tool.ex", false},
      {"\xc3\xa9t\xc3\xa9.txt", u"\u00c9T\u00c9.*", true},
      // Names compare uppercased (Unicode's simple uppercase mapping), beyond Latin too, and
      // through the few units above U+007F that uppercase into ASCII (dotless i, long s), on
      // either side. A unit without an uppercase partner is only itself.
      {"\u043F\u0440\u043E\u0433.exe", u"\u041F\u0420\u041E\u0413.*", true},
      {"\u03C3\u03BF\u03C6\u03B9\u03B1\u03C2", u"\u03A3\u039F*\u03A3", true},
      {"\u01C5", u"\u01C6", true},  // title case and small, both uppercasing to U+01C4
      {"\u017Fort", u"SORT", true},
      {"sort", u"\u017F*", true},
      {"\u0131dle", u"IDLE", true},
      {"\u0131dle", u"id?e", true},
      {"idle", u"\u0131DLE", true},
      {"\u0130zmir", u"izmir", false},
      {"\u0130zmir", u"IZMIR.*", false},
      {"\u0130zmir", u"\u0130ZMIR", true},
      {"\u212Ailn.exe", u"kiln.*", false},  // KELVIN SIGN
      {"\u212Ailn.exe", u"KI?N.EXE", false},
      {"kiln.exe", u"\u212AILN.*", false},
      {"\u212Ailn.exe", u"\u212AILN.*", true},
      {"\u2126hm", u"\u03A9HM", false},  // OHM SIGN and omega
      {"\u2126hm", u"\u03C9*", false},
      {"\u212Bngstrom", u"\u00C5NGSTROM", false},  // ANGSTROM SIGN
      {"\u212Bngstrom", u"\u00E5*", false},
      {"MA\u1E9E", u"ma\u00DF", false},  // U+1E9E and sharp s
      {"ma\u00DF", u"MA\u00DF", true},
      {"stra\u00DFe", u"STRASSE", false},  // the full mapping is no name comparison
      // The DOS wildcards, as the file systems take them: '<' any units short of the last
      // dot, '>' one unit or nothing at a dot or the end, '"' a dot or the end.
      {"tool.exe", u"<.exe", true},
      {"tool.exe", u"tool<", false},
      {"tool", u"tool<", true},
      {"to.exe", u"to>>.exe", true},
      {"tool.exe", u"too>.EXE", true},
      {"tool.exe", u"tool\"exe", true},
      {"toolxexe", u"tool\"exe", false},
      {"tool", u"tool\"", true},
      // A host name holding a character Windows forbids in names is no Windows name: no query
      // lists it. A name like a device's is an ordinary entry.
      {"a|b", u"a*", false},
      {"a:b", u"a*", false},
      {"a\x01"
       "b",
       u"a?b", false},
      {"a<b", u"a*", false},
      {"nul.txt", u"*.txt", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string dir = "case" + std::to_string(i++);
    make_file(dir + "/" + c.file);
    EXPECT_EQ(finds(wide(dir) + u"\\" + c.pattern), c.matches)
        << c.file << " " << narrow(c.pattern);
  }
}

TEST_F(FindFirst, FillsTheFirstMatchAndChecksTheDirectory) {
  make_file("Dir/Tool.EXE", "12345");
  make_file("Dir/tool");
  make_directory("Dir/tool.d");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"dir\\TOOL.EXE", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"Tool.EXE");  // the name as it is on disk
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_TRUE(FindClose(find));
  EXPECT_FALSE(FindClose(find));  // gone once closed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  std::u16string first;
  ASSERT_TRUE(finds((u"\\\\?\\unix" + wide(root) + u"/Dir/tool.d*"), &first));
  EXPECT_EQ(first, u"tool.d");
  ASSERT_TRUE(finds(u"Dir/tool.d", &first));
  find = FindFirstFileW(u"Dir\\tool.d", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(CloseHandle(find));  // CloseHandle takes a find handle too

  ASSERT_EQ(chdir("Dir"), 0);  // a pattern without a directory is looked for here
  EXPECT_TRUE(finds(u"tool.*"));

  struct {
    std::u16string pattern;
    DWORD error;
  } failures[] = {
      {root_win + u"\\none\\*", ERROR_PATH_NOT_FOUND},
      {root_win + u"\\Dir\\tool\\*", ERROR_PATH_NOT_FOUND},  // a file is no directory
      {root_win + u"\\Dir\\zzz*", ERROR_FILE_NOT_FOUND},
      {root_win + u"\\Dir\\", ERROR_FILE_NOT_FOUND},
      {u"C:\\*", ERROR_PATH_NOT_FOUND},
      // A pattern may hold the wildcards, not the other characters names may not hold; a
      // device name (any extension, any case) is a device, which this machine has none of.
      {root_win + u"\\Dir\\a|*", ERROR_INVALID_NAME},
      {root_win + u"\\Dir\\tool:s*", ERROR_INVALID_NAME},
      {root_win + u"\\Dir\\t\x1f*", ERROR_INVALID_NAME},
      {root_win + u"\\Dir\\nul.*", ERROR_FILE_NOT_FOUND},
      {root_win + u"\\Dir\\Com1.e*", ERROR_FILE_NOT_FOUND},
      // In a verbatim name a slash is no separator, but a character names may not hold.
      {u"\\\\?\\" + root_win + u"\\Dir/tool*", ERROR_INVALID_NAME},
  };
  for (const auto& f : failures) {
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW(f.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << narrow(f.pattern);
    EXPECT_EQ(GetLastError(), f.error) << narrow(f.pattern);
  }
}

// FindNextFileW goes on from the first match through the others in the same order (names
// uppercased), each once, then ends with ERROR_NO_MORE_FILES; each entry's data is its own.
TEST_F(FindFirst, NextGivesTheOtherMatchesInNameOrder) {
  for (const char* name : {"tool.zip", "TOOL.b", "tool", "Tool.a", "toolbox", "other.a"})
    make_file(std::string("d/") + name, name);
  make_directory("d/tool.dir");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((root_win + u"\\d\\tool.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> names = {data.cFileName};
  std::vector<DWORD> sizes = {data.nFileSizeLow};
  while (FindNextFileW(find, &data)) {
    names.push_back(data.cFileName);
    sizes.push_back(data.nFileSizeLow);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_FALSE(FindNextFileW(find, &data));  // still at the end
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  std::vector<std::u16string> expected = {u"tool", u"Tool.a", u"TOOL.b", u"tool.dir", u"tool.zip"};
  EXPECT_EQ(names, expected);
  std::vector<DWORD> expected_sizes = {4, 6, 6, 0, 8};
  EXPECT_EQ(sizes, expected_sizes);

  // A single match: the next one is already the end.
  find = FindFirstFileW((root_win + u"\\d\\other*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  EXPECT_FALSE(FindNextFileW(find, &data));  // a closed handle
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
