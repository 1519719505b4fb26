// SPDX-License-Identifier: MIT
// The target lookup: search_path over the current directory, PATH and PATHEXT, and
// translate_unix_name through the "\\?\unix" namespace. Each test runs in its own tree.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_tree.h"

#include "../support/host_includes.h"

namespace {

// The lookup's copies (the file found, a Unix name's DOS name and directory) live until the
// process ends; tests that look up many names in one process keep them reachable here before
// the next lookup replaces them.
void keep_lookup_copies() {
  // Never destroyed, so that the leak check at exit still sees the copies.
  static auto* kept = new std::vector<const void*>;
  kept->push_back(launch_settings.shell_execute.lpFile);
  kept->push_back(launch_settings.shell_execute.lpDirectory);
}

class Lookup : public temp_tree {
 protected:
  void SetUp() override {
    temp_tree::SetUp();
    unset_variable("PATH");
    unset_variable("PATHEXT");
    store_default_settings();
  }

  // search_path with fresh settings; the resolved lpFile.
  std::u16string search(const std::u16string& target) {
    store_default_settings();
    search_path(target.c_str());
    keep_lookup_copies();
    const WCHAR* file = launch_settings.shell_execute.lpFile;
    return file ? std::u16string(file) : u"(null)";
  }

  std::string win(const std::u16string& w) { return narrow(w); }
  std::u16string in_tree(const std::u16string& relative) { return root_win + u"\\" + relative; }
};

TEST_F(Lookup, TheCurrentDirectoryComesBeforePath) {
  make_file("prog.exe");
  make_file("bin/prog.exe");
  set_variable("PATH", win(in_tree(u"bin")));
  EXPECT_EQ(search(u"prog.exe"), in_tree(u"prog.exe"));
  EXPECT_EQ(search(u"prog"), in_tree(u"prog.exe"));
  EXPECT_EQ(search(u"PROG"), in_tree(u"PROG.exe"));  // the name keeps the target's spelling
}

TEST_F(Lookup, PathDirectoriesInOrderWithPathextInOrder) {
  // The worked example: nothing in system32, notepad.exe in windows.
  make_directory("windows/system32");
  make_file("windows/notepad.exe");
  set_variable("PATH", win(in_tree(u"windows\\system32;") + in_tree(u"windows")));
  EXPECT_EQ(search(u"notepad"), in_tree(u"windows\\notepad.exe"));
  make_file("windows/notepad.com");  // .com comes before .exe in the default
  EXPECT_EQ(search(u"notepad"), in_tree(u"windows\\notepad.com"));
  make_file("windows/system32/notepad.exe");  // an earlier directory wins
  EXPECT_EQ(search(u"notepad"), in_tree(u"windows\\system32\\notepad.exe"));
}

TEST_F(Lookup, AUnixPathIsSearchedToo) {
  make_file("one/tool.exe");
  make_file("two/tool.cmd");
  set_variable("PATH", root + "/none:" + root + "/two:" + root + "/one");
  EXPECT_EQ(search(u"tool"), in_tree(u"two\\tool.cmd"));
}

TEST_F(Lookup, AQuotedElementKeepsItsSemicolon) {
  make_file("a;b/tool.exe");
  make_file("c/tool.exe");
  set_variable("PATH", "\"" + win(in_tree(u"a;b")) + "\";" + win(in_tree(u"c")));
  EXPECT_EQ(search(u"tool"), in_tree(u"a;b\\tool.exe"));
  // Unquoted, the semicolon splits it: ...\a and b are searched, then c.
  set_variable("PATH", win(in_tree(u"a;b;")) + win(in_tree(u"c")));
  EXPECT_EQ(search(u"tool"), in_tree(u"c\\tool.exe"));
}

TEST_F(Lookup, ANameWithADirectoryIsSearchedThereOnly) {
  make_file("sub/tool.cmd");
  make_file("tool.exe");
  make_file("bin/other.exe");
  set_variable("PATH", win(in_tree(u"bin")));
  EXPECT_EQ(search(u"sub\\tool"), in_tree(u"sub\\tool.cmd"));
  EXPECT_EQ(search(u"sub/tool"), in_tree(u"sub\\tool.cmd"));
  EXPECT_EQ(search(in_tree(u"SUB\\tool")), in_tree(u"SUB\\tool.cmd"));
  EXPECT_EQ(search(u"sub\\other"), u"sub\\other");  // not looked for in PATH
  EXPECT_EQ(search(u".\\tool"), in_tree(u"tool.exe"));
}

// The target's own directory is one directory even when its name holds a semicolon: it is
// not split like PATH into a directory "a" and a relative "b\".
TEST_F(Lookup, ADirectoryPartWithASemicolonIsThatDirectory) {
  make_file("a;b/tool.cmd");
  make_file("a/tool.exe");
  make_file("b/tool.exe");
  EXPECT_EQ(search(u"a;b\\tool"), in_tree(u"a;b\\tool.cmd"));
  EXPECT_EQ(search(u"a;b\\other"), u"a;b\\other");
}

TEST_F(Lookup, NothingFoundLeavesTheTargetAsGiven) {
  make_file("bin/prog.exe");
  std::u16string target = u"nothing";
  store_default_settings();
  search_path(target.c_str());
  EXPECT_EQ(launch_settings.shell_execute.lpFile, target.c_str());  // the same string
  // Without PATH only the current directory is searched.
  EXPECT_EQ(search(u"prog"), u"prog");
  set_variable("PATH", "");
  EXPECT_EQ(search(u"prog"), u"prog");
  set_variable("PATH", win(in_tree(u"bin")));
  EXPECT_EQ(search(u"prog"), in_tree(u"bin\\prog.exe"));
}

// "<dir>;" followed by one long element that no candidate can hold, to `length` characters.
std::string padded(const std::string& head, size_t length) {
  return head + std::string(length - head.size(), 'x');
}

TEST_F(Lookup, PathOf8189CharactersIsSearched8190IsNot) {
  make_file("bin/prog.exe");
  std::string head = win(in_tree(u"bin")) + ";";
  set_variable("PATH", padded(head, 8189));
  EXPECT_EQ(search(u"prog"), in_tree(u"bin\\prog.exe"));
  set_variable("PATH", padded(head, 8190));
  EXPECT_EQ(search(u"prog"), u"prog");
  // Elements after a long one are still searched.
  set_variable("PATH", std::string(300, 'x') + ";" + win(in_tree(u"bin")));
  EXPECT_EQ(search(u"prog"), in_tree(u"bin\\prog.exe"));
}

// Values longer than what the lookup keeps in its frame are read whole: a PATH of many
// elements, one directory named many times, a PATHEXT of many distinct elements.
TEST_F(Lookup, LongPathsAndPathextsAreReadWhole) {
  make_file("bin/prog.exe");
  make_file("bin/tool.E299");
  make_directory("empty");
  std::string bin = win(in_tree(u"bin")), empty = win(in_tree(u"empty"));
  std::string many, repeats;
  for (int i = 0; i < 300; i++) many += "Z:\\n\\" + std::to_string(i) + ";";
  for (int i = 0; i < 150; i++) repeats += empty + (i % 2 ? "\\;" : ";");
  std::string extensions;
  for (int i = 0; i < 300; i++) extensions += ".e" + std::to_string(i) + ";";
  for (const std::string& path : {many + bin, repeats + bin, many + repeats + bin}) {
    SCOPED_TRACE(path.size());
    ASSERT_LT(path.size(), 8190u);  // a PATH that is read
    set_variable("PATH", path);
    unset_variable("PATHEXT");
    EXPECT_EQ(search(u"prog"), in_tree(u"bin\\prog.exe"));
    set_variable("PATHEXT", extensions + ".exe");
    EXPECT_EQ(search(u"prog"), in_tree(u"bin\\prog.exe"));
    EXPECT_EQ(search(u"tool"), in_tree(u"bin\\tool.e299"));
  }
}

TEST_F(Lookup, PathextOf8191CharactersIsUsed8192IsNot) {
  make_file("tool.xyz");
  make_file("tool.bat");
  set_variable("PATHEXT", padded(".xyz;", 8191));
  EXPECT_EQ(search(u"tool"), in_tree(u"tool.xyz"));
  set_variable("PATHEXT", padded(".xyz;", 8192));
  EXPECT_EQ(search(u"tool"), in_tree(u"tool.bat"));
}

TEST_F(Lookup, PathextKeepsItsOrderLetterCaseAndEmptyElements) {
  make_file("z/tool");
  make_file("z/tool.com");
  set_variable("PATH", win(in_tree(u"z")));
  set_variable("PATHEXT", ".exe;;.com");
  EXPECT_EQ(search(u"tool"), in_tree(u"z\\tool"));  // the empty element: the bare name
  set_variable("PATHEXT", ".COM;.EXE");
  EXPECT_EQ(search(u"tool"), in_tree(u"z\\tool.COM"));
}

// Only a full stop in the file part lets the name be tried as it stands: one in the directory
// part does not.
TEST_F(Lookup, AFullStopInTheDirectoryPartIsNoExtension) {
  make_file("sub.d/tool");
  make_file("sub.d/tool.bat");
  set_variable("PATHEXT", ".bat");
  EXPECT_EQ(search(u"sub.d\\tool"), in_tree(u"sub.d\\tool.bat"));
  make_file("sub/tool.x");
  make_file("sub/tool.x.bat");
  EXPECT_EQ(search(u"sub\\tool.x"), in_tree(u"sub\\tool.x"));
}

TEST_F(Lookup, AnExtensionIsAppendedToANameWithOne) {
  make_file("doc.txt.bat");
  EXPECT_EQ(search(u"doc.txt"), in_tree(u"doc.txt.bat"));
  make_file("doc.txt");
  EXPECT_EQ(search(u"doc.txt"), in_tree(u"doc.txt"));  // as it stands, first
}

// A directory where the query matches is listed once for all extensions: the first extension
// in PATHEXT order that a listed name spells (case-blind, as names compare) wins, not the first
// name; those a listing cannot answer for are probed in their places.
TEST_F(Lookup, OneListingKeepsPathextOrder) {
  make_file("bin/tool.CMD");
  make_file("bin/Tool.exe");
  make_file("bin/toolx.exe");
  make_file("bin/tool.\u00c4\u00df");
  make_file("bin/tool/sub.exe");
  set_variable("PATH", win(in_tree(u"none;")) + win(in_tree(u"bin")));
  const struct {
    const char* pathext;
    std::u16string found;
  } rows[] = {
      {".exe;.cmd", u"bin\\tool.exe"},
      {".cmd;.exe", u"bin\\tool.cmd"},
      {".txt;.EXE", u"bin\\tool.EXE"},
      {".\u00e4\u00df;.exe", u"bin\\tool.\u00e4\u00df"},  // beyond ASCII too
      {".txt;x.exe;.exe", u"bin\\toolx.exe"},             // a name that only starts alike
      {".txt;\\sub.exe;.exe", u"bin\\tool\\sub.exe"},     // a path beyond the name
      {".txt;.exe.;.exe", u"bin\\tool.exe."},             // names lose a trailing full stop
      {".txt;.ex", u"tool"},                              // none of them: as given
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pathext);
    set_variable("PATHEXT", r.pathext);
    std::u16string expected = r.found == u"tool" ? r.found : in_tree(r.found);
    EXPECT_EQ(search(u"tool"), expected);
  }
  // An earlier directory wins over a better extension in a later one.
  make_file("none/tool.cmd");
  set_variable("PATHEXT", ".exe;.cmd");
  EXPECT_EQ(search(u"tool"), in_tree(u"none\\tool.cmd"));
}

TEST_F(Lookup, ADirectoryCountsAsAFind) {
  make_directory("bin/tool.exe");
  set_variable("PATH", win(in_tree(u"bin")));
  EXPECT_EQ(search(u"tool"), in_tree(u"bin\\tool.exe"));
}

TEST_F(Lookup, AnEmptyPathElementIsTheRootOfTheCurrentDrive) {
  // /tmp exists on every machine this runs on; the tree holds no "tmp".
  set_variable("PATH", ";" + win(in_tree(u"none")));
  set_variable("PATHEXT", ";.exe");
  EXPECT_EQ(search(u"tmp"), u"\\tmp");
}

TEST_F(Lookup, LongTargets) {
  std::u16string long_name(260, u'a');
  EXPECT_EQ(search(long_name), long_name);
  std::u16string with_directory = u"sub\\" + std::u16string(300, u'b');
  EXPECT_EQ(search(with_directory), with_directory);
}

// Runs `statement` in a fresh process of this test binary with TOVODEBUG=+start, so that the
// channel's flags are settled there and not inherited from earlier tests.
#define EXPECT_TRACE(statement, pattern)            \
  do {                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe"); \
    EXPECT_EXIT(                                    \
        {                                           \
          setenv("TOVODEBUG", "+start", 1);         \
          statement;                                \
          fflush(stderr);                           \
          _exit(0);                                 \
        },                                          \
        ::testing::ExitedWithCode(0), pattern);     \
  } while (0)

TEST_F(Lookup, TheTraceNamesTheSearchListAndTheFilePart) {
  make_file("sub/tool.cmd");
  set_variable("PATH", "C:\\one;C:\\two");
  EXPECT_TRACE(search_path(u"notepad"),
               "trace:start:search_path Searching in 'L\"\\.;C:\\\\\\\\one;C:\\\\\\\\two\"' "
               "for 'L\"notepad\"'\n");
  EXPECT_TRACE(search_path(u"sub\\tool"),
               "search_path Searching in 'L\".*\\\\\\\\sub\\\\\\\\\"' for 'L\"tool\"'\n");
  EXPECT_TRACE(search_path(std::u16string(259, u'a').c_str()), "Searching in 'L\"\\.;C:");
  // A target too long to search: no search, no message.
  std::u16string too_long(260, u'a');
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TOVODEBUG", "+start", 1);
        search_path(too_long.c_str());
        fprintf(stderr, "done\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^done\n$");
}

using UnixNames = Lookup;

TEST_F(UnixNames, TranslateToTheDosNameAndItsDirectory) {
  make_file("home/u/doc.txt");
  std::u16string target = wide(root) + u"/home/u/doc.txt";
  translate_unix_name(target.c_str());
  keep_lookup_copies();
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpFile), in_tree(u"home\\u\\doc.txt"));
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpDirectory), in_tree(u"home\\u"));
  EXPECT_EQ(launch_settings.shell_execute.fMask, SEE_MASK_NOASYNC);  // FLAG_NO_UI cleared

  // A directory given with /d stays; the mask's other bits stay.
  store_default_settings();
  launch_settings.shell_execute.lpDirectory = u"C:\\work";
  launch_settings.shell_execute.fMask |= SEE_MASK_NOCLOSEPROCESS;
  translate_unix_name(target.c_str());
  keep_lookup_copies();
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpFile), in_tree(u"home\\u\\doc.txt"));
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpDirectory), u"C:\\work");
  EXPECT_EQ(launch_settings.shell_execute.fMask, SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS);
}

TEST_F(UnixNames, LinksResolveEvenToLongerNames) {
  make_file("real/doc.txt");
  ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/alias").c_str()), 0) << strerror(errno);
  std::u16string target = wide(root) + u"/alias/doc.txt";
  translate_unix_name(target.c_str());
  keep_lookup_copies();
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpFile), in_tree(u"real\\doc.txt"));

  // The final name is longer than the buffer made for the name given, so it takes a second
  // call with the room the first one asked for.
  const std::string deep = "a-directory-name-much-longer-than-the-link/and-one-more/doc.txt";
  make_file(deep);
  ASSERT_EQ(symlink((root + "/" + deep).c_str(), (root + "/l").c_str()), 0) << strerror(errno);
  store_default_settings();
  target = wide(root) + u"/l";
  translate_unix_name(target.c_str());
  keep_lookup_copies();
  std::u16string deep_win = in_tree(u"a-directory-name-much-longer-than-the-link\\and-one-more");
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpFile), deep_win + u"\\doc.txt");
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpDirectory), deep_win);
}

// Without "\\?\" Win32 would read a name as something else where a component ends in a
// period or a blank (they are dropped) or the last one is a device's name (it is the device,
// with any extension, in any case): such a name keeps its verbatim form, and so does its
// directory. Any other name loses the prefix.
TEST_F(UnixNames, NamesWin32WouldReadAsOthersStayVerbatim) {
  const struct {
    const char* file;
    bool verbatim;
  } rows[] = {
      {"d/run.", true},   {"d/run ", true},     {"dot./run", true},    {"d/nul.txt", true},
      {"d/CON", true},    {"d/Com7.tar", true}, {"d/lpt\u00B9", true}, {"d/aux .x", true},
      {"nul/run", false}, {"d/nulx", false},    {"d/com0", false},     {"d/COM10", false},
      {"d/lpt", false},   {"d/run", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    make_file(r.file);
    store_default_settings();
    translate_unix_name((wide(root) + u"/" + wide(r.file)).c_str());
    keep_lookup_copies();
    std::u16string name = wide(r.file);
    for (char16_t& c : name)
      if (c == u'/') c = u'\\';
    std::u16string directory = name.substr(0, name.rfind(u'\\'));
    std::u16string prefix = r.verbatim ? u"\\\\?\\" : u"";
    EXPECT_EQ(narrow(launch_settings.shell_execute.lpFile), narrow(prefix + in_tree(name)));
    EXPECT_EQ(narrow(launch_settings.shell_execute.lpDirectory),
              narrow(prefix + in_tree(directory)));
  }
}

// The bare drive "Z:" would name the drive's current directory: the root keeps its backslash.
TEST_F(UnixNames, AFileInTheRootRunsInTheRoot) {
  translate_unix_name(u"/tmp");  // something in the root
  keep_lookup_copies();
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpFile), u"Z:\\tmp");
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpDirectory), u"Z:\\");
  store_default_settings();
  translate_unix_name(u"/");
  keep_lookup_copies();
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpFile), u"Z:\\");
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpDirectory), u"Z:\\");
}

// A name that opens nothing ends with string 104. A backslash is a byte of a Unix name: with
// both invoice/report.pdf and "invoice\report.pdf" there, the second has no DOS name (its
// DOS name would be the first file's), so it is refused, never taken for the other.
TEST_F(UnixNames, ANameThatOpensNothingEndsWithString104) {
  make_file("invoice/report.pdf");
  make_file("invoice\\report.pdf");
  const std::string rows[] = {"/no/such/file", "/invoice\\report.pdf"};
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    std::string out = root + "/stdout.txt";
    std::u16string target = wide(root + row);
    EXPECT_EXIT(
        {
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          translate_unix_name(target.c_str());
        },
        ::testing::ExitedWithCode(1), "");
    std::ifstream written(out);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str(), "Could not translate the specified Unix filename to a DOS filename.");
  }
}

}  // namespace
