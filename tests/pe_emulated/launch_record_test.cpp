// SPDX-License-Identifier: MIT
// What start.exe asks of CreateProcessW and ShellExecuteExW, as the loader records the calls
// (PELOAD_LAUNCH_RECORD): the show state, title, console and priority bits and masks that
// Windows acts on and the stand-in has nothing to show for.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/launch_support.h"
#include "../support/windows_command_line.h"

namespace {

// The start of the record of a plain CreateProcessW of /wait, its application to follow.
const std::string direct_launch =
    "CreateProcessW flags=0x10 inherit=0 cb=104 startf=0x1 show=1 title=(null) application=[";

// The first call recorded begins with `start`.
void expect_first_call(const std::vector<std::string>& calls, const std::string& start) {
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].compare(0, start.size(), start), 0) << calls[0];
}

// CREATE_NEW_CONSOLE, and the bits the options add to it.
const char* const with_new_console = "0x10";

class LaunchRecord : public ::testing::Test {
 protected:
  std::string dir, record_path, windows_dir;
  std::map<std::string, std::string> env_changes;
  run_result last_run;  // of the last calls()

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
    // The heap's blocks come filled with 0x5a rather than zero, as HeapAlloc's may: a string
    // start leaves without its terminator shows in the record.
    env_changes = {{"PELOAD_LAUNCH_RECORD", record_path},
                   {"RECORD_FILE", dir + "/record"},
                   {"PATH", dir + "/bin"},
                   {"PATHEXT", ".COM;.EXE"},
                   {"TOVODEBUG", ""},
                   {"MALLOC_PERTURB_", "165"}};
  }
  std::string root_file;  // a file a test made in the root, removed however the test ends
  void TearDown() override {
    remove_tree(dir);
    if (!root_file.empty()) unlink(root_file.c_str());
  }

  // The calls of one run of start with `args`, one line each.
  std::vector<std::string> calls(const std::vector<std::string>& args) {
    unlink(record_path.c_str());
    std::vector<std::string> argv = {START_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    last_run = run_process(argv, environment_with(env_changes), dir);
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
      {{"/d", "\"\""}, with_new_console, 0, 104, 1, "(null)", "[]"},
      {{"/d", "x\""}, with_new_console, 0, 104, 1, "(null)", "[x\"]"},
      {{"/d", "\"x"}, with_new_console, 0, 104, 1, "(null)", "[\"x]"},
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
      // A Unix name after /progIDOpen is a Unix name: its directory the child's, the shell's
      // messages allowed.
      {{"/progIDOpen", "txtfile", "UNIX"},
       "0x101",
       1,
       notes + " directory=[" + windows_dir + "] class=[txtfile]"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = row.options;
    if (!args.empty() && args.back() == "UNIX")
      args.back() = dir + "/notes.txt";
    else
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

// The lookup's elements: a PATH element too long for any candidate is passed over, quotes
// around one and empty ones are dropped, a relative one is taken from the current directory;
// a target with a directory part (a slash, or a drive alone) is looked for there only.
TEST_F(LaunchRecord, PathElementsAndDirectoryPartsOfTheLookup) {
  mkdir((dir + "/bin2").c_str(), 0755);
  copy_file(RECORD_CHILD, dir + "/bin2/tool.EXE");
  env_changes["PATHEXT"] = ".EXE";
  const std::string bin2 = dir + "/bin2";
  const struct {
    std::string path, target;
  } rows[] = {
      {std::string(300, 'x') + ":" + bin2, "tool"},
      {"\"" + bin2 + "\"", "tool"},
      {"::" + bin2, "tool"},
      {"bin2", "tool"},
      {"/nonexistent", "Z:" + bin2 + "/tool.EXE"},
      {"/nonexistent", "Z:bin2\\tool.EXE"},
      {"/nonexistent", "bin2/tool"},
  };
  const std::string file = windows_dir + "\\bin2\\tool.EXE";
  for (const auto& row : rows) {
    SCOPED_TRACE("PATH=" + row.path + " " + row.target);
    env_changes["PATH"] = row.path;
    expect_first_call(calls({"/wait", row.target}), direct_launch + file + "]");
  }
}

// A Unix name goes to the shell as its DOS name, in the verbatim form (\\?\) when Win32 would
// read the plain form as another file: a component ending in a period or a blank, or a last
// component that is a device's name (with any extension, blanks before it not counting, the
// superscript digits counting). Its directory becomes the child's; the shell may show its own
// messages.
TEST_F(LaunchRecord, UnixNamesGoToTheShellAsTheirDosNames) {
  const struct {
    const char* name;
    bool verbatim;
    const char* recorded;  // the DOS name's last part as the record spells it, if not the name
  } rows[] = {
      {"con", true, nullptr},
      {"PRN.txt", true, nullptr},
      {"aux.tar.gz", true, nullptr},
      {"nul  .txt", true, nullptr},
      {"Com1", true, nullptr},
      {"lpt9.log", true, nullptr},
      {"com\xc2\xb9", true, "com\\u00b9"},
      {"lpt\xc2\xb2", true, "lpt\\u00b2"},
      {"com\xc2\xb3.x", true, "com\\u00b3.x"},
      {"run.", true, nullptr},
      {"run ", true, nullptr},
      {"com0", false, nullptr},
      {"lpt10", false, nullptr},
      {"conx", false, nullptr},
      {"co", false, nullptr},
      {"com", false, nullptr},
      {"comA", false, nullptr},
      {"can", false, nullptr},  // CON's first and last letters, not its middle one
      {"com\xc2\xb4", false, "com\\u00b4"},
      {"a. b", false, nullptr},
      {"x.txt", false, nullptr},
      {"Aux/x.txt", false, "Aux\\x.txt"},
      {"nul.d/x.txt", false, "nul.d\\x.txt"},
  };
  mkdir((dir + "/Aux").c_str(), 0755);
  mkdir((dir + "/nul.d").c_str(), 0755);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(dir + "/" + row.name, "n");
    std::string recorded = row.recorded ? row.recorded : row.name;
    std::string directory = windows_dir;
    size_t cut = recorded.rfind('\\');
    if (cut != std::string::npos && recorded.compare(cut, 2, "\\u") != 0)
      directory += "\\" + recorded.substr(0, cut);
    std::string prefix = row.verbatim ? "\\\\?\\" : "";
    std::vector<std::string> got = calls({"/unix", dir + "/" + row.name});
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "ShellExecuteExW cb=112 mask=0x100 show=1 verb=[open] file=[" + prefix +
                          windows_dir + "\\" + recorded + "] parameters=[] directory=[" + prefix +
                          directory + "]");
  }
}

// A PATHEXT too long for the lookup's buffer gives way to the default list, whose .exe then
// finds the file and spells its name.
TEST_F(LaunchRecord, APathextTooLongGivesWayToTheDefault) {
  mkdir((dir + "/bin2").c_str(), 0755);
  copy_file(RECORD_CHILD, dir + "/bin2/tool.EXE");
  env_changes["PATH"] = dir + "/bin2";
  env_changes["PATHEXT"] = ".A;" + std::string(9000, 'x');
  expect_first_call(calls({"/wait", "tool"}), direct_launch + windows_dir + "\\bin2\\tool.exe]");
}

// PATHEXT is read up to 8191 characters, PATH up to 8189 (the search list holds ".;" before
// it), short or long (around 256 and 1024 units as well); an empty PATHEXT, or a longer one,
// gives way to the default list, whose .exe finds tool.EXE; a longer PATH leaves the current
// directory alone to search. The fillers are empty elements, which find nothing but a name as
// it stands; a PATH of 100 elements fills the frame's table of directories to its end.
TEST_F(LaunchRecord, PathextAndPathAreReadUpToTheirLimits) {
  mkdir((dir + "/bin2").c_str(), 0755);
  mkdir((dir + "/b").c_str(), 0755);
  for (const char* name : {"bin2/tool.EXE", "bin2/toolX", "b/tool.EXE", "here.EXE"})
    copy_file(RECORD_CHILD, dir + "/" + name);
  const std::string bin2 = windows_dir + "\\bin2";
  auto padded = [](const std::string& text, size_t length) {
    return text + std::string(length - text.size(), ';');
  };
  const std::string shell = "ShellExecuteExW cb=112 mask=0x540 show=1 verb=[open] file=[";
  const struct {
    std::string path, pathext, target, expected;
  } rows[] = {
      {bin2, "X", "tool", direct_launch + bin2 + "\\toolX]"},
      {bin2, "", "tool", direct_launch + bin2 + "\\tool.exe]"},
      {bin2, padded("X", 255), "tool", direct_launch + bin2 + "\\toolX]"},
      {bin2, padded("X", 256), "tool", direct_launch + bin2 + "\\toolX]"},
      {bin2, std::string(255, ';'), "toolX", direct_launch + bin2 + "\\toolX]"},
      {bin2, padded("X", 257), "tool", direct_launch + bin2 + "\\toolX]"},
      {bin2, padded("X", 8190), "tool", direct_launch + bin2 + "\\toolX]"},
      {bin2, padded("X", 8191), "tool", direct_launch + bin2 + "\\toolX]"},
      {bin2, padded("X", 8192), "tool", direct_launch + bin2 + "\\tool.exe]"},
      {bin2, padded("X", 8193), "tool", direct_launch + bin2 + "\\tool.exe]"},
      {"b", ".EXE", "tool", direct_launch + windows_dir + "\\b\\tool.EXE]"},
      {padded(bin2, bin2.size() + 99), ".EXE", "tool", direct_launch + bin2 + "\\tool.EXE]"},
      {padded(bin2, 1021), ".EXE", "tool", direct_launch + bin2 + "\\tool.EXE]"},
      {padded(bin2, 1022), ".EXE", "tool", direct_launch + bin2 + "\\tool.EXE]"},
      {padded(bin2, 1023), ".EXE", "tool", direct_launch + bin2 + "\\tool.EXE]"},
      {padded(bin2, 1022), ".EXE", "here", direct_launch + windows_dir + "\\here.EXE]"},
      {padded(bin2, 8188), ".EXE", "tool", direct_launch + bin2 + "\\tool.EXE]"},
      {padded(bin2, 8189), ".EXE", "tool", direct_launch + bin2 + "\\tool.EXE]"},
      {padded(bin2, 8190), ".EXE", "tool", shell + "tool]"},
      {padded(bin2, 8190), ".EXE", "here", direct_launch + windows_dir + "\\here.EXE]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("PATH of " + std::to_string(row.path.size()) + ", PATHEXT of " +
                 std::to_string(row.pathext.size()) + ", " + row.target);
    env_changes["PATH"] = row.path;
    env_changes["PATHEXT"] = row.pathext;
    expect_first_call(calls({"/wait", row.target}), row.expected);
  }
}

// Of the names a directory holds, the one with the first PATHEXT extension that fits in
// MAX_PATH is found, whatever the order of its listing; among 1,500 distinct extensions too.
// A name with a wildcard is no pattern: nothing of it is found, though the directory holds
// names it would match. A directory of 256 units still takes a name of two units more.
TEST_F(LaunchRecord, ADirectoryAnswersWithTheFirstExtensionThatFits) {
  mkdir((dir + "/bin3").c_str(), 0755);
  for (const char* name : {"tool.COM", "tool.EXE"}) copy_file(RECORD_CHILD, dir + "/bin3/" + name);
  const std::string bin3 = windows_dir + "\\bin3";
  std::string many;
  for (size_t k = 0; k < 1500; k++)
    many += std::string(".") + (char)('a' + k % 26) + (char)('a' + k / 26 % 26) +
            (char)('a' + k / 676) + ";";
  // A directory whose full name with its backslash takes 254 units: t.EXE fits, t.LONG does
  // not.
  std::string sub(254 - windows_dir.size() - 2, 'd');
  mkdir((dir + "/" + sub).c_str(), 0755);
  for (const char* name : {"t.LONG", "t.EXE"})
    copy_file(RECORD_CHILD, dir + "/" + sub + "/" + name);
  const std::string long_dir = windows_dir + "\\" + sub;
  // One of 256 units: t.X, of 259, still fits.
  std::string sub256(256 - windows_dir.size() - 2, 'e');
  mkdir((dir + "/" + sub256).c_str(), 0755);
  copy_file(RECORD_CHILD, dir + "/" + sub256 + "/t.X");
  const std::string dir256 = windows_dir + "\\" + sub256;
  const struct {
    std::string path, pathext, target, expected;
  } rows[] = {
      {bin3, ".COM;.EXE", "tool", direct_launch + bin3 + "\\tool.COM]"},
      {bin3, ".EXE;.COM", "tool", direct_launch + bin3 + "\\tool.EXE]"},
      {bin3, many + ".EXE", "tool", direct_launch + bin3 + "\\tool.EXE]"},
      {bin3, ".COM;.EXE", "too?",
       "ShellExecuteExW cb=112 mask=0x540 show=1 verb=[open] file=[too?]"},
      {long_dir, ".LONG;.EXE", "t", direct_launch + long_dir + "\\t.EXE]"},
      {dir256, ".X", "t", direct_launch + dir256 + "\\t.X]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("PATHEXT of " + std::to_string(row.pathext.size()) + ", " + row.target);
    env_changes["PATH"] = row.path;
    env_changes["PATHEXT"] = row.pathext;
    expect_first_call(calls({"/wait", row.target}), row.expected);
  }
}

// A UTF-8 text as the record spells its UTF-16 units.
std::string as_recorded(const std::string& text) {
  std::string spelt;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = (unsigned char)text[i];
    size_t n = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    unsigned point = n == 1 ? lead : lead & (0x7f >> n);
    for (size_t k = 1; k < n; k++) point = point << 6 | ((unsigned char)text[i + k] & 0x3f);
    i += n;
    std::vector<unsigned> units = {point};
    if (point >= 0x10000)
      units = {0xd800 + ((point - 0x10000) >> 10), 0xdc00 + ((point - 0x10000) & 0x3ff)};
    for (unsigned unit : units) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", unit);
      spelt += unit >= 0x20 && unit < 0x7f ? std::string(1, (char)unit) : std::string(escape);
    }
  }
  return spelt;
}

// Arguments of n units with what the quoting rule looks at (blanks, tabs, quotes, backslash
// runs) or what a scan of the units could take for it (non-ASCII units, a surrogate pair, a
// control character) at either end, and backslash runs before a quote at the end, in the middle
// and at the start, at the end of a quoted argument (with a double quote or without) and of
// an unquoted one.
std::vector<std::string> edge_arguments(const std::vector<size_t>& lengths) {
  std::vector<std::string> args;
  for (size_t n : lengths) {
    std::string x(n - 1, 'x');
    args.insert(args.end(),
                {x + "y", x + " ", " " + x, x + "\t", x + "\"", "\"" + x,
                 x.substr(0, n / 2) + " " + x.substr(n / 2), x + "\xc3\xa9", "\xe2\x82\xac" + x,
                 x + "\xf0\x9f\x98\x80", "\x01" + x, x + "\x01", "\x01" + x + "\"z"});
    // Quotes after runs of one to three backslashes, blanks, and a closing run for some n.
    std::string cycle;
    for (size_t i = 0; i < n; i++) cycle += "\\\\\"a \\"[i % 6];
    args.push_back(cycle);
    for (size_t k : {1, 7, 8, 9}) {
      if (n < k + 2) continue;
      std::string run(k, '\\'), rest(n - k - 1, 'r');
      args.insert(args.end(),
                  {rest + run + "\"", run + "\"" + rest, " " + rest + run, "r" + rest + run,
                   "\" " + rest + run,
                   rest.substr(0, n / 2 - k / 2) + run + "\"" + rest.substr(n / 2 - k / 2)});
    }
  }
  return args;
}

// The command line start.exe hands CreateProcessW: the file it found, quoted, and each
// argument in the form of the quoting rule (windows_quoted, which the run time's splitting
// undoes: checked here). The edge arguments come after a first argument of each length from
// 0 to 7, so that each meets each alignment if the arguments lie one after another in memory;
// counts around the multiples of 64, alone and after an argument too long to record, quote
// the arguments in a pattern that is not the same from one 64 to the next; many empty arguments are
// a "" each; plain ones follow each other with their ends at every lane; and arguments of about
// 16384 units are plain, quoted with a closing backslash run, and escape a quote.
TEST_F(LaunchRecord, EachArgumentReachesTheCommandLineInTheFormOfTheQuotingRule) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& lengths :
       {std::vector<size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33},
        std::vector<size_t>{39, 40, 41, 63, 64, 65, 127, 128, 129}})
    for (size_t shift = 0; shift < 8; shift++) {
      std::vector<std::string> args = {std::string(shift, 's')};
      for (const std::string& arg : edge_arguments(lengths)) args.push_back(arg);
      args.insert(args.end(), {"end", "end"});
      rows.push_back(args);
    }
  for (size_t count : {1, 2, 3, 63, 64, 65, 127, 128, 129, 191, 193, 4033, 4096, 4161}) {
    std::vector<std::string> args;
    for (size_t k = 0; k < count; k++)
      args.push_back(std::to_string(k) + (((k + 1) * 0x9e3779b1u) >> 31 ? " " : ""));
    rows.push_back(args);
  }
  rows.push_back(std::vector<std::string>(2000, ""));
  // Plain arguments of each length from 1 to 20 in turn, their ends at every lane, once broken
  // by an empty argument, a quoted one and one with a double quote.
  std::vector<std::string> plain;
  for (size_t pass = 0; pass < 3; pass++)
    for (size_t n = 1; n <= 20; n++) plain.push_back(std::string(n, (char)('a' + n)));
  for (const auto& [at, arg] : {std::pair<size_t, const char*>{21, ""}, {33, "b c"}, {47, "q\""}})
    plain.insert(plain.begin() + at, arg);
  rows.push_back(plain);
  // Arguments around 16384 units, among short ones and first, one a command line (which holds
  // at most 32767 units).
  for (size_t n : {16383, 16384, 16385})
    for (const std::string& arg : {std::string(n, 'l'), " " + std::string(n - 3, 'l') + "\\\\",
                                   std::string(n - 2, 'l') + "\\\""}) {
      rows.push_back({"a b", "q\"x", arg, "c d", "r\\\"s", "", "1", "t\\\\",
                      "\x01" + std::string(20, 'x') + "\"y", "u \"v\\\\", " w\\\\", "end", "end"});
      rows.push_back({arg, "c d", "e", "end", "end"});
      rows.push_back({std::string(50, 'm'), arg, "c d", "end", "end"});
    }
  // Edge arguments after an argument too long to record.
  std::vector<std::string> after_long = {"p", std::string(16384, 'l')};
  for (const std::string& arg : edge_arguments({1, 2, 7, 8, 9, 16, 17, 39, 40, 41}))
    after_long.push_back(arg);
  after_long.insert(after_long.end(), {"end", "end"});
  rows.push_back(after_long);
  // The same counts after an argument too long to record, which plain ones precede: short
  // ones, quoted in a pattern, the last two quoted; and many that a double quote fills or that
  // are empty.
  for (size_t count : {64, 65, 66, 67, 128, 129, 130, 131, 132, 4200}) {
    std::vector<std::string> args = {"p", "q", std::string(16384, 'l')};
    for (size_t k = 3; k < count; k++)
      args.push_back(std::string(1, (char)('a' + k % 26)) +
                     (k + 2 >= count || ((k + 7) * 0x9e3779b1u) >> 31 ? " " : ""));
    rows.push_back(args);
  }
  for (const std::string& filler : {std::string(20, '"'), std::string()}) {
    std::vector<std::string> args = {"p", std::string(16384, 'l')};
    args.insert(args.end(), filler.empty() ? 2000 : 300, filler);
    rows.push_back(args);
  }
  const std::string file = windows_dir + "\\child.exe";
  for (size_t r = 0; r < rows.size(); r++) {
    const std::vector<std::string>& args = rows[r];
    SCOPED_TRACE("row " + std::to_string(r) + ", " + std::to_string(args.size()) + " arguments");
    std::string line = "\"" + file + "\"";
    for (const std::string& arg : args) line += " " + windows_quoted(arg);
    std::vector<std::string> split = windows_argv(line);
    ASSERT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), args);
    std::vector<std::string> command = {"/wait", "child.exe"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> got = calls(command);
    ASSERT_FALSE(got.empty());
    std::string expected =
        direct_launch + file + "] command_line=[" + as_recorded(line) + "] directory=(null)";
    // The lines are long: where they part, rather than both whole.
    size_t part =
        std::mismatch(got[0].begin(), got[0].end(), expected.begin(), expected.end()).first -
        got[0].begin();
    EXPECT_TRUE(got[0] == expected)
        << "from character " << part << " of " << expected.size() << ": ["
        << got[0].substr(part, 60) << "] for [" << expected.substr(part, 60) << "]";
  }
}

// The root, whose DOS name is the shortest: "Z:\\" as its name and as its directory.
TEST_F(LaunchRecord, TheRootGoesToTheShellAsZColonBackslash) {
  expect_first_call(calls({"/unix", "/"}),
                    "ShellExecuteExW cb=112 mask=0x100 show=1 verb=[open] file=[Z:\\] "
                    "parameters=[] directory=[Z:\\]");
}

// The directory a Unix name gives the child, for names of eight lengths in a row: one of them
// fills its heap block to the last byte, where a block a character short would run into the
// next block's header. Each launch ends as a launch without a wait does.
TEST_F(LaunchRecord, TheDirectoryOfAUnixNameForEachLength) {
  for (size_t k = 1; k <= 8; k++) {
    SCOPED_TRACE(k);
    const std::string sub(k, 'd');
    ASSERT_EQ(mkdir((dir + "/" + sub).c_str(), 0755), 0);
    write_file(dir + "/" + sub + "/f.txt", "n");
    const std::string directory = windows_dir + "\\" + sub;
    expect_first_call(calls({"/unix", dir + "/" + sub + "/f.txt"}),
                      "ShellExecuteExW cb=112 mask=0x100 show=1 verb=[open] file=[" + directory +
                          "\\f.txt] parameters=[] directory=[" + directory + "]");
    EXPECT_TRUE(WIFEXITED(last_run.status) && WEXITSTATUS(last_run.status) == 0)
        << last_run.status << " " << last_run.output;
  }
}

// After /exec a target that begins with a slash is no Unix name: it is looked up as any other
// is, and its directory does not become the child's.
TEST_F(LaunchRecord, AfterExecASlashedTargetIsLookedUp) {
  const std::string file = windows_dir + "\\child.exe";
  EXPECT_EQ(
      calls({"/exec", dir + "/child.exe", "one"}),
      std::vector<std::string>{"CreateProcessW flags=0 inherit=1 cb=104 startf=0x1 show=1 "
                               "title=(null) application=[" +
                               file + "] command_line=[\"" + file + "\" one] directory=(null)"});
}

// A file of the root that keeps the verbatim form keeps the root's backslash in its directory
// too: "\\?\Z:" would be the volume, not its root directory. Made only where the root is
// writable (and removed again), since nothing of that kind is there already.
TEST_F(LaunchRecord, AVerbatimNameInTheRootRunsInTheRoot) {
  const std::string name = "tovo-start-row-" + std::to_string(getpid()) + ".";
  if (access("/", W_OK) != 0) GTEST_SKIP() << "the root is not writable";
  root_file = "/" + name;
  write_file(root_file, "n");
  expect_first_call(calls({"/unix", root_file}),
                    "ShellExecuteExW cb=112 mask=0x100 show=1 verb=[open] file=[\\\\?\\Z:\\" +
                        name + "] parameters=[] directory=[\\\\?\\Z:\\]");
}

// A candidate must fit in MAX_PATH (260) with its terminator: t.EXE in a directory whose
// full name with its backslash takes n characters is found for n up to 254, by the
// directory's own name and on PATH; past that the name goes to the shell as it was given.
TEST_F(LaunchRecord, TheLookupFindsOnlyNamesThatFitInMaxPath) {
  env_changes["PATHEXT"] = ".EXE";
  for (size_t n = 250; n <= 262; n++) {
    SCOPED_TRACE(n);
    std::string sub(n - windows_dir.size() - 2, 'd');
    std::string unix_dir = dir + "/" + sub, windows_sub = windows_dir + "\\" + sub;
    ASSERT_EQ(mkdir(unix_dir.c_str(), 0755), 0);
    copy_file(RECORD_CHILD, unix_dir + "/t.EXE");
    env_changes["PATH"] = unix_dir;
    for (const std::string& target : {windows_sub + "\\t", std::string("t")}) {
      expect_first_call(
          calls({"/wait", target}),
          n <= 254 ? direct_launch + windows_sub + "\\t.EXE]"
                   : "ShellExecuteExW cb=112 mask=0x540 show=1 verb=[open] file=[" + target + "]");
    }
    remove_tree(unix_dir);
  }
}

// Without a target start opens a command prompt, with nothing after it.
TEST_F(LaunchRecord, WithoutATargetACommandPromptIsOpened) {
  env_changes["PATHEXT"] = ".X";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/max"}}) {
    SCOPED_TRACE(args.size());
    std::vector<std::string> got = calls(args);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0],
              "ShellExecuteExW cb=112 mask=0x500 show=" + std::string(args.empty() ? "1" : "3") +
                  " verb=[open] file=[cmd.exe] parameters=[] directory=(null)");
  }
}

// A name the lookup does not find goes to the shell as it was given, then once more with each
// PATHEXT extension appended (empty elements skipped, each distinct one once, in order) that
// can succeed: one that a listing of the directories the shell looks in spells (case-blind), or
// one no listing can answer for (no full stop, a separator). "far" is on the shell's PATH alone
// (the PATH is longer than the lookup reads, shorter than a variable), and its files are
// documents with no opener on that PATH, so that each retry fails and the next is made.
TEST_F(LaunchRecord, AShellFailureIsRetriedWithEachExtensionThatCanBeThere) {
  mkdir((dir + "/far").c_str(), 0755);
  std::vector<std::string> far = {"nosuch.A", "NOSUCH.b", "nosuch.AB", "nosuch.LONGER-EXTENSION",
                                  "nosuchA"};
  for (int k = 0; k < 20; k++) far.push_back("nosuch.E" + std::to_string(k));
  for (const std::string& name : far) write_file(dir + "/far/" + name, "d");
  std::string path;
  while (path.size() < 9000) path += dir + "/none:";
  env_changes["PATH"] = path + dir + "/far";
  struct row_type {
    std::string pathext;
    std::vector<std::string> files;
  };
  std::vector<row_type> rows = {
      {".A;;.B", {"nosuch", "nosuch.A", "nosuch.B"}},
      {";.A;", {"nosuch", "nosuch.A"}},
      {".LONGER-EXTENSION", {"nosuch", "nosuch.LONGER-EXTENSION"}},
      // Nothing of these names anywhere: only what no listing can rule out.
      {".C;.D", {"nosuch"}},
      {".C;A;\\e;.D;.d.", {"nosuch", "nosuchA", "nosuch\\e", "nosuch.d."}},
      // An element given again is retried once, where it first stands.
      {".A;.B;.A", {"nosuch", "nosuch.A", "nosuch.B"}},
      {".A;.AB;.A;.AB;.B", {"nosuch", "nosuch.A", "nosuch.AB", "nosuch.B"}},
      {".AB;.AC;.AB", {"nosuch", "nosuch.AB"}},
  };
  // Twenty distinct elements and each of them again.
  row_type many = {"", {"nosuch"}};
  for (int pass = 0; pass < 2; pass++)
    for (int k = 0; k < 20; k++) {
      many.pathext += (many.pathext.empty() ? ".E" : ";.E") + std::to_string(k);
      if (pass == 0) many.files.push_back("nosuch.E" + std::to_string(k));
    }
  rows.push_back(many);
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

// Within the /d directory too: a relative name, with or without a directory part of its own,
// is retried there with the extensions that its listing shows can be there.
TEST_F(LaunchRecord, AShellFailureIsRetriedWithinTheDirectoryOption) {
  std::string base = dir + "/base";
  mkdir(base.c_str(), 0755);
  mkdir((base + "/sub").c_str(), 0755);
  write_file(base + "/nosuch.A", "d");
  write_file(base + "/sub/nosuch.A", "d");
  env_changes["PATHEXT"] = ".B;.A";
  for (const std::string name : {"nosuch", "sub\\nosuch"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> expected;
    for (const std::string file : {name, name + ".A"})
      expected.push_back("ShellExecuteExW cb=112 mask=0x500 show=1 verb=[open] file=[" + file +
                         "] parameters=[x] directory=[" + base + "]");
    EXPECT_EQ(calls({"/d", base, name, "x"}), expected);
  }
}

}  // namespace
