// SPDX-License-Identifier: MIT
// The names Windows reserves or forbids, call by call: device names, the characters names may
// not hold, streams, and verbatim names passed on as written.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../../platform/posix/standin.h"
#include "../support/temp_tree.h"

namespace {

using Names = temp_tree;

std::u16string full_path(const std::u16string& name) {
  WCHAR buffer[1024];
  DWORD n = GetFullPathNameW(name.c_str(), 1024, buffer, nullptr);
  return n == 0 || n >= 1024 ? u"(failed)" : std::u16string(buffer, n);
}

// What the calls that reach a file answer for each name: GetFullPathNameW's full name (it
// checks nothing, and gives a device's name as "\\.\NAME"), then GetFileAttributesW's
// attributes, or its error, which CreateFileW and GetBinaryTypeW give too. Every file named
// below exists in the tree under the name it is looked up by, so a failure is the rule's.
TEST_F(Names, WhatEachCallAnswers) {
  for (const char* file : {"Dir/nul.txt",
                           "Dir/NUL",
                           "Dir/Con.tar.gz",
                           "aux  .txt",
                           "COM1",
                           "lpt9.x",
                           "COM\u00B9",
                           "com0",
                           "COM10",
                           "nulx",
                           "lpt",
                           "nul/inside",
                           "Dir/tool",
                           "Dir/tool:stream",
                           "Dir/a|b",
                           "Dir/a<b",
                           "Dir/a>b",
                           "Dir/a\"b",
                           "Dir/a?b",
                           "Dir/a*b",
                           "Dir/a\x01"
                           "b",
                           "Dir/a\x1f"
                           "b",
                           "Dir/tool:\x01"})
    make_file(file);
  const std::u16string verbatim = u"\\\\?\\" + root_win;
  const std::u16string here = root_win + u"\\";
  const struct {
    std::u16string name;
    std::u16string full;  // empty: the name's own full name in the tree
    DWORD attributes;     // INVALID_FILE_ATTRIBUTES: the call fails with `error`
    DWORD error;
  } rows[] = {
      // "Naming Files, Paths, and Namespaces": a device's name, in any case, with any
      // extension (the name ends at its first period, blanks before it left out), last in a
      // name that is not verbatim, is the device; this machine has none.
      {u"Dir\\nul.txt", u"\\\\.\\nul", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"dir\\NUL", u"\\\\.\\NUL", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"Dir\\Con.tar.gz", u"\\\\.\\Con", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"aux  .txt", u"\\\\.\\aux", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"COM1", u"\\\\.\\COM1", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"lpt9.x", u"\\\\.\\lpt9", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"com\u00B9", u"\\\\.\\com\u00B9", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"nul:", u"\\\\.\\nul", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"Z:nul", u"\\\\.\\nul", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"Dir/prn.", u"\\\\.\\prn", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      // No device's names: ordinary files.
      {u"com0", u"", FILE_ATTRIBUTE_NORMAL, 0},
      {u"COM10", u"", FILE_ATTRIBUTE_NORMAL, 0},
      {u"nulx", u"", FILE_ATTRIBUTE_NORMAL, 0},
      {u"lpt", u"", FILE_ATTRIBUTE_NORMAL, 0},
      // Only the last component: a directory of a device's name is a directory, and so is
      // one named with a separator after it; a verbatim name is the file.
      {u"nul\\inside", u"", FILE_ATTRIBUTE_NORMAL, 0},
      {u"nul\\", u"", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"nul\\inside\\..", here + u"nul", FILE_ATTRIBUTE_DIRECTORY, 0},
      {verbatim + u"\\Dir\\nul.txt", verbatim + u"\\Dir\\nul.txt", FILE_ATTRIBUTE_NORMAL, 0},
      // The characters names may not hold, in every form; GetFullPathNameW checks nothing.
      {u"Dir\\a|b", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\a<b", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\a>b", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\a\"b", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\a?b", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\a*b", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\a\x01"
       u"b",
       u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\a\x1f"
       u"b",
       u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"D|r\\tool", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {verbatim + u"\\Dir\\a|b", verbatim + u"\\Dir\\a|b", INVALID_FILE_ATTRIBUTES,
       ERROR_INVALID_NAME},
      {verbatim + u"\\Dir\\a*b", verbatim + u"\\Dir\\a*b", INVALID_FILE_ATTRIBUTES,
       ERROR_INVALID_NAME},
      // NTFS's streams: "file:stream" is a stream of the file, which no file here has;
      // "file::$DATA" is the file itself. A stream holds no names, and its name may hold the
      // codes 1 to 31.
      {u"Dir\\tool:stream", u"", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"Dir\\tool:stream:$DATA", u"", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"Dir\\tool:\x01", u"", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"Dir\\tool::$DATA", u"", FILE_ATTRIBUTE_NORMAL, 0},
      {u"Dir\\TOOL::$data", u"", FILE_ATTRIBUTE_NORMAL, 0},
      {u"Dir\\tool:", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\tool:s:$INDEX_ALLOCATION", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir\\tool:a|b", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {u"Dir:s\\tool", u"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      // "\\?\" turns off all parsing: a backslash alone separates, and ".", ".." and the
      // empty component are passed on, names no file system holds.
      {verbatim + u"\\Dir\\tool", verbatim + u"\\Dir\\tool", FILE_ATTRIBUTE_NORMAL, 0},
      {verbatim + u"\\Dir\\", verbatim + u"\\Dir\\", FILE_ATTRIBUTE_DIRECTORY, 0},
      {verbatim + u"\\Dir\\..\\Dir\\tool", verbatim + u"\\Dir\\..\\Dir\\tool",
       INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
      {verbatim + u"\\Dir\\.\\tool", verbatim + u"\\Dir\\.\\tool", INVALID_FILE_ATTRIBUTES,
       ERROR_INVALID_NAME},
      {verbatim + u"\\Dir\\\\tool", verbatim + u"\\Dir\\\\tool", INVALID_FILE_ATTRIBUTES,
       ERROR_INVALID_NAME},
      {verbatim + u"\\Dir/tool", verbatim + u"\\Dir/tool", INVALID_FILE_ATTRIBUTES,
       ERROR_INVALID_NAME},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(narrow(r.name));
    std::u16string expected_full = r.full;
    if (expected_full.empty()) {
      expected_full = here + r.name;
      for (char16_t& c : expected_full)
        if (c == u'/') c = u'\\';
    }
    EXPECT_EQ(narrow(full_path(r.name)), narrow(expected_full));
    SetLastError(0);
    DWORD attributes = GetFileAttributesW(r.name.c_str());
    EXPECT_EQ(attributes, r.attributes);
    if (attributes == INVALID_FILE_ATTRIBUTES) EXPECT_EQ(GetLastError(), r.error);
    HANDLE file = CreateFileW(r.name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, r.attributes != INVALID_FILE_ATTRIBUTES);
    if (file != INVALID_HANDLE_VALUE)
      CloseHandle(file);
    else
      EXPECT_EQ(GetLastError(), r.error);
    DWORD type;
    if (r.attributes == INVALID_FILE_ATTRIBUTES) {
      EXPECT_FALSE(GetBinaryTypeW(r.name.c_str(), &type));
      EXPECT_EQ(GetLastError(), r.error);
    }
  }
}

// "\\?\unix" names a Unix file by its bytes; one whose name holds a character Windows forbids
// has no Windows name and is named by nothing, while a device's name is an ordinary one there.
// GetFinalPathNameByHandleW has no name to give for such a file reached through a link.
TEST_F(Names, TheUnixNamespaceAndFinalNames) {
  make_file("Dir/nul.txt");
  make_file("Dir/a|b");
  make_file("Dir/t:s");
  ASSERT_EQ(symlink("a|b", (root + "/Dir/link").c_str()), 0);
  std::u16string unix_root = u"\\\\?\\unix" + wide(root);
  HANDLE file = CreateFileW((unix_root + u"/Dir/nul.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  WCHAR buffer[1024];
  DWORD n = GetFinalPathNameByHandleW(file, buffer, 1024, 0);
  EXPECT_EQ(std::u16string(buffer, n), u"\\\\?\\" + root_win + u"\\Dir\\nul.txt");
  CloseHandle(file);
  for (const char16_t* name : {u"/Dir/a|b", u"/Dir/t:s"}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW((unix_root + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << narrow(name);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << narrow(name);
  }
  file =
      CreateFileW(u"Dir\\link", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer, 1024, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  CloseHandle(file);
}

// The rules alone.
TEST(NameRules, DeviceNamesAndForbiddenCharacters) {
  for (const char16_t* name :
       {u"CON", u"prn", u"Aux", u"nUl", u"COM1", u"com9", u"LPT1", u"lpt9", u"COM\u00B2",
        u"LPT\u00B3", u"nul.txt", u"NUL.tar.gz", u"con ", u"con  .x", u"aux:", u"nul:stream"}) {
    std::u16string n = name;
    EXPECT_TRUE(standin_reserved_device_name(n.data(), n.size())) << narrow(n);
  }
  for (const char16_t* name : {u"", u"CONX", u"xcon", u"COM0", u"COM10", u"LPT", u"COM\u00B4",
                               u"CO", u"NUL_", u" nul", u"c\u00F6n"}) {
    std::u16string n = name;
    EXPECT_FALSE(standin_reserved_device_name(n.data(), n.size())) << narrow(n);
  }
  std::u16string forbidden = u"<>:\"|?*";
  for (WCHAR c = 1; c < 32; c++) forbidden += c;
  for (unsigned c = 0; c <= 0xFFFF; c++)
    EXPECT_EQ(standin_forbidden_in_names(static_cast<WCHAR>(c)),
              forbidden.find(static_cast<char16_t>(c)) != std::u16string::npos)
        << c;
}

}  // namespace
