// SPDX-License-Identifier: MIT
// The stand-in's mapping between Windows names and Unix paths.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include <string>

#include "../../platform/posix/standin.h"
#include "../support/temp_tree.h"

namespace {

// standin_unix_path as a std::string; "" with *error on failure.
std::string unix_path(const std::u16string& windows, DWORD* error = nullptr) {
  DWORD code = 0xdead;
  char* path = standin_unix_path(windows.c_str(), &code);
  if (error) *error = path ? 0 : code;
  std::string result = path ? path : "";
  free(path);
  return result;
}

std::u16string windows_path(const std::string& unix_name) {
  WCHAR* name = standin_windows_path(unix_name.c_str());
  std::u16string result = name ? name : u"(null)";
  free(name);
  return result;
}

using Paths = temp_tree;

TEST_F(Paths, WindowsNamesMapOntoTheTree) {
  make_file("Dir/File.txt");
  make_directory("Dir/Sub");
  make_file("\xd0\x94\xd0\x98\xd0\xa0/kelvin");  // ДИР
  struct {
    std::u16string windows;
    std::string unix_relative;  // "" is the tree's root itself
  } cases[] = {
      {u"Dir\\File.txt", "/Dir/File.txt"},
      {u"Dir/File.txt", "/Dir/File.txt"},
      {u"dir\\file.TXT", "/Dir/File.txt"},  // case-blind, each component
      {u"\u0434\u0438\u0440\\KELVIN", "/\xd0\x94\xd0\x98\xd0\xa0/kelvin"},  // uppercased
      {u"\u0434\u0438\u0440\\\u212aELVIN",
       "/\xd0\x94\xd0\x98\xd0\xa0/\u212aELVIN"},  // KELVIN SIGN is no K
      {u"DIR/sub\\", "/Dir/Sub"},
      {u".\\Dir\\.\\Sub\\..\\File.txt", "/Dir/File.txt"},
      {u"Dir\\missing\\More", "/Dir/missing/More"},  // missing parts kept as written
      {u"dir\\MISSING\\..\\file.txt", "/Dir/File.txt"},
      {u"Dir\\\\File.txt", "/Dir/File.txt"},  // repeated separators
      {u".", ""},
      {u"Z:dir", "/Dir"},  // drive-relative: the current directory
      {u"z:DIR\\FILE.TXT", "/Dir/File.txt"},
      {root_win + u"\\dir", "/Dir"},
      {root_win.substr(2) + u"\\dir", "/Dir"},  // rooted: the current drive
      {u"\\\\?\\" + root_win + u"\\DIR", "/Dir"},
      // Windows' normalisation of components, and verbatim names taken as written.
      {u"Dir.\\File.txt", "/Dir/File.txt"},          // a single trailing period goes
      {u"Dir\\File.txt. . ", "/Dir/File.txt"},       // the last name's periods and blanks
      {u"Dir.\\Sub.\\", "/Dir/Sub"},                 // a separator after: one period
      {u"Dir..\\x", "/Dir./x"},                      // only one of two
      {u"Dir \\x", "/Dir /x"},                       // blanks before a separator stay
      {u"...\\x", "/.../x"},                         // three periods are a name
      {u"Dir\\...", "/Dir/..."},                     // at the end too
      {u"Dir\\ .", "/Dir"},                          // a last name trimmed to nothing
      {u"\\\\?\\" + root_win + u"\\DIR.", "/DIR."},  // verbatim: kept, not found
      {u"\\\\?\\" + root_win + u"\\Dir\\File.txt ", "/Dir/File.txt "},
  };
  for (const auto& c : cases) {
    DWORD error;
    EXPECT_EQ(unix_path(c.windows, &error), root + c.unix_relative) << narrow(c.windows);
    EXPECT_EQ(error, 0u) << narrow(c.windows);
  }
}

// A program that declares no long-path awareness: a full name of MAX_PATH (260) units or more
// is too long unless it is verbatim.
TEST_F(Paths, FullNamesFromMaxPathOnAreTooLong) {
  size_t room = MAX_PATH - 1 - (root_win.size() + 1);  // the longest name that fits
  for (size_t units : {room - 1, room, room + 1, room + 40}) {
    std::u16string name(units, u'n');
    DWORD error = 0;
    std::string expected = units <= room ? root + "/" + narrow(name) : "";
    EXPECT_EQ(unix_path(name, &error), expected) << units;
    EXPECT_EQ(error, units <= room ? 0u : ERROR_FILENAME_EXCED_RANGE) << units;
    // "." and ".." count as what they resolve to, and the verbatim form has no limit.
    EXPECT_EQ(unix_path(u"x\\..\\" + name, &error), expected) << units;
    EXPECT_EQ(unix_path(u"\\\\?\\" + root_win + u"\\" + name, &error), root + "/" + narrow(name));
  }
}

TEST_F(Paths, RootedNamesAndDotDotStopAtTheRoot) {
  EXPECT_EQ(unix_path(u"Z:\\"), "/");
  EXPECT_EQ(unix_path(u"\\"), "/");
  EXPECT_EQ(unix_path(u"Z:\\..\\..\\"), "/");
  EXPECT_EQ(unix_path(u"Z:/../tmp/../"), "/");
  EXPECT_EQ(unix_path(u"\\..\\DEV\\Null"), "/dev/null");
  // Only what survives "." and ".." counts against the system's path limit.
  std::u16string long_way, deep;
  for (int i = 0; i < 2000; i++) long_way += u"some_directory\\.\\..\\";
  for (int i = 0; i < 300; i++) deep += u"some_directory\\";
  EXPECT_EQ(unix_path(u"Z:\\" + long_way + u"tmp"), "/tmp");
  DWORD error;
  EXPECT_EQ(unix_path(u"Z:\\" + deep + u"x", &error), "");
  EXPECT_EQ(error, ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(unix_path(u"Z:\\" + deep + long_way + u"..\\..\\..\\x", &error), "");
  EXPECT_EQ(error, ERROR_FILENAME_EXCED_RANGE);
  std::u16string back(300 * 3, u'.');
  for (size_t i = 2; i < back.size(); i += 3) back[i] = u'\\';
  EXPECT_EQ(unix_path(u"Z:\\" + deep + back + u"tmp"), "/tmp");
}

TEST_F(Paths, TheUnixNamespaceTakesTheRestVerbatim) {
  make_directory("Dir");
  // No case-blind lookup and no resolving of "." and ".." behind the prefix.
  EXPECT_EQ(unix_path(u"\\\\?\\unix" + wide(root) + u"/dir/../x"), root + "/dir/../x");
  EXPECT_EQ(unix_path(u"\\\\?\\unix/"), "/");
  // A backslash is a byte of a Unix name, and a name holding one has no Windows form: it names
  // nothing, not the file its backslash would lead to as a separator.
  make_file("invoice/report.pdf");
  make_file("invoice\\report.pdf");
  struct {
    std::u16string rest;
    DWORD error;
  } refused[] = {
      {wide(root) + u"/invoice\\report.pdf", ERROR_INVALID_NAME},
      {u"\\tmp\\a b", ERROR_INVALID_NAME},
      {u"relative", ERROR_PATH_NOT_FOUND},
      {u"", ERROR_PATH_NOT_FOUND},
      {u"/" + std::u16string(PATH_MAX, u'a'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : refused) {
    DWORD error;
    EXPECT_EQ(unix_path(u"\\\\?\\unix" + c.rest, &error), "") << narrow(c.rest.substr(0, 80));
    EXPECT_EQ(error, c.error) << narrow(c.rest.substr(0, 80));
  }
  EXPECT_EQ(unix_path(u"\\\\?\\unix" + wide(root) + u"/invoice/report.pdf"),
            root + "/invoice/report.pdf");
}

TEST_F(Paths, OtherDrivesAndNetworkNamesFail) {
  struct {
    std::u16string windows;
    DWORD error;
  } cases[] = {
      {u"C:\\windows", ERROR_PATH_NOT_FOUND},
      {u"c:relative", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\f", ERROR_BAD_NETPATH},
      {u"//server/share", ERROR_BAD_NETPATH},
      {u"\\\\?\\UNC\\server\\share", ERROR_BAD_NETPATH},
      {u"\\\\?\\C:\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\Volume{1}\\x", ERROR_PATH_NOT_FOUND},
      {u"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD error;
    EXPECT_EQ(unix_path(c.windows, &error), "") << narrow(c.windows);
    EXPECT_EQ(error, c.error) << narrow(c.windows);
  }
}

TEST_F(Paths, AnExactNameWinsOverACaseBlindOne) {
  make_file("same");
  make_file("Same");
  EXPECT_EQ(unix_path(u"same"), root + "/same");
  EXPECT_EQ(unix_path(u"Same"), root + "/Same");
  std::string either = unix_path(u"SAME");
  EXPECT_TRUE(either == root + "/same" || either == root + "/Same") << either;
}

TEST_F(Paths, NamesThatAreNotUtf8SurviveBothWays) {
  std::string stray = "bad\xff\xc3name";  // two bytes that are no UTF-8
  make_file(stray);
  std::u16string name = windows_path(root + "/" + stray);
  std::u16string expected = root_win + u"\\bad\xdcff\xdcc3name";
  EXPECT_EQ(name, expected);
  EXPECT_EQ(unix_path(name), root + "/" + stray);
  // Case-blind lookup works on the readable letters around the stray bytes.
  EXPECT_EQ(unix_path(u"BAD\xdcff\xdcc3NAME"), root + "/" + stray);
  // Letters beyond ASCII uppercase too.
  make_file("\xc3\xa9t\xc3\xa9");  // "été"
  EXPECT_EQ(unix_path(u"\u00c9T\u00c9"), root + "/\xc3\xa9t\xc3\xa9");
}

TEST(WindowsPath, UnixPathsReadAsDriveZ) {
  EXPECT_EQ(windows_path("/"), u"Z:\\");
  EXPECT_EQ(windows_path("/usr/bin"), u"Z:\\usr\\bin");
  EXPECT_EQ(windows_path("/usr//bin/"), u"Z:\\usr\\bin\\");
  EXPECT_EQ(windows_path("/a b/\xe2\x82\xac"), u"Z:\\a b\\\u20ac");
}

TEST_F(Paths, AMissingFileAndAMissingDirectoryDiffer) {
  make_directory("d");
  EXPECT_EQ(standin_path_error((root + "/d/none").c_str(), ENOENT), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(standin_path_error((root + "/none/f").c_str(), ENOENT), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(standin_path_error((root + "/d/f").c_str(), EACCES), ERROR_ACCESS_DENIED);
}

}  // namespace
