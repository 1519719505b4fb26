// SPDX-License-Identifier: MIT
// The stand-in's path, attribute and open calls, with Windows's return conventions and error
// codes.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../platform/win32/win32_api.h"
#include "../support/temp_tree.h"

namespace {

using FullPath = temp_tree;
using Attributes = temp_tree;
using OpenFile = temp_tree;

// GetFullPathNameW into a large buffer, with the file part as an offset (-1: none).
std::u16string full(const std::u16string& name, long* file_part = nullptr) {
  WCHAR buffer[1024];
  // Starts as a non-null dummy, so the -1 for "no file part" appears only if the call itself
  // stores null.
  WCHAR* part = reinterpret_cast<WCHAR*>(1);
  DWORD n = GetFullPathNameW(name.c_str(), 1024, buffer, &part);
  // A result of 1024 or more would be the size needed, not a length, and the buffer would hold no
  // name to read.
  if (n == 0 || n >= 1024) return u"(failed)";
  if (file_part) *file_part = part ? part - buffer : -1;
  EXPECT_EQ(n, std::u16string(buffer).size());
  return std::u16string(buffer, n);
}

// Relative names land under root_win, the test directory, which is also the current directory of
// drive Z. So Z:x resolves there, while C:x starts at the root of C. Climbing stops at the root:
// C:\a\..\..\b gives C:\b, and for a UNC name the share belongs to the root, so two ".." still
// leave \\server\share.
TEST_F(FullPath, NamesResolveAgainstTheCurrentDirectory) {
  struct {
    std::u16string name;
    std::u16string full;
  } cases[] = {
      {u"a", root_win + u"\\a"},
      {u"a\\b\\..\\c", root_win + u"\\a\\c"},
      {u"a/b/./c", root_win + u"\\a\\b\\c"},
      {u"a\\", root_win + u"\\a\\"},  // a trailing backslash stays
      {u".", root_win},
      {u".\\", root_win + u"\\"},
      {u"a.", root_win + u"\\a"},          // trailing dots leave the last name
      {u"a . .", root_win + u"\\a"},       // and its blanks
      {u"a.\\b", root_win + u"\\a\\b"},    // a single trailing period goes
      {u"a..\\b", root_win + u"\\a.\\b"},  // only one of them
      {u"a \\b", root_win + u"\\a \\b"},   // blanks before a separator stay
      {u"a.\\", root_win + u"\\a\\"},
      {u"...\\b", root_win + u"\\...\\b"},  // three or more periods are a name
      {u"b\\....", root_win + u"\\b\\...."},
      {u"b\\ ", root_win + u"\\b\\"},  // a last name trimmed to nothing
      {u"\\x\\y", u"Z:\\x\\y"},
      {u"/x//y", u"Z:\\x\\y"},
      {u"Z:x", root_win + u"\\x"},
      {u"C:x", u"C:\\x"},
      {u"C:\\a\\..\\..\\b", u"C:\\b"},
      {u"C:\\", u"C:\\"},
      {u"\\\\server\\share\\a\\..\\..\\b", u"\\\\server\\share\\b"},
      {u"\\\\?\\unix/a/../b", u"\\\\?\\unix/a/../b"},  // verbatim names are not touched
  };
  for (const auto& c : cases) EXPECT_EQ(full(c.name), c.full) << narrow(c.name);
}

TEST_F(FullPath, BufferSizesAndFilePart) {
  std::u16string expected = root_win + u"\\dir\\name.txt";
  long part;
  EXPECT_EQ(full(u"dir\\name.txt", &part), expected);
  // "name.txt" has 8 characters, so the file part starts 8 before the end.
  EXPECT_EQ(part, static_cast<long>(expected.size() - 8));
  // A name ending in a backslash has no last component, hence no file part.
  full(u"dir\\", &part);
  EXPECT_EQ(part, -1);

  // One unit longer than the name, so the two counts tried below sit on either side of the limit:
  // the name alone, then the name with its terminator.
  std::u16string buffer(expected.size() + 1, u'#');
  EXPECT_EQ(GetFullPathNameW(u"dir\\name.txt", expected.size(), buffer.data(), nullptr),
            expected.size() + 1);  // no room for the terminator: the size needed
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(GetFullPathNameW(u"dir\\name.txt", expected.size() + 1, buffer.data(), nullptr),
            expected.size());
  // The size for "x" is root_win plus a backslash, the "x" and the terminator, hence 3 more.
  EXPECT_EQ(GetFullPathNameW(u"x", 0, nullptr, nullptr), root_win.size() + 3);

  // The error is cleared first so that a code left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(GetFullPathNameW(u"", 100, buffer.data(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(Attributes, OfFilesDirectoriesAndMissingNames) {
  make_file("Dir/File.txt");
  make_file("Dir/locked");
  // Mode 0444 takes away write permission, which is what the READONLY check below depends on.
  ASSERT_EQ(chmod((root + "/Dir/locked").c_str(), 0444), 0) << strerror(errno);
  EXPECT_EQ(GetFileAttributesW(u"dir"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((root_win + u"\\DIR\\FILE.TXT").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW((u"\\\\?\\unix" + wide(root) + u"/Dir").c_str()),
            FILE_ATTRIBUTE_DIRECTORY);
  if (geteuid() != 0)  // root may write anything
    EXPECT_EQ(GetFileAttributesW(u"Dir\\locked"), FILE_ATTRIBUTE_READONLY);

  // A symbolic link's own attributes, whether or not its target exists; a link on the way is
  // followed.
  ASSERT_EQ(symlink("File.txt", (root + "/Dir/to_file").c_str()), 0);
  // From inside Dir, ".." is the test directory, so Dir\to_dir\Dir\File.txt goes through the link
  // and comes back to the same File.txt.
  ASSERT_EQ(symlink("..", (root + "/Dir/to_dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (root + "/Dir/dangling").c_str()), 0);
  // A link as the last component is reported as a link, and gains the directory flag only when it
  // leads to a directory. The trailing dot of "Dir\dangling." is trimmed before the lookup, so it
  // names the same link.
  struct {
    std::u16string name;
    DWORD attributes;
  } links[] = {
      {u"Dir\\to_file", FILE_ATTRIBUTE_REPARSE_POINT},
      {u"Dir\\TO_DIR", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
      {u"Dir\\dangling", FILE_ATTRIBUTE_REPARSE_POINT},
      {u"Dir\\to_dir\\Dir\\File.txt", FILE_ATTRIBUTE_NORMAL},
      {u"Dir\\dangling.", FILE_ATTRIBUTE_REPARSE_POINT},
  };
  for (const auto& l : links)
    EXPECT_EQ(GetFileAttributesW(l.name.c_str()), l.attributes) << narrow(l.name);

  struct {
    std::u16string name;
    DWORD error;
  } failures[] = {
      {u"Dir\\none.txt", ERROR_FILE_NOT_FOUND},
      {u"none\\File.txt", ERROR_PATH_NOT_FOUND},
      {u"Dir\\File.txt\\below", ERROR_PATH_NOT_FOUND},
      {u"C:\\windows", ERROR_PATH_NOT_FOUND},
      {u"Dir\\*.txt", ERROR_INVALID_NAME},
      {u"Dir\\File.tx?", ERROR_INVALID_NAME},
      {u"Dir\\dangling\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\" + root_win + u"\\Dir\\File.txt.", ERROR_FILE_NOT_FOUND},
      {std::u16string(MAX_PATH, u'n'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& f : failures) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(f.name.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(f.name);
    EXPECT_EQ(GetLastError(), f.error) << narrow(f.name);
  }
}

// The default flag lets the same helper open directories, which are refused without backup
// semantics.
HANDLE open_for_reading(const std::u16string& name, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

// Both a plain failure (0) and a buffer that is too small (1024 or more) come back as "(failed)";
// otherwise n is the length without the terminator.
std::u16string final_name(HANDLE file, DWORD flags = 0) {
  WCHAR buffer[1024];
  DWORD n = GetFinalPathNameByHandleW(file, buffer, 1024, flags);
  if (n == 0 || n >= 1024) return u"(failed)";
  return std::u16string(buffer, n);
}

TEST_F(OpenFile, FinalNamesAreTheRealFilesOnDriveZ) {
  make_file("Dir/File.txt");
  ASSERT_EQ(symlink((root + "/Dir/File.txt").c_str(), (root + "/link").c_str()), 0)
      << strerror(errno);
  // A link to a Unix name holding a backslash: the file has no Windows name, and the one its
  // backslash would spell is another file's.
  make_file("Dir\\File.txt");
  ASSERT_EQ(symlink((root + "/Dir\\File.txt").c_str(), (root + "/odd_link").c_str()), 0)
      << strerror(errno);
  // However the file was reached, by another case, a Unix name or a link, its handle must give
  // this one spelling, with the case stored on disk.
  std::u16string real = u"\\\\?\\" + root_win + u"\\Dir\\File.txt";
  struct {
    std::u16string name;
    std::u16string final_name;
  } cases[] = {
      {u"\\\\?\\unix" + wide(root) + u"/odd_link", u"(failed)"},
      {u"dir\\FILE.TXT", real},
      {u"\\\\?\\unix" + wide(root) + u"/Dir/File.txt", real},
      {u"\\\\?\\unix" + wide(root) + u"/link", real},  // links resolved
      {u"\\\\?\\unix" + wide(root) + u"/Dir", u"\\\\?\\" + root_win + u"\\Dir"},
      {u"\\\\?\\unix/", u"\\\\?\\Z:\\"},
  };
  for (const auto& c : cases) {
    // Each open has to succeed, even that of odd_link; there only the question for the final name
    // fails, since the handle is good but no Windows name can express the file.
    HANDLE file = open_for_reading(c.name);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << narrow(c.name) << " error " << GetLastError();
    EXPECT_EQ(final_name(file), c.final_name) << narrow(c.name);
    EXPECT_TRUE(CloseHandle(file));
  }
}

TEST_F(OpenFile, FinalNameSizesAndFlags) {
  make_file("f");
  HANDLE file = open_for_reading(u"f", 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::u16string expected = u"\\\\?\\" + root_win + u"\\f";
  std::u16string buffer(expected.size() + 1, u'#');
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), expected.size(), 0),
            expected.size() + 1);  // too small: the size with the terminator
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), expected.size() + 1, 0),
            expected.size());
  // The buffer has one extra unit for the terminator, so only the part before it is compared.
  EXPECT_EQ(buffer.substr(0, expected.size()), expected);
  EXPECT_EQ(final_name(file, VOLUME_NAME_NONE), root_win.substr(2) + u"\\f");
  EXPECT_EQ(final_name(file, FILE_NAME_OPENED), expected);

  SetLastError(0);
  // A flag value the call does not know is an invalid parameter, whereas VOLUME_NAME_NT is
  // recognised but reported as not supported.
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), 100, 0x10), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), 100, VOLUME_NAME_NT), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(CloseHandle(file));
  // The handle value is unchanged, but after CloseHandle it must be refused as invalid.
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), 100, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Most rows vary a single aspect of an open that would otherwise work, such as the name, access,
// disposition or flags, so each expected code has one cause. Unsupported requests for Dir\f fail
// although the file exists, and a disposition of 0 counts as an invalid parameter, not as an
// unsupported one.
TEST_F(OpenFile, WhatCannotBeOpenedFailsWithWindowsCodes) {
  make_file("Dir/f");
  struct {
    std::u16string name;
    DWORD access, disposition, flags;
    DWORD error;
  } cases[] = {
      {u"Dir", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},  // no backup semantics
      {u"Dir\\none", GENERIC_READ, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
      {u"none\\f", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\unix" + wide(root) + u"/none", GENERIC_READ, OPEN_EXISTING,
       FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_NOT_FOUND},
      {u"C:\\f", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {u"Dir\\f", GENERIC_READ, CREATE_ALWAYS, 0, ERROR_NOT_SUPPORTED},
      {u"Dir\\f", GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_NOT_SUPPORTED},
      {u"Dir\\f", GENERIC_READ, OPEN_EXISTING, 0x40000000u /* overlapped */, ERROR_NOT_SUPPORTED},
      {u"Dir\\f", GENERIC_READ, 0, 0, ERROR_INVALID_PARAMETER},
      {u"Dir\\*", GENERIC_READ, OPEN_EXISTING, 0, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(c.name.c_str(), c.access, FILE_SHARE_READ, nullptr, c.disposition,
                          c.flags, nullptr),
              INVALID_HANDLE_VALUE)
        << narrow(c.name);
    EXPECT_EQ(GetLastError(), c.error) << narrow(c.name);
  }
  // Unlike the overlapped flag in the table, an attribute bit in the same argument does not make
  // the open fail.
  HANDLE file = open_for_reading(u"Dir\\f", FILE_ATTRIBUTE_NORMAL);  // attributes are ignored
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  // Closing twice must fail the second time, so a closed handle has to be recognised as such.
  EXPECT_FALSE(CloseHandle(file));
}

}  // namespace
