// SPDX-License-Identifier: MIT
// What start.exe asks of CreateProcessW and ShellExecuteExW, as the loader records the calls
// (PELOAD_LAUNCH_RECORD): the show state, title, console and priority bits and masks that
// Windows acts on and the stand-in has nothing to show for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/launch_support.h"

namespace {

// CREATE_NEW_CONSOLE, and the bits the options add to it.
const char* const with_new_console = "0x10";

class LaunchRecord : public ::testing::Test {
 protected:
  std::string dir, record_path, windows_dir;
  std::map<std::string, std::string> env_changes;

  void SetUp() override {
    dir = make_temp_dir();
    copy_file(RECORD_CHILD, dir + "/child.exe");
    write_file(dir + "/notes.txt", "n");
    mkdir((dir + "/bin").c_str(), 0755);
    write_file(dir + "/bin/xdg-open", "#!/bin/sh\nexit 0\n", 0755);
    record_path = dir + "/calls";
    windows_dir = "Z:" + dir;
    for (char& c : windows_dir)
      if (c == '/') c = '\\';
    env_changes = {{"PELOAD_LAUNCH_RECORD", record_path},
                   {"RECORD_FILE", dir + "/record"},
                   {"PATH", dir + "/bin"},
                   {"PATHEXT", ".COM;.EXE"},
                   {"TOVODEBUG", ""}};
  }
  void TearDown() override { remove_tree(dir); }

  // The calls of one run of start with `args`, one line each.
  std::vector<std::string> calls(const std::vector<std::string>& args) {
    unlink(record_path.c_str());
    std::vector<std::string> argv = {START_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    run_process(argv, environment_with(env_changes), dir);
    std::vector<std::string> lines;
    std::string text = read_file(record_path), line;
    for (char c : text) {
      if (c != '\n') {
        line += c;
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    return lines;
  }
};

// The direct road: child.exe is an executable image. An option after /min keeps its show state.
TEST_F(LaunchRecord, CreateProcessGetsTheOptionsBits) {
  struct {
    std::vector<std::string> options;
    std::string flags;
    int inherit, cb, show;
    std::string title, directory;
  } rows[] = {
      {{}, with_new_console, 0, 104, 1, "(null)", "(null)"},
      {{"/b"}, "0", 0, 104, 1, "(null)", "(null)"},
      {{"/min"}, with_new_console, 0, 104, 2, "(null)", "(null)"},
      {{"/max"}, with_new_console, 0, 104, 3, "(null)", "(null)"},
      {{"/min", "/max"}, with_new_console, 0, 104, 3, "(null)", "(null)"},
      {{"/max", "/min", "/low"}, "0x50", 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/low"}, "0x50", 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/normal"}, "0x30", 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/high"}, "0x90", 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/realtime"}, "0x110", 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/abovenormal"}, "0x8010", 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/belownormal"}, "0x4010", 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/separate"}, "0x810", 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/shared"}, "0x1010", 0, 104, 2, "(null)", "(null)"},
      {{"/low", "/high", "/b"}, "0xc0", 0, 104, 1, "(null)", "(null)"},
      {{"/w", "/wait", "/i", "/node", "1", "/affinity", "f"},
       with_new_console,
       0,
       104,
       1,
       "(null)",
       "(null)"},
      {{"/min", "/w"}, with_new_console, 0, 104, 2, "(null)", "(null)"},
      {{"/min", "/wait"}, with_new_console, 0, 104, 2, "(null)", "(null)"},
      {{"/machine", "arm64"}, "0x80010", 0, 112, 1, "(null)", "(null)"},
      {{"\"my \"title\""}, with_new_console, 0, 104, 1, "[my title]", "(null)"},
      {{"/d", "/tmp"}, with_new_console, 0, 104, 1, "(null)", "[/tmp]"},
      {{"/d\"/tmp\""}, with_new_console, 0, 104, 1, "(null)", "[/tmp]"},
      {{"/D", "\"/t\""}, with_new_console, 0, 104, 1, "(null)", "[/t]"},
      {{"/d", "\""}, with_new_console, 0, 104, 1, "(null)", "[\"]"},
      {{"/min", "/exec"}, "0", 1, 104, 2, "(null)", "(null)"},
  };
  for (const auto& row : rows) {
    // /exec ends the options: the next argument is the target.
    std::vector<std::string> args = row.options;
    if (args.empty() || args.back() != "/exec") args.push_back("/wait");
    args.insert(args.end(), {"child.exe", "one"});
    std::string shown;
    for (const std::string& a : row.options) shown += a + " ";
    SCOPED_TRACE(shown);
    std::string file = windows_dir + "\\child.exe";
    std::string expected =
        "CreateProcessW flags=" + row.flags + " inherit=" + std::to_string(row.inherit) +
        " cb=" + std::to_string(row.cb) + " startf=0x1 show=" + std::to_string(row.show) +
        " title=" + row.title + " application=[" + file + "] command_line=[\"" + file + "\" one]" +
        " directory=" + row.directory;
    EXPECT_EQ(calls(args), std::vector<std::string>{expected});
  }
}

// The shell road: a document, with the options that change the mask and show state and those
// that must not.
TEST_F(LaunchRecord, ShellExecuteGetsTheMaskAndShowState) {
  const std::string notes = "file=[" + windows_dir + "\\notes.txt] parameters=[]";
  struct {
    std::vector<std::string> options;
    std::string mask;
    int show;
    std::string rest;  // after the verb
  } rows[] = {
      {{}, "0x500", 1, notes + " directory=(null)"},
      {{"/wait"}, "0x540", 1, notes + " directory=(null)"},
      {{"/w"}, "0x540", 1, notes + " directory=(null)"},
      {{"/min", "/low", "/b"}, "0x500", 2, notes + " directory=(null)"},
      {{"/max"}, "0x500", 3, notes + " directory=(null)"},
      {{"/min", "/low"}, "0x500", 2, notes + " directory=(null)"},
      {{"/min", "/normal"}, "0x500", 2, notes + " directory=(null)"},
      {{"/min", "/high"}, "0x500", 2, notes + " directory=(null)"},
      {{"/min", "/realtime"}, "0x500", 2, notes + " directory=(null)"},
      {{"/min", "/abovenormal"}, "0x500", 2, notes + " directory=(null)"},
      {{"/min", "/belownormal"}, "0x500", 2, notes + " directory=(null)"},
      {{"/min", "/separate"}, "0x500", 2, notes + " directory=(null)"},
      {{"/min", "/shared"}, "0x500", 2, notes + " directory=(null)"},
      {{"/min", "/w"}, "0x540", 2, notes + " directory=(null)"},
      {{"/min", "/wait"}, "0x540", 2, notes + " directory=(null)"},
      {{"/d", "/tmp"}, "0x500", 1, notes + " directory=[/tmp]"},
      {{"/exec"}, "0x8440", 1, notes + " directory=(null)"},
      {{"/progIDOpen", "txtfile"}, "0x501", 1, notes + " directory=(null) class=[txtfile]"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = row.options;
    args.push_back("notes.txt");
    std::string shown;
    for (const std::string& a : row.options) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> got = calls(args);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "ShellExecuteExW cb=112 mask=" + row.mask +
                          " show=" + std::to_string(row.show) + " verb=[open] " + row.rest);
  }
}

// A name the lookup does not find goes to the shell as it was given, then once more with each
// PATHEXT extension appended (empty elements skipped), in order.
TEST_F(LaunchRecord, AShellFailureIsRetriedWithEachExtension) {
  struct {
    const char* pathext;
    std::vector<std::string> files;
  } rows[] = {
      {".A;;.B", {"nosuch", "nosuch.A", "nosuch.B"}},
      {";.A;", {"nosuch", "nosuch.A"}},
      {".LONGER-EXTENSION", {"nosuch", "nosuch.LONGER-EXTENSION"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pathext);
    env_changes["PATHEXT"] = row.pathext;
    std::vector<std::string> expected;
    for (const std::string& file : row.files)
      expected.push_back("ShellExecuteExW cb=112 mask=0x500 show=1 verb=[open] file=[" + file +
                         "] parameters=[x] directory=(null)");
    EXPECT_EQ(calls({"nosuch", "x"}), expected);
  }
}

}  // namespace
