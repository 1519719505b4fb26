// SPDX-License-Identifier: MIT
// start run as a Windows user types it, where Windows' documented rules decide the result:
// path normalisation, length limits, the shell's working directory, symbolic links, case,
// the locale and PATHEXT. Each case is a command line as typed at a Windows prompt, split by
// the run time's rules; PATHEXT is Windows' own unless a case says otherwise.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "../support/launch_support.h"
#include "../support/windows_command_line.h"

namespace {

const std::string launch_failed =
    "Application could not be started, or no application associated with the specified "
    "file.\nShellExecuteEx failed: ";
const std::string not_found = launch_failed + "The system cannot find the file specified.\n\n";
const std::string path_not_found = launch_failed + "The system cannot find the path specified.\n\n";
const std::string too_long = launch_failed + "The filename or extension is too long.\n\n";
const std::string bad_directory = launch_failed + "The directory name is invalid.\n\n";
const std::string invalid_name =
    launch_failed + "The filename, directory name, or volume label syntax is incorrect.\n\n";
const std::string untranslatable =
    "Could not translate the specified Unix filename to a DOS filename.";
// The machine of the start under test, for "/machine": an emulated start is an arm64 program.
#if defined(START_IS_ARM64) || defined(__aarch64__)
const char start_machine[] = "arm64";
#else
const char start_machine[] = "amd64";
#endif
const char windows_pathext[] = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";

std::string windows_name(const std::string& unix_path) {
  std::string name = "Z:" + unix_path;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

int exit_code(const run_result& r) {
  return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

// One case: the command line as typed, and what comes of it: the exit code, start's output,
// and the directory the child ran in (relative to the test's directory; null: no child ran).
struct typed_case {
  std::string typed;
  int exit_code;
  std::string output;
  const char* child_cwd;
};

class WindowsRules : public ::testing::Test {
 protected:
  std::string dir, bin, record_path;
  std::map<std::string, std::string> env_changes;

  void SetUp() override {
    dir = make_temp_dir();
    bin = dir + "/bin";
    record_path = dir + "/record";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0) << strerror(errno);
    program(dir + "/child.exe");
    env_changes = {{"RECORD_FILE", record_path}, {"PATH", bin},        {"PATHEXT", windows_pathext},
                   {"RECORD_EXIT", ""},          {"RECORD_SLEEP", ""}, {"RECORD_SIGNAL", ""},
                   {"RECORD_GRANDCHILD", ""},    {"TOVODEBUG", ""}};
  }
  void TearDown() override { remove_tree(dir); }

  void program(const std::string& path) { copy_file(RECORD_CHILD, path); }
  void directory(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
  void fake_opener() {
    write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$OPENER_RECORD\"\n", 0755);
    env_changes["OPENER_RECORD"] = dir + "/opened";
  }

  // Runs the typed line, its first word standing for start.
  run_result type(const std::string& typed) {
    std::vector<std::string> args = windows_argv(typed);
    EXPECT_EQ(args.at(0), "start") << typed;
    args[0] = START_EXE;
    return run_process(args, environment_with(env_changes), dir);
  }

  void check(const typed_case& c) {
    SCOPED_TRACE(c.typed.size() > 200 ? c.typed.substr(0, 200) + "..." : c.typed);
    unlink(record_path.c_str());
    run_result r = type(c.typed);
    EXPECT_EQ(exit_code(r), c.exit_code);
    EXPECT_EQ(r.output, c.output);
    child_record record;
    if (c.child_cwd) {
      // Every case waits: the child has written its record before start ends.
      ASSERT_TRUE(read_record(record_path, &record)) << "the child never ran";
      EXPECT_EQ(record.cwd, c.child_cwd[0] ? dir + "/" + c.child_cwd : dir);
    } else {
      EXPECT_FALSE(read_record(record_path, &record)) << "a child ran";
    }
  }
};

// The helper itself, against the examples of the run time's documentation.
TEST(WindowsCommandLine, SplitsAsTheRunTimeDoes) {
  const struct {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {R"(start "a b c" d e)", {"start", "a b c", "d", "e"}},
      {R"(start "ab\"c" "\\" d)", {"start", "ab\"c", "\\", "d"}},
      {R"(start a\\\b d"e f"g h)", {"start", "a\\\\\\b", "de fg", "h"}},
      {R"(start a\\\"b c d)", {"start", "a\\\"b", "c", "d"}},
      {R"(start a\\\\"b c" d e)", {"start", "a\\\\b c", "d", "e"}},
      {R"(start a"b"" c d)", {"start", "ab\" c d"}},
      {R"("C:\Program Files\x\start.exe" /d "C:\dir\" prog)",
       {"C:\\Program Files\\x\\start.exe", "/d", "C:\\dir\" prog"}},
      {R"(  start  ""  "unclosed)", {"start", "", "unclosed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_argv(c.line), c.args) << c.line;
}

// "%~dp0" of a batch file is its directory with a closing backslash: quoted, that backslash
// escapes the closing quote, so the run time gives start `C:\dir" prog` as one argument and
// start's own cmd.exe as the target.
TEST_F(WindowsRules, BatchDirectoryVariableAsTyped) {
  program(bin + "/cmd.exe");
  std::string dp0 = windows_name(dir) + "\\";
  const typed_case cases[] = {
      {"start /wait /d \"%~dp0\" child.exe", 1, bad_directory, nullptr},
      {"start /wait /d \"%~dp0.\" child.exe", 0, "", ""},
      {"start /wait /d \"%~dp0\\\" child.exe", 0, "", ""},
      {"start /wait /d %~dp0 child.exe", 0, "", ""},
  };
  for (typed_case c : cases) {
    c.typed = expand_variable(c.typed, "%~dp0", dp0);
    check(c);
  }
}

// "File path formats on Windows systems": a component's single trailing period goes, and
// every trailing period and blank of the last one; three or more periods are a name; a
// "\\?\" name is taken as written.
TEST_F(WindowsRules, PathComponentsAreNormalised) {
  directory(dir + "/work");
  directory(dir + "/sub");
  directory(dir + "/...");
  program(dir + "/tool.exe");
  program(dir + "/prog");
  program(dir + "/sub/tool.exe");
  program(dir + "/.../tool.exe");
  std::string verbatim = "\\\\?\\" + windows_name(dir);
  const typed_case cases[] = {
      {"start /wait /d work. child.exe", 0, "", "work"},
      {"start /wait /d \"work \" child.exe", 0, "", "work"},
      {"start /wait /d work.\\ child.exe", 0, "", "work"},
      {"start /wait /d \"work. . \" child.exe", 0, "", "work"},
      {"start /wait \"tool.exe \"", 0, "", ""},
      {"start /wait tool.exe.", 0, "", ""},
      {"start /wait tool.exe...", 0, "", ""},
      {"start /wait prog.", 0, "", ""},
      {"start /wait sub.\\tool", 0, "", ""},
      {"start /wait sub.\\tool.exe", 0, "", ""},
      {"start /wait ...\\tool", 0, "", ""},
      {"start /wait /d sub.\\..\\work child.exe", 0, "", "work"},
      {"start /wait " + verbatim + "\\tool.exe", 0, "", ""},
      {"start /wait " + verbatim + "\\tool.exe.", 1, not_found, nullptr},
      {"start /wait \"" + verbatim + "\\tool.exe \"", 1, not_found, nullptr},
      {"start /wait " + verbatim + "\\sub.\\tool.exe", 1, path_not_found, nullptr},
      // "\\?\" turns off all parsing: "." and ".." are no steps, a slash is no separator, and
      // two backslashes hold an empty name.
      {"start /wait " + verbatim + "\\work\\..\\tool.exe", 1, invalid_name, nullptr},
      {"start /wait " + verbatim + "\\.\\tool.exe", 1, invalid_name, nullptr},
      {"start /wait " + verbatim + "\\sub/tool.exe", 1, invalid_name, nullptr},
      {"start /wait " + verbatim + "\\\\tool.exe", 1, invalid_name, nullptr},
      {"start /wait /d " + verbatim + "\\sub\\..\\work child.exe", 1, bad_directory, nullptr},
  };
  for (const typed_case& c : cases) check(c);
}

// "Naming Files, Paths, and Namespaces": a device's name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, any case, any extension), last in a name, is the device in any directory, and no
// name holds < > : " | ? * or the codes 1 to 31; NTFS reads "file:stream" as a stream of the
// file. A Unix file of such a name is no file Windows can name: a device's name is reached
// through /unix alone (its verbatim form), a name with a character Windows forbids not at all.
TEST_F(WindowsRules, DeviceNamesAndCharactersWindowsForbids) {
  program(dir + "/con.exe");
  program(dir + "/Com1.exe");
  directory(dir + "/nul");
  program(dir + "/nul/tool.exe");
  program(dir + "/tool.exe");
  program(dir + "/tool:stream");
  program(dir + "/a|b.exe");
  const typed_case cases[] = {
      {"start /wait con.exe", 1, not_found, nullptr},
      {"start /wait CON", 1, not_found, nullptr},
      {"start /wait com1", 1, not_found, nullptr},
      {"start /wait /d nul child.exe", 1, bad_directory, nullptr},
      {"start /wait /d NUL.txt child.exe", 1, bad_directory, nullptr},
      {"start /wait /d nul\\ child.exe", 0, "", "nul"},  // a separator after: the directory
      {"start /wait nul\\tool", 0, "", ""},              // a directory on the way
      {"start /wait .\\tool:stream", 1, not_found, nullptr},
      {"start /wait .\\tool.exe::$DATA", 0, "", ""},  // the file's unnamed stream: the file
      {"start /wait \"a|b\"", 1, invalid_name, nullptr},
      {"start /wait /d \"a|b\" child.exe", 1, bad_directory, nullptr},
      {"start /wait /unix " + dir + "/con.exe", 0, "", ""},
      {"start /wait /unix " + dir + "/Com1.exe", 0, "", ""},
      {"start /wait /unix " + dir + "/tool:stream", 1, untranslatable, nullptr},
      {"start /wait /unix " + dir + "/a|b.exe", 1, untranslatable, nullptr},
  };
  for (const typed_case& c : cases) check(c);
}

// Makes `levels` nested directories of 100-character names under `base`; the deepest one.
std::string nested(const std::string& base, int levels) {
  std::string path = base;
  for (int i = 0; i < levels; i++) {
    path += "/" + std::string(99, 'd') + std::to_string(i % 10);
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  return path;
}

// CreateProcessW's command line holds at most 32,767 characters with its null; a program that
// declares no long-path awareness names files in fewer than MAX_PATH (260) characters unless
// it uses the "\\?\" form, and no working directory may be longer than that in any form.
TEST_F(WindowsRules, LengthLimits) {
  // "Z:\...\child.exe" quoted, a blank, the argument: 32,766 characters, then one more.
  size_t fits = 32766 - (windows_name(dir + "/child.exe").size() + 3);
  std::string deep = nested(dir, 3);  // a little over 300 characters
  program(deep + "/tool.exe");
  std::string long_name = windows_name(deep);
  const typed_case cases[] = {
      {"start /wait child.exe " + std::string(fits, 'a'), 0, "", ""},
      {"start /wait child.exe " + std::string(fits + 1, 'a'), 1, too_long, nullptr},
      {"start /wait child.exe " + std::string(40000, 'a'), 1, too_long, nullptr},
      {"start /wait " + long_name + "\\tool.exe", 1, too_long, nullptr},
      {"start /wait \\\\?\\" + long_name + "\\tool.exe", 0, "", ""},
      {"start /wait /d " + long_name + " child.exe", 1, too_long, nullptr},
      {"start /wait /d \\\\?\\" + long_name + " child.exe", 1, too_long, nullptr},
  };
  for (const typed_case& c : cases) check(c);
  // The argument that fits arrives whole.
  unlink(record_path.c_str());
  ASSERT_EQ(exit_code(type("start /wait child.exe " + std::string(fits, 'a'))), 0);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  ASSERT_EQ(record.args.size(), 2u);
  EXPECT_EQ(record.args[1].size(), fits);
}

// A working directory deeper than the host's PATH_MAX is refused as too long, as a target at
// that depth is, in each form it can be given in.
TEST_F(WindowsRules, DirectoryDeeperThanThePathLimitIsTooLong) {
  // 45 levels of 100 bytes: 4,500 bytes, deeper than PATH_MAX; made and removed a level at a
  // time through descriptors, since no single call may name it.
  const int levels = 45;
  const std::string part = std::string(100, 'x');
  std::vector<int> fds = {open(dir.c_str(), O_PATH | O_DIRECTORY)};
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(mkdirat(fds.back(), part.c_str(), 0755), 0);
    fds.push_back(openat(fds.back(), part.c_str(), O_PATH | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
  }
  std::string unix_deep = dir;
  for (int i = 0; i < levels; i++) unix_deep += "/" + part;
  const typed_case cases[] = {
      {"start /wait /d \\\\?\\unix" + unix_deep + " child.exe", 1, too_long, nullptr},
      {"start /wait /d " + windows_name(unix_deep) + " child.exe", 1, too_long, nullptr},
      {"start /wait " + windows_name(unix_deep) + "\\tool.exe", 1, too_long, nullptr},
  };
  for (const typed_case& c : cases) check(c);
  for (int i = levels; i > 0; i--) {
    EXPECT_EQ(unlinkat(fds[i - 1], part.c_str(), AT_REMOVEDIR), 0);
    close(fds[i]);
  }
  close(fds[0]);
}

// ShellExecute takes a relative lpFile in lpDirectory; start's own lookup, in the current
// directory and along PATH, comes first.
TEST_F(WindowsRules, ShellTakesARelativeFileInTheWorkingDirectory) {
  fake_opener();
  directory(dir + "/docs");
  directory(dir + "/docs/sub");
  directory(dir + "/other");
  write_file(dir + "/docs/readme.txt", "r");
  write_file(dir + "/docs/sub/notes.txt", "n");
  write_file(dir + "/other/both.txt", "o");
  write_file(dir + "/docs/both.txt", "d");
  write_file(dir + "/both.txt", "c");
  const struct {
    const char* typed;
    const char* opened;
  } cases[] = {
      {"start /wait /d docs readme.txt", "/docs/readme.txt"},
      {"start /wait /d docs sub\\notes.txt", "/docs/sub/notes.txt"},
      {"start /wait /d docs both.txt", "/both.txt"},
      {"start /wait /d other both.txt", "/both.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    unlink((dir + "/opened").c_str());
    run_result r = type(c.typed);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_EQ(read_file(dir + "/opened"), dir + c.opened);
  }
}

// GetFileAttributesW gives a symbolic link's own attributes: a link on PATH is a find whether
// or not its target exists, so a dangling one ends the search there.
TEST_F(WindowsRules, LinksOnPathAreFoundAsThemselves) {
  directory(dir + "/a");
  directory(dir + "/b");
  program(dir + "/b/tool.exe");
  program(dir + "/b/real.exe");
  ASSERT_EQ(symlink((dir + "/nowhere.exe").c_str(), (dir + "/a/tool.exe").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/b/real.exe").c_str(), (dir + "/a/linked.exe").c_str()), 0);
  env_changes["PATH"] = dir + "/a:" + dir + "/b";
  const typed_case cases[] = {
      {"start /wait tool.exe", 1, not_found, nullptr},
      {"start /wait tool", 1, not_found, nullptr},
      {"start /wait linked", 0, "", ""},
      {"start /wait real", 0, "", ""},
  };
  for (const typed_case& c : cases) check(c);
}

// Names compare as Windows compares them, both uppercased by Unicode's simple uppercase
// mapping (FsRtlAreNamesEqual; NTFS's upcase table), unit by unit. A letter that only folds to
// another has no uppercase partner: KELVIN SIGN, OHM SIGN, ANGSTROM SIGN and U+1E9E stand for
// themselves alone, and dotted capital I is no I; dotless i uppercases to I. The full mapping
// (sharp s as SS) is no name comparison.
TEST_F(WindowsRules, NamesAreFoundUppercased) {
  const char* const programs[] = {
      "\u043F\u0440\u043E\u0433",              // прог
      "\u03C3\u03BF\u03C6\u03B9\u03B1\u03C2",  // σοφιας, with final sigma
      "\uFF41\uFF42\uFF43",                    // ａｂｃ, full width
      "\u212Ailn",                             // KELVIN SIGN
      "\u2126hm",                              // OHM SIGN
      "\u212Bngstrom",                         // ANGSTROM SIGN
      "MA\u1E9E",                              // LATIN CAPITAL LETTER SHARP S
      "stra\u00DFe",                           // straße
      "\u0131dle",                             // dotless i
      "\u0130zmir",                            // dotted capital I
  };
  for (const char* name : programs) program(dir + "/" + name + ".exe");
  const typed_case cases[] = {
      {"start /wait \u041F\u0420\u041E\u0413", 0, "", ""},
      {"start /wait \u03A3\u039F\u03A6\u0399\u0391\u03A3.EXE", 0, "", ""},
      {"start /wait \uFF21\uFF22\uFF23", 0, "", ""},
      {"start /wait \u212AILN", 0, "", ""},
      {"start /wait kiln", 1, not_found, nullptr},
      {"start /wait KILN.exe", 1, not_found, nullptr},
      {"start /wait \u2126HM", 0, "", ""},
      {"start /wait \u03A9hm", 1, not_found, nullptr},  // GREEK CAPITAL LETTER OMEGA
      {"start /wait \u03C9hm", 1, not_found, nullptr},
      {"start /wait \u00C5ngstrom", 1, not_found, nullptr},
      {"start /wait \u00E5NGSTROM", 1, not_found, nullptr},
      {"start /wait ma\u1E9E", 0, "", ""},
      {"start /wait MA\u00DF", 1, not_found, nullptr},
      {"start /wait STRA\u00DFE", 0, "", ""},
      {"start /wait STRASSE", 1, not_found, nullptr},
      {"start /wait STRA\u1E9EE", 1, not_found, nullptr},
      {"start /wait IDLE", 0, "", ""},
      {"start /wait idle", 0, "", ""},
      {"start /wait \u0130ZMIR", 0, "", ""},
      {"start /wait izmir", 1, not_found, nullptr},
      {"start /wait IZMIR", 1, not_found, nullptr},
  };
  for (const typed_case& c : cases) check(c);
}

// Options are matched the same way in every locale: under Turkish and Azeri rules I and i are
// no case pair, and a comparison in the user's locale would take /WAIT for an unknown option.
TEST_F(WindowsRules, OptionsMatchInATurkishLocale) {
  write_file(dir + "/notes.txt", "n");
  env_changes["RECORD_EXIT"] = "3";
  env_changes["LC_CTYPE"] = "";
  const struct {
    const char* lc_all;
    const char* lang;
  } locales[] = {{"tr_TR.UTF-8", ""}, {"az_AZ.UTF-8", ""}, {"", "tr_TR.UTF-8"}, {"C", ""}};
  const typed_case cases[] = {
      {"start /WAIT child.exe", 3, "", ""},
      {"start /wait /MIN child.exe", 3, "", ""},
      {"start /W /HIGH /MACHINE " + std::string(start_machine) + " child.exe", 3, "", ""},
      // The shell knows no classes here; the option was taken, so the shell was asked.
      {"start /progidopen txtfile notes.txt", 1,
       launch_failed + "A device attached to the system is not functioning.\n\n", nullptr},
  };
  for (const auto& locale : locales) {
    SCOPED_TRACE(std::string("LC_ALL=") + locale.lc_all + " LANG=" + locale.lang);
    env_changes["LC_ALL"] = locale.lc_all;
    env_changes["LANG"] = locale.lang;
    for (const typed_case& c : cases) check(c);
  }
}

// The headers of a PE32+ image for arm64, with the file header's characteristics given.
std::string pe_image(unsigned characteristics) {
  std::string image(0x200, '\0');
  image[0] = 'M', image[1] = 'Z';
  image[0x3C] = 0x40;
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  image[0x44] = 0x64, image[0x45] = (char)0xAA;
  image[0x56] = (char)(characteristics & 0xFF), image[0x57] = (char)(characteristics >> 8);
  image[0x58] = 0x0B, image[0x59] = 0x02;
  return image;
}

// GetBinaryTypeW is false for a DLL: it goes to the shell, which has no association for it,
// where a program image goes to CreateProcessW (which cannot run a Windows image here), and
// so does an MS-DOS program, an MZ file without a PE header (SCS_DOS_BINARY).
TEST_F(WindowsRules, DllsAreNoPrograms) {
  write_file(dir + "/lib.dll", pe_image(0x2022));  // DLL, executable, large address aware
  write_file(dir + "/app.exe", pe_image(0x0022));
  std::string dos = pe_image(0x0022);
  dos.replace(0x40, 4, std::string(4, '\0'));
  write_file(dir + "/dos.exe", dos);
  auto not_valid = [&](const std::string& name) {
    return launch_failed + windows_name(dir + "/" + name) +
           " is not a valid Win32 application.\n\n";
  };
  const typed_case cases[] = {
      {"start /wait lib.dll", 1,
       launch_failed + "A device attached to the system is not functioning.\n\n", nullptr},
      {"start /wait app.exe", 1, not_valid("app.exe"), nullptr},
      {"start /wait dos.exe", 1, not_valid("dos.exe"), nullptr},
      {"start /wait dos", 1, not_valid("dos.EXE"), nullptr},
  };
  for (const typed_case& c : cases) check(c);
}

// Windows' PATHEXT has no empty element: a directory named like the target is never found,
// and the program with an extension beside it is, and takes the direct road with every
// option. The PATHEXT the stand-in presents when none is set tries the bare name last, after
// every extension, so the same holds there; a PATHEXT of the user's is taken as it stands. A
// drive-relative name has a directory part (its colon): it is looked for in that directory.
TEST_F(WindowsRules, ADirectoryNeverWinsOverAProgramOfItsName) {
  fake_opener();
  directory(dir + "/tool");
  program(dir + "/tool.exe");
  program(dir + "/prog.exe");
  int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_LT(own, 19) << "the test needs a nice value below 19";
  const char* foreign = std::string(start_machine) == "arm64" ? "amd64" : "arm64";
  const struct {
    const char* pathext;  // "": unset, the presented one
    std::string typed;
    int exit_code;
    std::string output;
    const char* started;  // the file the child ran as (null: none ran)
    int nice;
  } cases[] = {
      {"", "start /wait /low tool", 0, "", "tool.exe", 19},
      {windows_pathext, "start /wait /low tool", 0, "", "tool.EXE", 19},
      {"", "start /exec tool", 0, "", "tool.exe", own},
      {"", "start /wait /machine " + std::string(foreign) + " tool", 1,
       launch_failed + "The request is not supported.\n\n", nullptr, 0},
      {"", "start /wait /machine " + std::string(start_machine) + " /low tool", 0, "", "tool.exe",
       19},
      {".EXE", "start /wait /low Z:prog", 0, "", "prog.EXE", 19},
      {".EXE", "start /wait /low z:tool", 0, "", "tool.EXE", 19},
      // A PATHEXT of the user's with an empty element first finds the directory, which the
      // shell opens: nothing of the program runs.
      {";.exe", "start /wait /low tool", 0, "", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pathext) + " " + c.typed);
    env_changes["PATHEXT"] = c.pathext;
    unlink(record_path.c_str());
    unlink((dir + "/opened").c_str());
    run_result r = type(c.typed);
    EXPECT_EQ(exit_code(r), c.exit_code);
    EXPECT_EQ(r.output, c.output);
    child_record record;
    bool ran = read_record(record_path, &record);
    EXPECT_EQ(ran, c.started != nullptr);
    if (!ran || !c.started) continue;
    EXPECT_EQ(record.args.at(0), windows_name(dir + "/" + c.started));
    EXPECT_EQ(record.nice, c.nice);
    EXPECT_EQ(read_file(dir + "/opened"), "");
  }
  EXPECT_EQ(read_file(dir + "/opened"), dir + "/tool");  // the last case's
  // The child runs in the job of the start that waits for it.
  env_changes["PATHEXT"] = "";
  env_changes["RECORD_SLEEP"] = "60";
  std::vector<std::string> args = windows_argv("start /wait tool");
  args[0] = START_EXE;
  unlink(record_path.c_str());
  int output;
  pid_t start_pid = start_process(args, environment_with(env_changes), dir, &output);
  child_record record;
  ASSERT_TRUE(wait_for_record(record_path, &record, start_pid));
  EXPECT_EQ(record.args.at(0), windows_name(dir + "/tool.exe"));
  EXPECT_TRUE(wait_for_job_watcher(start_pid, record.pid)) << "the child never joined a job";
  kill(start_pid, SIGKILL);
  finish_process(start_pid, output);
  EXPECT_TRUE(wait_until_gone(record.pid));
}

// The Unix programs on PATH, which have no extension, are still found under the presented
// PATHEXT and started directly.
TEST_F(WindowsRules, UnixProgramsAreFoundWithoutAPathext) {
  env_changes["PATHEXT"] = "";
  env_changes["PATH"] = bin + ":/usr/bin:/bin";
  check({"start /wait /b ls -d /", 0, "/\n", nullptr});
}

}  // namespace
