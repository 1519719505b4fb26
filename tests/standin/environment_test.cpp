// SPDX-License-Identifier: MIT
// GetEnvironmentVariableW over the Unix environment: sizes, case-blind names, the presented
// PATHEXT and PATH in Windows form.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../platform/win32/win32_api.h"
#include "../support/temp_tree.h"

namespace {

using Environment = temp_tree;

// GetEnvironmentVariableW into a large buffer; "(unset)" when it yields 0 and the error says so.
std::u16string variable(const char16_t* name) {
  WCHAR buffer[512];
  SetLastError(0xdead);
  DWORD n = GetEnvironmentVariableW(name, buffer, 512);
  if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? u"(unset)" : u"";
  EXPECT_LT(n, 512u);
  return std::u16string(buffer, n);
}

TEST_F(Environment, SizesFollowWindowsConventions) {
  set_variable("LOOKUP_VALUE", "abc\xff");  // a stray byte reads as U+DCFF
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_VALUE", nullptr, 0), 5u);  // terminator counted
  WCHAR buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_VALUE", buffer, 4), 5u);  // too small: untouched
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_VALUE", buffer, 5), 4u);  // fits: no terminator
  EXPECT_EQ(std::u16string(buffer), u"abc\xdcff");

  unset_variable("LOOKUP_MISSING");
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_MISSING", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  set_variable("LOOKUP_EMPTY", "");
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_EMPTY", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(Environment, NamesMatchExactlyFirstThenCaseBlind) {
  set_variable("Lookup_Mixed", "one");
  set_variable("LOOKUP_MIXED", "two");
  EXPECT_EQ(variable(u"Lookup_Mixed"), u"one");
  EXPECT_EQ(variable(u"LOOKUP_MIXED"), u"two");
  std::u16string either = variable(u"lookup_mixed");
  EXPECT_TRUE(either == u"one" || either == u"two");
  set_variable("lookup_only_lower", "x");
  EXPECT_EQ(variable(u"LOOKUP_ONLY_LOWER"), u"x");
  // A name that only begins like another, or holds it, is not that one.
  set_variable("lookup_prefixed", "p");
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_PREFIX", nullptr, 0), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_PREFIXED_MORE", nullptr, 0), 0u);
  // Beyond ASCII the names are compared as UTF-16, case-blind too.
  set_variable("lookup_caf\xc3\xa9", "c");
  EXPECT_EQ(variable(u"LOOKUP_CAF\u00c9"), u"c");
  EXPECT_EQ(GetEnvironmentVariableW(u"LOOKUP_CAFE", nullptr, 0), 0u);
}

// Without a PATHEXT of the user's, one is presented whose empty last element finds Unix
// programs, which have no extension, after every name with one; the user's own, even an empty
// one, is read as it stands.
TEST_F(Environment, AMissingPathextIsPresentedWithAnEmptyLastElement) {
  unset_variable("PATHEXT");
  EXPECT_EQ(variable(u"PATHEXT"), u".bat;.com;.cmd;.exe;");
  EXPECT_EQ(variable(u"PathExt"), u".bat;.com;.cmd;.exe;");
  EXPECT_EQ(GetEnvironmentVariableW(u"PATHEXT", nullptr, 0), 21u);
  EXPECT_EQ(getenv("PATHEXT"), nullptr);  // presented, not put into what children inherit
  set_variable("PATHEXT", ".COM;.EXE");
  EXPECT_EQ(variable(u"PATHEXT"), u".COM;.EXE");
  set_variable("PATHEXT", "");
  EXPECT_EQ(variable(u"PATHEXT"), u"");
  unset_variable("PATHEXT");
  set_variable("pathext", ".x");  // a name of another case is still the user's
  EXPECT_EQ(variable(u"PATHEXT"), u".x");
}

TEST_F(Environment, AUnixPathReadsAsDirectoriesOnDriveZ) {
  struct {
    const char* value;
    std::u16string reads;
  } cases[] = {
      {"/usr/bin:/bin", u"Z:\\usr\\bin;Z:\\bin"},
      {"/opt/tools", u"Z:\\opt\\tools"},
      {"/a::/b", u"Z:\\a;.;Z:\\b"},  // an empty Unix element is the current directory
      {"/a:rel/x", u"Z:\\a;rel\\x"},
      {"C:\\windows;C:\\bin", u"C:\\windows;C:\\bin"},  // Windows form: as is
      // A Unix directory's name may hold a semicolon (the element is then quoted, as the
      // search list's may be) or a backslash (no Windows name holds one: it is left out).
      {"/a;/b", u"\"Z:\\a;\\b\""},
      {"/x/c;d:/bin", u"\"Z:\\x\\c;d\";Z:\\bin"},
      {"/x/a\\b:/bin", u"Z:\\bin"},
      {"/bin:/x/a\\b", u"Z:\\bin"},
      {".;C:\\bin", u".;C:\\bin"},  // relative Windows elements: Windows form
      {"\\share:/x", u"\\share:/x"},
      {"c:/x", u"c:/x"},
  };
  for (const auto& c : cases) {
    set_variable("PATH", c.value);
    EXPECT_EQ(variable(u"PATH"), c.reads) << c.value;
    EXPECT_EQ(variable(u"Path"), c.reads) << c.value;
  }
  set_variable("LOOKUP_OTHER", "/usr/bin:/bin");  // only PATH is mapped
  EXPECT_EQ(variable(u"LOOKUP_OTHER"), u"/usr/bin:/bin");
}

}  // namespace
