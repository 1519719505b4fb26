// The stand-in's environment, path, attribute, find and open calls, with Windows's return
// conventions and error codes.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../platform/win32/win32_api.h"
#include "lookup_fixture.h"

namespace {

using environment = temp_tree;
using full_path = temp_tree;
using attributes = temp_tree;
using find_first = temp_tree;
using open_file = temp_tree;

// GetEnvironmentVariableW into a large buffer; "(unset)" when it yields 0 and the error says so.
std::u16string variable(const char16_t* name) {
  WCHAR buffer[512];
  // A return of 0 can mean a missing variable or an empty one, and only the last error tells them
  // apart. The value set here keeps an ERROR_ENVVAR_NOT_FOUND left by an earlier call from making
  // an empty variable read as "(unset)".
  SetLastError(0xdead);
  DWORD n = GetEnvironmentVariableW(name, buffer, 512);
  if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? u"(unset)" : u"";
  // A result below 512 counts the characters copied; from 512 up it would be the size needed, and
  // the buffer would hold no value to build a string from.
  EXPECT_LT(n, 512u);
  return std::u16string(buffer, n);
}

TEST_F(environment, sizes_follow_windows_conventions) {
  // The value is four UTF-16 units long, a, b, c and the one for the stray byte, so the sizes
  // below are 5 with the terminator and 4 without.
  set_variable("LOOKUP_VALUE", "abc\xff");  // a stray byte reads as U+DCFF
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_VALUE", nullptr, 0), 5u);  // terminator counted
  // The marks show whether a call wrote to the buffer: '#' must survive the call that is given too
  // little room.
  WCHAR buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_VALUE", buffer, 4), 5u);  // too small: untouched
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_VALUE", buffer, 5), 4u);  // fits: no terminator
  // Built without a length, the string ends at the first null. A missing terminator would let the
  // '#' marks after the fourth unit into the comparison.
  EXPECT_EQ(std::u16string(buffer), u"abc\xdcff");

  unset_variable("LOOKUP_MISSING");
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_MISSING", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  set_variable("LOOKUP_EMPTY", "");
  // Seeded with a real error, so that ERROR_SUCCESS afterwards proves the call itself cleared it.
  // Callers need that to tell an empty value from a missing one.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_EMPTY", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // An empty value still has its terminator written, although the count returned is 0.
  EXPECT_EQ(buffer[0], 0);
}

// A Unix environment can hold two names that differ in case alone, which Windows' cannot. An exact
// match has to win, so that both stay reachable.
TEST_F(environment, names_match_exactly_first_then_case_blind) {
  set_variable("Lookup_Mixed", "one");
  set_variable("LOOKUP_MIXED", "two");
  EXPECT_EQ(variable(u"Lookup_Mixed"), u"one");
  EXPECT_EQ(variable(u"LOOKUP_MIXED"), u"two");
  std::u16string either = variable(u"lookup_mixed");
  // Neither spelling is exact here, so the test accepts whichever the search meets first and does
  // not pin the order of the environment.
  EXPECT_TRUE(either == u"one" || either == u"two");
  set_variable("lookup_only_lower", "x");
  EXPECT_EQ(variable(u"LOOKUP_ONLY_LOWER"), u"x");
  // A name that only begins like another, or holds it, is not that one.
  set_variable("lookup_prefixed", "p");
  // With no buffer, a variable that exists would yield its size, at least 1 for the terminator, so
  // 0 means that no name matched.
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_PREFIX", nullptr, 0), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_PREFIXED_MORE", nullptr, 0), 0u);
  // Beyond ASCII the names are compared as UTF-16, case-blind too.
  set_variable("lookup_caf\xc3\xa9", "c");
  // The stored name ends in the UTF-8 bytes of U+00E9 and the query in U+00C9, its capital. The
  // plain E on the next line must not match: case is ignored, accents are not.
  EXPECT_EQ(variable(u"LOOKUP_CAF\u00c9"), u"c");
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_CAFE", nullptr, 0), 0u);
}

// Without a PATHEXT of the user's, one is presented whose empty first element finds Unix
// programs, which have no extension; the user's own, even an empty one, is read as it stands.
TEST_F(environment, a_missing_pathext_is_presented_with_an_empty_first_element) {
  unset_variable("PATHEXT");
  EXPECT_EQ(variable(u"PATHEXT"), u";.bat;.com;.cmd;.exe");
  EXPECT_EQ(variable(u"PathExt"), u";.bat;.com;.cmd;.exe");
  // Four elements of five characters, each a semicolon and an extension, make 20; the terminator
  // makes 21.
  EXPECT_EQ(GetEnvironmentVariableW(u"PATHEXT", nullptr, 0), 21u);
  EXPECT_EQ(getenv("PATHEXT"), nullptr);  // presented, not put into what children inherit
  set_variable("PATHEXT", ".COM;.EXE");
  EXPECT_EQ(variable(u"PATHEXT"), u".COM;.EXE");
  set_variable("PATHEXT", "");
  // The helper gives "" and not "(unset)": a variable that is set but empty keeps the presented
  // list away.
  EXPECT_EQ(variable(u"PATHEXT"), u"");
  // The capital spelling has to go first, since as an exact match it would hide the lower-case one
  // set next.
  unset_variable("PATHEXT");
  set_variable("pathext", ".x");  // a name of another case is still the user's
  EXPECT_EQ(variable(u"PATHEXT"), u".x");
}

// In these cases a value is converted when it starts with '/' and holds no ';'. It is split at
// ':', absolute elements gain "Z:" and relative ones do not: "/a::/b" splits into "/a", "" and
// "/b", giving "Z:\a;.;Z:\b". The rest come back unchanged.
TEST_F(environment, a_unix_path_reads_as_directories_on_drive_z) {
  struct {
    const char* value;
    std::u16string reads;
  } cases[] = {
      {"/usr/bin:/bin", u"Z:\\usr\\bin;Z:\\bin"},
      {"/opt/tools", u"Z:\\opt\\tools"},
      {"/a::/b", u"Z:\\a;.;Z:\\b"},  // an empty Unix element is the current directory
      {"/a:rel/x", u"Z:\\a;rel\\x"},
      {"C:\\windows;C:\\bin", u"C:\\windows;C:\\bin"},  // Windows form: as is
      {"/a;/b", u"/a;/b"},
      {"\\share:/x", u"\\share:/x"},
      {"c:/x", u"c:/x"},
  };
  for (const auto& c : cases) {
    set_variable("PATH", c.value);
    EXPECT_EQ(variable(u"PATH"), c.reads) << c.value;
    // The mapping must follow the variable found, not the spelling asked for: "Path" reaches PATH
    // through the case-blind match and must read the same.
    EXPECT_EQ(variable(u"Path"), c.reads) << c.value;
  }
  set_variable("LOOKUP_OTHER", "/usr/bin:/bin");  // only PATH is mapped
  EXPECT_EQ(variable(u"LOOKUP_OTHER"), u"/usr/bin:/bin");
}

// GetFullPathNameW into a large buffer, with the file part as an offset (-1: none).
std::u16string full(const std::u16string& name, long* file_part = nullptr) {
  WCHAR buffer[1024];
  // A pointer that is neither null nor in the buffer: if the call left it alone, the offset would
  // match neither -1 nor a real position.
  WCHAR* part = reinterpret_cast<WCHAR*>(1);
  DWORD n = GetFullPathNameW(name.c_str(), 1024, buffer, &part);
  if (n == 0 || n >= 1024) return u"(failed)";
  // Handed out as an offset because the buffer ends with this function, and a pointer into it
  // would dangle.
  if (file_part) *file_part = part ? part - buffer : -1;
  EXPECT_EQ(n, std::u16string(buffer).size());
  return std::u16string(buffer, n);
}

// ".." stops at the root: in "C:\a\..\..\b" the first one removes "a", the second has nothing left
// to remove, and "C:\b" results. For a network name the root includes the share. "Z:x" is taken
// from the current directory, which lies on Z:, while "C:x" starts at the root of C:.
TEST_F(full_path, names_resolve_against_the_current_directory) {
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
      {u"a.", root_win + u"\\a"},  // trailing dots leave the last name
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

TEST_F(full_path, buffer_sizes_and_file_part) {
  std::u16string expected = root_win + u"\\dir\\name.txt";
  long part;
  EXPECT_EQ(full(u"dir\\name.txt", &part), expected);
  // "name.txt" has 8 characters, so the file part begins 8 before the end of the full name.
  EXPECT_EQ(part, static_cast<long>(expected.size() - 8));
  full(u"dir\\", &part);
  // A name ending in a backslash has no file part; the call gives a null pointer, which the helper
  // reports as -1.
  EXPECT_EQ(part, -1);

  std::u16string buffer(expected.size() + 1, u'#');
  // The size passed is one short, exactly the length without the terminator. The return then
  // counts the terminator, while on success it does not, so a caller can tell the two apart by
  // comparing the result with the size it passed.
  EXPECT_EQ(GetFullPathNameW(u"dir\\name.txt", expected.size(), buffer.data(), nullptr),
            expected.size() + 1);  // no room for the terminator: the size needed
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(GetFullPathNameW(u"dir\\name.txt", expected.size() + 1, buffer.data(), nullptr),
            expected.size());
  // A backslash, the "x" and the terminator are the 3 added to the current directory's length.
  EXPECT_EQ(GetFullPathNameW(u"x", 0, nullptr, nullptr), root_win.size() + 3);

  SetLastError(0);
  EXPECT_EQ(GetFullPathNameW(u"", 100, buffer.data(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(attributes, of_files_directories_and_missing_names) {
  make_file("Dir/File.txt");
  make_file("Dir/locked");
  chmod((root + "/Dir/locked").c_str(), 0444);
  // The directory was made as "Dir", so this also shows that lookup ignores case on a file system
  // that may not.
  EXPECT_EQ(GetFileAttributesW(u"dir"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((root_win + u"\\DIR\\FILE.TXT").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW((u"\\\\?\\unix" + wide(root) + u"/Dir").c_str()),
            FILE_ATTRIBUTE_DIRECTORY);
  if (geteuid() != 0)  // root may write anything
    EXPECT_EQ(GetFileAttributesW(u"Dir\\locked"), FILE_ATTRIBUTE_READONLY);

  // The error tells where the lookup stopped: a missing last name is ERROR_FILE_NOT_FOUND, while a
  // parent that is missing or is a file gives ERROR_PATH_NOT_FOUND. Wildcards are refused as
  // ERROR_INVALID_NAME.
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
  };
  for (const auto& f : failures) {
    // Cleared for every case, so that the code left by the one before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(f.name.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(f.name);
    EXPECT_EQ(GetLastError(), f.error) << narrow(f.name);
  }
}

// Whether FindFirstFileW(pattern) finds something; the first match's name in *first.
bool finds(const std::u16string& pattern, std::u16string* first = nullptr) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    // A miss has to mean that the directory was searched without a match. Any other error, such as
    // a missing directory, fails the test instead of passing as a plain "no match".
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << narrow(pattern);
    return false;
  }
  if (first) *first = data.cFileName;
  EXPECT_TRUE(FindClose(find));
  return true;
}

TEST_F(find_first, follows_windows_wildcard_rules) {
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
  };
  int i = 0;
  for (const auto& c : cases) {
    // A directory for each case keeps files of earlier cases from matching: "tool.*" would
    // otherwise still find "tool" when the case is about "toolbox".
    std::string dir = "case" + std::to_string(i++);
    make_file(dir + "/" + c.file);
    EXPECT_EQ(finds(wide(dir) + u"\\" + c.pattern), c.matches)
        << c.file << " " << narrow(c.pattern);
  }
}

TEST_F(find_first, fills_the_first_match_and_checks_the_directory) {
  make_file("Dir/Tool.EXE", "12345");
  make_file("Dir/tool");
  make_directory("Dir/tool.d");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"dir\\TOOL.EXE", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"Tool.EXE");  // the name as it is on disk
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  // A FILETIME counts 100-nanosecond steps from 1601, so a present-day time always reaches the
  // high half.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_TRUE(FindClose(find));
  EXPECT_FALSE(FindClose(find));  // gone once closed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  std::u16string first;
  ASSERT_TRUE(finds((u"\\\\?\\unix" + wide(root) + u"/Dir/tool.d*"), &first));
  EXPECT_EQ(first, u"tool.d");
  ASSERT_TRUE(finds(u"Dir/tool.d", &first));
  // The helper closed its own handle and kept just the name, so the search is repeated here to
  // look at the attributes.
  find = FindFirstFileW(u"Dir\\tool.d", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(CloseHandle(find));  // CloseHandle takes a find handle too

  // This moves the whole process, so relative names resolve inside Dir from here on; the failures
  // below therefore spell out their directories from the root.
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
  };
  for (const auto& f : failures) {
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW(f.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << narrow(f.pattern);
    EXPECT_EQ(GetLastError(), f.error) << narrow(f.pattern);
  }
}

// Windows opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. As the default it lets one
// helper open files and directories alike; tests of plain files pass other flags.
HANDLE open_for_reading(const std::u16string& name, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

std::u16string final_name(HANDLE file, DWORD flags = 0) {
  WCHAR buffer[1024];
  DWORD n = GetFinalPathNameByHandleW(file, buffer, 1024, flags);
  if (n == 0 || n >= 1024) return u"(failed)";
  return std::u16string(buffer, n);
}

TEST_F(open_file, final_names_are_the_real_files_on_drive_z) {
  make_file("Dir/File.txt");
  symlink((root + "/Dir/File.txt").c_str(), (root + "/link").c_str());
  // The expected name has the case found on disk and the "\\?\" prefix, whatever spelling, form or
  // link the file was opened through.
  std::u16string real = u"\\\\?\\" + root_win + u"\\Dir\\File.txt";
  struct {
    std::u16string name;
    std::u16string final_name;
  } cases[] = {
      {u"dir\\FILE.TXT", real},
      {u"\\\\?\\unix" + wide(root) + u"/Dir/File.txt", real},
      {u"\\\\?\\unix" + wide(root) + u"/link", real},  // links resolved
      {u"\\\\?\\unix" + wide(root) + u"/Dir", u"\\\\?\\" + root_win + u"\\Dir"},
      {u"\\\\?\\unix/", u"\\\\?\\Z:\\"},
  };
  for (const auto& c : cases) {
    HANDLE file = open_for_reading(c.name);
    // Fatal, because the calls after it need a valid handle.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << narrow(c.name) << " error " << GetLastError();
    EXPECT_EQ(final_name(file), c.final_name) << narrow(c.name);
    EXPECT_TRUE(CloseHandle(file));
  }
}

TEST_F(open_file, final_name_sizes_and_flags) {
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
  // The buffer has one unit more than the name, for the terminator, so that last unit is cut off
  // before comparing.
  EXPECT_EQ(buffer.substr(0, expected.size()), expected);
  // Without a volume name both the "\\?\" prefix and the drive go; substr(2) drops the "Z:" from
  // the expected path.
  EXPECT_EQ(final_name(file, VOLUME_NAME_NONE), root_win.substr(2) + u"\\f");
  EXPECT_EQ(final_name(file, FILE_NAME_OPENED), expected);

  SetLastError(0);
  // Two kinds of refusal: a flag value the call does not accept is an invalid parameter, while
  // VOLUME_NAME_NT is a real Windows option that is reported as not supported.
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), 100, 0x10), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), 100, VOLUME_NAME_NT), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), 100, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(open_file, what_cannot_be_opened_fails_with_windows_codes) {
  make_file("Dir/f");
  // Opening existing files for reading is what is supported, and most rows depart from that in one
  // respect. Creating, writing and overlapped access give ERROR_NOT_SUPPORTED, whereas a
  // disposition of 0, which is no disposition at all, gives ERROR_INVALID_PARAMETER.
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
  HANDLE file = open_for_reading(u"Dir\\f", FILE_ATTRIBUTE_NORMAL);  // attributes are ignored
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  // Closing has to retire the handle, so a second close of the same value reports failure.
  EXPECT_FALSE(CloseHandle(file));
}

}  // namespace
