// SPDX-License-Identifier: MIT
// The built start program run as a user would run it, in a temporary directory tree, with
// record_child as the program it starts.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "../support/launch_support.h"

namespace {

const std::string launch_failed =
    "Application could not be started, or no application associated with the specified "
    "file.\nShellExecuteEx failed: ";

const char windows_pathext[] = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";

int exit_code(const run_result& r) {
  return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

class StartEndToEnd : public ::testing::Test {
 protected:
  std::string dir, child, record_path, bin;
  std::map<std::string, std::string> env_changes;

  void SetUp() override {
    dir = make_temp_dir();
    child = dir + "/child.exe";
    copy_file(RECORD_CHILD, child);
    record_path = dir + "/record";
    bin = dir + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0) << strerror(errno);
    // No opener and nothing else of the host on PATH unless a test puts it there. The lookup
    // is Windows' (its PATHEXT) unless a test means the host's presented one. The heap's
    // blocks come filled with 0x5a rather than zero, as HeapAlloc's may: a string start leaves
    // without its terminator shows.
    env_changes = {{"RECORD_FILE", record_path}, {"PATH", bin},
                   {"PATHEXT", windows_pathext}, {"RECORD_EXIT", ""},
                   {"RECORD_SLEEP", ""},         {"RECORD_SIGNAL", ""},
                   {"RECORD_GRANDCHILD", ""},    {"MALLOC_PERTURB_", "165"}};
  }
  void TearDown() override { remove_tree(dir); }

  std::vector<std::string> argv(const std::vector<std::string>& args) {
    std::vector<std::string> all = {START_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // The last start run to its end: a child it waited for has written its record by then.
  pid_t finished_start = 0;
  run_result start(const std::vector<std::string>& args) {
    return start_process_result(argv(args));
  }
  // The same for a whole command line, start somewhere in it.
  run_result start_process_result(const std::vector<std::string>& command) {
    int output;
    finished_start = start_process(command, environment_with(env_changes), dir, &output);
    return finish_process(finished_start, output);
  }
  // The child's record; the wait ends when `start_pid` ends (by default the last start run
  // to its end, so the record is read at once).
  child_record record(pid_t start_pid = -1) {
    child_record r;
    EXPECT_TRUE(wait_for_record(record_path, &r, start_pid == -1 ? finished_start : start_pid))
        << "the child wrote no record";
    return r;
  }
  // The child ran in `cwd` with "arg one" as its one argument, and start gave its exit code;
  // its record is removed for the next run.
  void expect_child_ran(const run_result& r, int code, const std::string& cwd) {
    EXPECT_EQ(exit_code(r), code) << r.output;
    child_record c = record();
    EXPECT_EQ(c.cwd, cwd);
    EXPECT_EQ(c.args.size(), 2u);
    if (c.args.size() == 2) {
      EXPECT_EQ(c.args[1], "arg one");
    }
    unlink(record_path.c_str());
  }
  // "start /wait child args...": the child gets exactly `args` after its own name. Its record,
  // which is removed for the next run.
  child_record expect_arguments_arrive(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/wait", "child"};
    command.insert(command.end(), args.begin(), args.end());
    run_result r = start(command);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    child_record c = record();
    if (!c.args.empty()) {
      EXPECT_EQ(std::vector<std::string>(c.args.begin() + 1, c.args.end()), args);
    }
    unlink(record_path.c_str());
    return c;
  }
  // Readies a run as a plain user, for whom modes and limits count: the command's prefix
  // (setpriv to nobody when this test runs as root), the tree readable and the record
  // writable by that user. False when root cannot be dropped, or when that user cannot reach
  // the start under test (a build tree below a private directory).
  bool as_plain_user(std::vector<std::string>* prefix) {
    prefix->clear();
    if (geteuid() == 0) {
      if (access("/usr/bin/setpriv", X_OK) != 0) return false;
      *prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      std::vector<std::string> probe = *prefix;
      for (const char* arg : {"/bin/sh", "-c", "test -x \"$0\"", START_EXE}) probe.push_back(arg);
      if (exit_code(start_process_result(probe)) != 0) return false;
    }
    std::string records = dir + "/records";
    if (chmod(dir.c_str(), 0755) != 0 || mkdir(records.c_str(), 0777) != 0 ||
        chmod(records.c_str(), 0777) != 0)
      return false;
    env_changes["RECORD_FILE"] = record_path = records + "/record";
    return true;
  }
  void fake_opener() {
    write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$OPENER_RECORD\"\n", 0755);
    env_changes["OPENER_RECORD"] = dir + "/opened";
  }
};

// The machine of the start under test: the one this test runs on, unless the build says the
// start is an arm64 program (an emulated start is, whatever machine runs it).
#if defined(START_IS_ARM64) || defined(__aarch64__)
const char* const host_machine = "arm64";
const char* const foreign_machines[] = {"x86", "arm", "amd64"};
#elif defined(__x86_64__)
const char* const host_machine = "amd64";
const char* const foreign_machines[] = {"x86", "arm", "arm64"};
#endif

TEST_F(StartEndToEnd, WaitExitsWithTheChildsCode) {
  for (const char* code : {"0", "3", "255"}) {
    SCOPED_TRACE(code);
    unlink(record_path.c_str());
    env_changes["RECORD_EXIT"] = code;
    run_result r = start({"/wait", "child"});
    EXPECT_EQ(exit_code(r), atoi(code)) << r.output;
    EXPECT_EQ(r.output, "");
    child_record c = record();
    EXPECT_EQ(c.args.size(), 1u);
    EXPECT_EQ(c.cwd, dir);
  }
}

// True when `pid` has `signal` among its ignored signals (SigIgn of /proc/<pid>/status).
bool ignores_signal(pid_t pid, int signal) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("SigIgn:");
  if (at == std::string::npos) return false;
  unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

TEST_F(StartEndToEnd, InterruptLeavesAWaitingStartWaiting) {
  env_changes["RECORD_SLEEP"] = "2";
  env_changes["RECORD_EXIT"] = "9";
  int output;
  pid_t start_pid =
      start_process(argv({"/wait", "child"}), environment_with(env_changes), dir, &output);
  child_record c = record(start_pid);
  ASSERT_GT(c.pid, 0);
  // start ignores the interrupt once it waits; before that the signal would end it.
  bool ignoring = false;
  for (int i = 0; i < 500 && !(ignoring = ignores_signal(start_pid, SIGINT)); i++) usleep(10000);
  EXPECT_TRUE(ignoring) << "start never ignored SIGINT while it waited";
  ASSERT_EQ(kill(start_pid, SIGINT), 0);
  usleep(200000);
  EXPECT_TRUE(process_running(start_pid));
  EXPECT_TRUE(process_running(c.pid));
  // The child sleeps on, ends with its code, and start takes that code.
  run_result r = finish_process(start_pid, output);
  EXPECT_EQ(exit_code(r), 9) << r.status;
  EXPECT_FALSE(process_running(c.pid));
}

TEST_F(StartEndToEnd, WithoutWaitStartEndsWhileTheChildRuns) {
  env_changes["RECORD_SLEEP"] = "30";
  env_changes["RECORD_EXIT"] = "5";
  // The child holds start's output open, so start's end is taken from waitpid alone.
  int output;
  pid_t start_pid = start_process(argv({"child"}), environment_with(env_changes), dir, &output);
  int status = 0;
  ASSERT_EQ(waitpid(start_pid, &status, 0), start_pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The child outlives start: only the bound ends this wait.
  child_record c = record(0);
  EXPECT_TRUE(process_running(c.pid));
  if (c.pid > 0) kill(c.pid, SIGKILL);  // never 0: that would signal our whole group
  close(output);
}

TEST_F(StartEndToEnd, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {"plain",
                                         "two words",
                                         "",
                                         "q\"uote",
                                         "tab\there",
                                         "C:\\dir\\",
                                         "C:\\my dir\\",
                                         "say \"hi there\"",
                                         "line\nfeed",
                                         "\\\\\"",
                                         "caf\xc3\xa9",
                                         "stray\xff"
                                         "byte",
                                         "sixteen letters!",
                                         "eight is\xc3\xa9 after a whole chunk",
                                         "/min"};
  child_record c = expect_arguments_arrive(args);
  ASSERT_FALSE(c.args.empty());
  // argv[0] is the file the lookup found, as a Windows name, its extension spelt as PATHEXT
  // spells it.
  std::string expected0 = "Z:" + dir + "/child.EXE";
  std::replace(expected0.begin(), expected0.end(), '/', '\\');
  EXPECT_EQ(c.args[0], expected0);
}

// Unix names may hold double quotes, which Windows names cannot ("Naming Files, Paths, and
// Namespaces"): such a file has no Windows name, and neither road reaches it. Its Z: name is
// an invalid name, and /unix finds no DOS name to give it.
// Which arguments need quotes is noted 64 to a word: counts around a word's end, with the
// quoted ones at its edges; and runs of backslashes of every length up to two vectors and
// more, before a quote, at a quoted argument's end and at its start.
TEST_F(StartEndToEnd, ArgumentCountsAndBackslashRunsArriveExactly) {
  std::vector<std::vector<std::string>> rows;
  for (size_t count : {63, 64, 65, 127, 128, 130}) {
    std::vector<std::string> args;
    for (size_t k = 0; k < count; k++) {
      bool edge = k % 64 == 0 || k % 64 == 1 || k % 64 == 62 || k % 64 == 63 || k + 1 == count;
      args.push_back(edge ? "a " + std::to_string(k) : std::to_string(k));
    }
    rows.push_back(args);
  }
  std::vector<std::string> runs;
  for (size_t n = 1; n <= 19; n++) {
    std::string run(n, '\\');
    runs.insert(runs.end(), {run + "\"", "a b" + run, run + "a b", run});
  }
  rows.push_back(runs);
  // One blank, at every place of the first three vectors: some lands on a vector's first lane.
  std::vector<std::string> blanks;
  for (size_t k = 0; k < 24; k++)
    blanks.push_back(std::string(k, 'x') + " " + std::string(k % 9, 'y'));
  rows.push_back(blanks);
  rows.push_back(
      {std::string(17, '\\') + "\"" + std::string(9, '\\'), "x y" + std::string(16, '\\')});
  for (const auto& args : rows) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments, the last [" + args.back() + "]");
    expect_arguments_arrive(args);
  }
}

TEST_F(StartEndToEnd, AFileWhoseNameHoldsADoubleQuoteHasNoWindowsName) {
  const struct {
    const char* directory;
    const char* file;
  } cases[] = {{"\"dir", "prog"},   {"q\"dir", "prog"},  {"dir\"", "prog"},
               {"plain", "\"prog"}, {"plain", "pr\"og"}, {"plain", "prog\""}};
  for (const auto& c : cases) {
    std::string sub = dir + "/" + c.directory;
    // "plain" serves three rows.
    ASSERT_TRUE(mkdir(sub.c_str(), 0755) == 0 || errno == EEXIST) << strerror(errno);
    std::string unix_name = sub + "/" + c.file;
    copy_file(RECORD_CHILD, unix_name);
    std::string windows_name = "Z:" + unix_name;
    std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
    for (bool unix_road : {false, true}) {
      SCOPED_TRACE(unix_name + (unix_road ? " through /unix" : " as Z:"));
      unlink(record_path.c_str());
      std::vector<std::string> command = {"/wait"};
      if (unix_road) command.push_back("/unix");
      command.push_back(unix_road ? unix_name : windows_name);
      command.insert(command.end(), {"one", "two three"});
      run_result r = start(command);
      EXPECT_EQ(exit_code(r), 1);
      EXPECT_EQ(r.output, unix_road
                              ? "Could not translate the specified Unix filename to a DOS filename."
                              : launch_failed +
                                    "The filename, directory name, or volume label syntax is "
                                    "incorrect.\n\n");
      child_record c;
      EXPECT_FALSE(read_record(record_path, &c)) << "a child ran";
    }
    unlink(unix_name.c_str());
  }
}

// A reader that went away must not end start: its writes fail and it goes on to its usual
// exit code; a debug message must never keep the child from running. The child gets SIGPIPE's
// action as start was given it.
TEST_F(StartEndToEnd, ClosedPipeNeitherEndsStartNorChangesTheChildsSigpipe) {
  const struct {
    std::vector<std::string> args;
    int broken_fd;
    bool debug;
    bool ignored_by_parent;
    int exit_code;
    const char* child_sigpipe;  // null: no child runs
  } cases[] = {
      {{"/?"}, 1, false, false, 1, nullptr},
      {{"/wait", "nonexist"}, 1, false, false, 1, nullptr},
      {{"/wait", "child"}, 1, true, false, 7, "default"},
      {{"/wait", "child"}, 2, true, false, 7, "default"},
      {{"/wait", "child"}, 2, true, true, 7, "ignored"},
  };
  env_changes["RECORD_EXIT"] = "7";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " writing to fd " + std::to_string(c.broken_fd) +
                 (c.ignored_by_parent ? ", SIGPIPE ignored by start's parent" : ""));
    unlink(record_path.c_str());
    env_changes["TOVODEBUG"] = c.debug ? "+start" : "";
    int status = run_with_broken_pipe(argv(c.args), environment_with(env_changes), dir, c.broken_fd,
                                      c.ignored_by_parent);
    EXPECT_TRUE(WIFEXITED(status)) << "start ended by signal " << WTERMSIG(status);
    EXPECT_EQ(exit_code(run_result{status, ""}), c.exit_code);
    child_record r;
    if (c.child_sigpipe) {
      ASSERT_TRUE(read_record(record_path, &r)) << "the child never ran";
      EXPECT_EQ(r.sigpipe, c.child_sigpipe);
    } else {
      EXPECT_FALSE(read_record(record_path, &r));
    }
  }
}

TEST_F(StartEndToEnd, DirectoryOptionSetsTheWorkingDirectory) {
  std::string work = dir + "/work dir";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0) << strerror(errno);
  run_result r = start({"/wait", "/d", work, "child"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_EQ(record().cwd, work);
  unlink(record_path.c_str());

  r = start({"/wait", "/d\"" + work + "\"", "child"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_EQ(record().cwd, work);
}

// A Windows name whose directories differ in case from the files': each component is looked
// up case-blind in this machine's file system, from the current directory or from Z:'s root
// (a sysroot's listing in its place would find nothing).
TEST_F(StartEndToEnd, DirectoriesOfAWindowsNameAreFoundWhateverTheirCase) {
  std::string sub = dir + "/dir";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0) << strerror(errno);
  copy_file(RECORD_CHILD, sub + "/tool.exe");
  std::string root_name = "Z:\\TMP" + dir.substr(strlen("/tmp"));
  std::replace(root_name.begin(), root_name.end(), '/', '\\');
  env_changes["RECORD_EXIT"] = "4";
  for (const std::string& name : {std::string("DIR\\tool.exe"), root_name + "\\DIR\\tool.exe"}) {
    SCOPED_TRACE(name);
    expect_child_ran(start({"/wait", name, "arg one"}), 4, dir);
  }
  run_result r = start({"/wait", "/d", root_name + "\\DIR", "child"});
  EXPECT_EQ(exit_code(r), 4) << r.output;
  EXPECT_EQ(record().cwd, sub);
}

// Names that an aarch64 sysroot holds and this machine may not: start finds what this
// machine's file system holds, as the native build does, whatever the machine start is built
// for. (On a machine that has them, the row says nothing and is left out.)
TEST_F(StartEndToEnd, AbsoluteNamesAreThisMachinesFiles) {
  struct stat st;
  if (stat("/lib/ld-linux-aarch64.so.1", &st) != 0) {
    run_result r = start({"/wait", "/unix", "/lib/ld-linux-aarch64.so.1"});
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_EQ(r.output, "Could not translate the specified Unix filename to a DOS filename.");
  }
  if (stat("/include", &st) != 0) {
    run_result r = start({"/wait", "/d", "Z:\\INCLUDE", "child"});
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_EQ(r.output, launch_failed + "The directory name is invalid.\n\n");
    child_record c;
    EXPECT_FALSE(read_record(record_path, &c));
  }
}

TEST_F(StartEndToEnd, PriorityOptionsReachTheChildAsItsNiceValue) {
  const struct {
    const char* option;
    int nice;
  } cases[] = {{"/low", 19},         {"/belownormal", 10}, {"/normal", 0},
               {"/abovenormal", -5}, {"/high", -10},       {"/realtime", -20}};
  errno = 0;
  int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Lowering the nice value below our own takes privilege.
    if (c.nice < own && geteuid() != 0) continue;
    unlink(record_path.c_str());
    run_result r = start({"/wait", c.option, "child"});
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_EQ(record().nice, c.nice);
  }
  if (geteuid() != 0) GTEST_SKIP() << "raises above our own priority need root";
}

// A Unix program on PATH has no extension. Without a PATHEXT of the user's the lookup finds it
// and it takes the direct road with the options applied; a PATHEXT the user set is used as
// given, and then only the shell finds the program, which it starts without them.
TEST_F(StartEndToEnd, BareUnixProgramOnPathTakesTheDirectRoad) {
  env_changes["PATHEXT"] = "";
  copy_file(RECORD_CHILD, bin + "/tool");
  std::string windows_name = "Z:" + bin + "/tool";
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_LT(own, 19) << "the test needs a nice value below 19";

  run_result r = start({"/wait", "/low", "tool", "a b"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  child_record c = record();
  EXPECT_EQ(c.nice, 19);
  EXPECT_EQ(c.args, (std::vector<std::string>{windows_name, "a b"}));

  unlink(record_path.c_str());
  r = start({"/wait", "/machine", foreign_machines[0], "tool"});
  EXPECT_EQ(exit_code(r), 1);
  EXPECT_EQ(r.output, launch_failed + "The request is not supported.\n\n");
  EXPECT_FALSE(read_record(record_path, &c));

  unlink(record_path.c_str());
  env_changes["PATHEXT"] = ".exe";
  r = start({"/wait", "/low", "tool", "a b"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  c = record();
  EXPECT_EQ(c.nice, own);
  EXPECT_EQ(c.args.at(1), "a b");
}

// An executable "#!" script is a program: it runs directly with its arguments, the priority and
// the /wait exit code. Without the execute permission it is a document for the opener.
TEST_F(StartEndToEnd, ExecutableScriptRunsAndAPlainOneIsOpened) {
  std::string script = "#!/bin/sh\nexec '" + child + "' \"$@\"\n";
  write_file(dir + "/run.sh", script, 0755);
  env_changes["RECORD_EXIT"] = "4";
  run_result r = start({"/wait", "/low", "./run.sh", "a", "b c"});
  EXPECT_EQ(exit_code(r), 4) << r.output;
  child_record c = record();
  EXPECT_EQ(std::vector<std::string>(c.args.begin() + 1, c.args.end()),
            (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(c.nice, 19);

  unlink(record_path.c_str());
  fake_opener();
  write_file(dir + "/plain.sh", script, 0644);
  r = start({"/wait", "./plain.sh", "a"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_EQ(read_file(dir + "/opened"), dir + "/plain.sh");
  EXPECT_FALSE(read_record(record_path, &c));
}

TEST_F(StartEndToEnd, ExecWaitsToo) {
  env_changes["RECORD_EXIT"] = "5";
  run_result r = start({"/exec", child, "x"});
  EXPECT_EQ(exit_code(r), 5) << r.output;
  EXPECT_EQ(record().args.at(1), "x");
}

TEST_F(StartEndToEnd, ChildKilledBySignalNineGives137) {
  env_changes["RECORD_SIGNAL"] = "9";
  run_result r = start({"/wait", "child"});
  EXPECT_EQ(exit_code(r), 137) << r.output;
}

// The file runs, with its arguments, in its own directory; a directory or a name ending in a
// period is reached as it stands (Win32 would drop that period from a name not in the verbatim
// form).
TEST_F(StartEndToEnd, UnixNameRunsTheFileInItsOwnDirectory) {
  struct {
    const char* directories[2];  // made in turn under dir
    const char* file;
  } cases[] = {
      {{"deep", "deep/er"}, "tool"},
      {{"bin.", nullptr}, "tool."},
  };
  env_changes["RECORD_EXIT"] = "6";
  for (const auto& c : cases) {
    std::string sub;
    for (const char* d : c.directories) {
      if (!d) break;
      sub = dir + "/" + d;
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0) << strerror(errno);
    }
    SCOPED_TRACE(sub + "/" + c.file);
    copy_file(RECORD_CHILD, sub + "/" + c.file);
    expect_child_ran(start({"/wait", "/unix", sub + "/" + c.file, "arg one"}), 6, sub);
  }
}

// A short link to a program in a deep directory: the final name is longer than the one given,
// and the program runs, with its arguments, in the directory it really lies in.
TEST_F(StartEndToEnd, UnixNameThroughALinkToALongerName) {
  std::string deep = dir + "/a-directory-name-longer-than-the-link";
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << strerror(errno);
  copy_file(RECORD_CHILD, deep + "/tool");
  ASSERT_EQ(symlink((deep + "/tool").c_str(), (dir + "/l").c_str()), 0);
  run_result r = start({"/wait", "/unix", dir + "/l", "arg one"});
  ASSERT_EQ(exit_code(r), 0) << r.output;
  child_record c = record();
  EXPECT_EQ(c.cwd, deep);
  std::string windows_name = "Z:" + deep + "/tool";
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  EXPECT_EQ(c.args, (std::vector<std::string>{windows_name, "arg one"}));
}

// Something in the root opens in the root, not in the directory start was run in.
TEST_F(StartEndToEnd, UnixNameInTheRootRunsInTheRoot) {
  write_file(bin + "/xdg-open", "#!/bin/sh\npwd > \"$OPENER_RECORD\"\n", 0755);
  env_changes["OPENER_RECORD"] = dir + "/opened";
  run_result r = start({"/wait", "/unix", "/tmp"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_EQ(read_file(dir + "/opened"), "/\n");
}

// The handle that translated a Unix name is closed before the launch: while the program that
// opens the document runs (the opener, which start waits for), start holds nothing of it, so
// that the program may rename, replace or delete it, as on Windows.
TEST_F(StartEndToEnd, UnixNameIsNotHeldOpenWhileTheChildRuns) {
  write_file(bin + "/xdg-open",
             "#!/bin/sh\nPATH=/usr/bin:/bin\nfor f in /proc/$PPID/fd/*; do readlink \"$f\"; done > "
             "\"$OPENER_RECORD\"\n",
             0755);
  env_changes["OPENER_RECORD"] = dir + "/held";
  write_file(dir + "/notes.txt", "n");
  run_result r = start({"/wait", "/unix", dir + "/notes.txt"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  std::string held = read_file(dir + "/held");
  EXPECT_NE(held.find("/dev/"), std::string::npos) << "no descriptors of start listed: " << held;
  EXPECT_EQ(held.find(dir + "/notes.txt"), std::string::npos) << held;
}

// A backslash is a byte of a Unix name: of invoice/report.pdf (a program) and the document
// "invoice\report.pdf", the second is named, and it has no DOS name; the program never runs.
TEST_F(StartEndToEnd, UnixNameWithABackslashIsNoOtherFile) {
  mkdir((dir + "/invoice").c_str(), 0755);
  copy_file(RECORD_CHILD, dir + "/invoice/report.pdf");
  write_file(dir + "/invoice\\report.pdf", "%PDF-1.4\n");
  run_result r = start({"/wait", "/unix", dir + "/invoice\\report.pdf", "hi"});
  EXPECT_EQ(exit_code(r), 1) << r.output;
  EXPECT_EQ(r.output, "Could not translate the specified Unix filename to a DOS filename.");
  child_record c;
  EXPECT_FALSE(read_record(record_path, &c));
}

// Win32 drops a trailing period or blank of a component from any name not in the verbatim
// form; a Unix name holding one is still that file, never the one without the ending.
TEST_F(StartEndToEnd, UnixNameEndingInAPeriodOrBlankIsThatFile) {
  struct {
    const char* directory;  // made under dir, "" for dir itself
    const char* document;   // the file named, beside a program named without the ending
    const char* program;
  } cases[] = {
      {"", "run.", "run"},
      {"", "run ", "run"},
      {"sub.", "notes", nullptr},
  };
  fake_opener();
  for (const auto& c : cases) {
    std::string where = dir + (*c.directory ? "/" + std::string(c.directory) : "");
    SCOPED_TRACE(where + "/" + c.document);
    if (*c.directory) ASSERT_EQ(mkdir(where.c_str(), 0755), 0) << strerror(errno);
    write_file(where + "/" + c.document, "%PDF-1.4\n");
    if (c.program) copy_file(RECORD_CHILD, where + "/" + c.program);
    unlink((dir + "/opened").c_str());
    run_result r = start({"/wait", "/unix", where + "/" + c.document, "hi"});
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_EQ(read_file(dir + "/opened"), where + "/" + c.document);
    child_record record;
    EXPECT_FALSE(read_record(record_path, &record));
  }
}

TEST_F(StartEndToEnd, DocumentGoesToTheOpener) {
  fake_opener();
  write_file(dir + "/notes.txt", "n");
  run_result r = start({"/wait", "notes.txt"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_EQ(read_file(dir + "/opened"), dir + "/notes.txt");
}

TEST_F(StartEndToEnd, DocumentWithoutAnOpenerFails) {
  write_file(dir + "/notes.txt", "n");
  run_result r = start({"notes.txt"});
  EXPECT_EQ(exit_code(r), 1);
  EXPECT_EQ(r.output, launch_failed + "A device attached to the system is not functioning.\n\n");
}

TEST_F(StartEndToEnd, MissingProgramReportsTheFirstFailure) {
  env_changes["PATHEXT"] = ".COM;.EXE";
  run_result r = start({"nosuchprog", "a"});
  EXPECT_EQ(exit_code(r), 1);
  EXPECT_EQ(r.output, launch_failed + "The system cannot find the file specified.\n\n");
}

TEST_F(StartEndToEnd, ForcedHostMachineRunsTheChild) {
  env_changes["RECORD_EXIT"] = "4";
  run_result r = start({"/wait", "/machine", host_machine, "child", "a"});
  EXPECT_EQ(exit_code(r), 4) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(record().args.at(1), "a");
}

TEST_F(StartEndToEnd, ForcedForeignMachineIsNotSupported) {
  for (const char* machine : foreign_machines) {
    SCOPED_TRACE(machine);
    run_result r = start({"/machine", machine, "child"});
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_EQ(r.output, launch_failed + "The request is not supported.\n\n");
    child_record c;
    EXPECT_FALSE(read_record(record_path, &c));
  }
}

TEST_F(StartEndToEnd, KillingStartWhileItWaitsKillsTheChildButNotItsChild) {
  // Orphans come to this test, so their end can be seen and they can be reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  env_changes["RECORD_SLEEP"] = "60";
  env_changes["RECORD_GRANDCHILD"] = "1";
  int output;
  pid_t start_pid =
      start_process(argv({"/wait", "child"}), environment_with(env_changes), dir, &output);
  child_record c = record(start_pid);
  ASSERT_GT(c.pid, 0);
  ASSERT_GT(c.grandchild, 0);
  EXPECT_TRUE(process_running(c.pid));
  // The child runs before start has tied it to the job: kill start only once the job's
  // watcher holds the child.
  EXPECT_TRUE(wait_for_job_watcher(start_pid, c.pid)) << "the child never joined a job";
  kill(start_pid, SIGKILL);
  int start_status = 0;
  ASSERT_EQ(waitpid(start_pid, &start_status, 0), start_pid);
  EXPECT_TRUE(WIFSIGNALED(start_status));
  close(output);
  EXPECT_TRUE(wait_until_gone(c.pid));
  int status = 0;
  EXPECT_EQ(waitpid(c.pid, &status, 0), c.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(process_running(c.grandchild));
  if (c.grandchild > 0) kill(c.grandchild, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

// Reaps every process that has come to this test (a subreaper) until none is left; false when
// some are still running after `seconds`, which are then killed.
bool all_orphans_end_within(int seconds) {
  for (int i = 0; i < seconds * 100; i++) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) return true;
    usleep(10000);
  }
  std::string list = read_file("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) kill((pid_t)std::stol(list.substr(at, end - at)), SIGKILL);
    at = end + 1;
  }
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  return false;
}

// Whether this host lets the test make a pid namespace.
bool can_make_pid_namespaces() {
  if (access("/usr/bin/unshare", X_OK) != 0) return false;
  run_result r = run_process({"/usr/bin/unshare", "-p", "/bin/true"}, environment_with({}), "");
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// In a new pid namespace start's first child is the namespace's init, which ignores signals
// from inside it: the job must still end the child with start, and the wait must still
// return (the namespace's end waits for every process in it to be reaped). With --fork start
// is the init itself. (An emulator cannot start at all in the first case: no thread can be
// made there.)
TEST_F(StartEndToEnd, NewPidNamespaceWaitReturnsAndTheChildDiesWithStart) {
  if (!can_make_pid_namespaces()) GTEST_SKIP() << "no pid namespaces here";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // With --fork, unshare hands its SIGKILL on to start.
  std::vector<std::vector<std::string>> namespaces = {
      {"/usr/bin/unshare", "-p", "--fork", "--kill-child"}};
#ifndef START_EMULATED
  namespaces.push_back({"/usr/bin/unshare", "-p"});
#endif
  for (const auto& unshare : namespaces) {
    SCOPED_TRACE(unshare.size() > 2 ? "start is the init" : "start's child is the init");
    std::vector<std::string> command = {"/usr/bin/timeout", "20"};
    command.insert(command.end(), unshare.begin(), unshare.end());
    for (const char* arg : {START_EXE, "/wait", "child"}) command.push_back(arg);
    unlink(record_path.c_str());
    env_changes["RECORD_EXIT"] = "3";
    env_changes["RECORD_SLEEP"] = "";
    run_result r = start_process_result(command);
    EXPECT_EQ(exit_code(r), 3) << r.output;
    child_record c;
    EXPECT_TRUE(read_record(record_path, &c));

    unlink(record_path.c_str());
    env_changes["RECORD_EXIT"] = "";
    env_changes["RECORD_SLEEP"] = "60";
    int output;
    pid_t start_pid = start_process(std::vector<std::string>(command.begin() + 2, command.end()),
                                    environment_with(env_changes), dir, &output);
    ASSERT_TRUE(wait_for_record(record_path, &c, start_pid));
    kill(start_pid, SIGKILL);
    ASSERT_EQ(waitpid(start_pid, nullptr, 0), start_pid);
    close(output);
    EXPECT_TRUE(all_orphans_end_within(10)) << "the child outlived start";
  }
}

// An ignored SIGCHLD survives the exec into start: start sets it back, so the kernel does not
// reap the child unasked and its exit code reaches start; the child gets the ignore back.
TEST_F(StartEndToEnd, InheritedIgnoredSigchldKeepsTheChildsCode) {
  env_changes["RECORD_EXIT"] = "7";
  env_changes["RECORD_SLEEP"] = "1";
  int output;
  pid_t start_pid = start_process(
      {"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV", START_EXE, "/wait", "child"},
      environment_with(env_changes), dir, &output);
  child_record c = record(start_pid);
  EXPECT_TRUE(ignores_signal(c.pid, SIGCHLD)) << "the child lost the ignore it inherited";
  run_result r = finish_process(start_pid, output);
  EXPECT_EQ(exit_code(r), 7) << r.output;
}

// Killed at any moment after the launch, start leaves no child running: the child is in the
// job from its creation on. The moments spread over the time a launch takes to reach the
// child's record.
TEST_F(StartEndToEnd, KillingStartAtAnyMomentOfTheLaunchLeavesNoChild) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  env_changes["RECORD_SLEEP"] = "60";
  struct timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  int output;
  pid_t start_pid =
      start_process(argv({"/wait", "child"}), environment_with(env_changes), dir, &output);
  child_record c = record(start_pid);
  clock_gettime(CLOCK_MONOTONIC, &after);
  kill(start_pid, SIGKILL);
  waitpid(start_pid, nullptr, 0);
  close(output);
  ASSERT_TRUE(all_orphans_end_within(10));
  long launch_us =
      (after.tv_sec - before.tv_sec) * 1000000L + (after.tv_nsec - before.tv_nsec) / 1000;
  const int moments = 60;
  int survivors = 0;
  for (int i = 0; i < moments; i++) {
    unlink(record_path.c_str());
    start_pid =
        start_process(argv({"/wait", "child"}), environment_with(env_changes), dir, &output);
    usleep((useconds_t)(launch_us * i / moments));
    kill(start_pid, i % 2 ? SIGKILL : SIGTERM);
    waitpid(start_pid, nullptr, 0);
    close(output);
    if (!all_orphans_end_within(5)) survivors++;
  }
  EXPECT_EQ(survivors, 0) << "of " << moments << " launches killed within " << launch_us << " us";
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define START_UNDER_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define START_UNDER_SANITIZER
#endif

#ifndef START_EMULATED
// Without room for the job's descriptors start refuses the launch, with the reason, before
// the child runs: a child without its job would outlive a killed start. (Under emulation the
// emulator needs descriptors of its own first.)
TEST_F(StartEndToEnd, NoDescriptorsForTheJobRefuseTheLaunchBeforeTheChildRuns) {
  // The limit, what the shell does first (with standard input closed, its descriptor is one
  // start can use), and whether the launch has room: the job's socket pair and the child's
  // pidfd need two descriptors beyond the standard three.
  const struct {
    const char* limit;
    const char* first;
    bool room;
  } cases[] = {{"4", "", false},
#ifndef START_UNDER_SANITIZER
               // The sanitizer's run time spins at start-up without a descriptor to spare.
               {"3", "exec <&-; ", false},
#endif
               {"4", "exec <&-; ", true},
               {"5", "", true}};
  // The descriptors this test was given besides the standard three stay here.
  DIR* table = opendir("/proc/self/fd");
  ASSERT_NE(table, nullptr);
  while (dirent* entry = readdir(table))
    if (atoi(entry->d_name) > 2) fcntl(atoi(entry->d_name), F_SETFD, FD_CLOEXEC);
  closedir(table);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "ulimit -n " + c.limit);
    unlink(record_path.c_str());
    std::string script = std::string(c.first) + "ulimit -n " + c.limit + "; exec \"$0\" \"$@\"";
    run_result r = start_process_result({"/bin/sh", "-c", script, START_EXE, "/wait", "child"});
    child_record record;
    if (c.room) {
      EXPECT_EQ(exit_code(r), 0) << r.output;
      EXPECT_TRUE(read_record(record_path, &record));
    } else {
      EXPECT_EQ(exit_code(r), 1);
      EXPECT_EQ(r.output, launch_failed + "The system cannot open the file.\n\n");
      EXPECT_FALSE(read_record(record_path, &record)) << "the child ran without its job";
    }
  }
}
#endif

#ifndef START_EMULATED
// Without room for another process the job's watcher cannot be made: the launch is refused,
// with the reason, before the child runs. As a plain user, whose processes the limit counts.
// (Under emulation the emulator's own threads count too.)
TEST_F(StartEndToEnd, NoProcessForTheJobRefusesTheLaunchBeforeTheChildRuns) {
  std::vector<std::string> command;
  if (!as_plain_user(&command)) GTEST_SKIP() << "no plain user who can run this start";
  for (const char* arg : {"/usr/bin/prlimit", "--nproc=1", START_EXE, "/wait", "child"})
    command.push_back(arg);
  run_result r = start_process_result(command);
  EXPECT_EQ(exit_code(r), 1);
  EXPECT_EQ(r.output, launch_failed + "The system cannot start another process at this time.\n\n");
  child_record c;
  EXPECT_FALSE(read_record(record_path, &c)) << "the child ran without its job";
  // The same user, with room, runs the child and writes the record.
  command.erase(command.end() - 5, command.end() - 3);  // prlimit and its limit
  r = start_process_result(command);
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_TRUE(read_record(record_path, &c));
}
#endif

#if !defined(START_UNDER_SANITIZER) && !defined(START_EMULATED)
// Under every address-space limit from 1 MiB up to one with room to spare, start either runs
// the child or says why it cannot (its loader's, its stack's or a call's message), and is
// never ended by a signal: its deepest frames get their stack at start-up. (A sanitizer, or
// the emulator, reserves more address space than any such limit leaves.)
TEST_F(StartEndToEnd, NoSignalAtAnyAddressSpaceLimit) {
  std::vector<long> signalled;
  int runs_in_a_row = 0;
  long kib = 1024;
  for (; kib < 64 * 1024 && runs_in_a_row < 16; kib += 4) {
    run_result r = start_process_result(
        {"/usr/bin/prlimit", "--as=" + std::to_string(kib * 1024), START_EXE, "/wait", "child"});
    if (WIFSIGNALED(r.status)) signalled.push_back(kib);
    runs_in_a_row = exit_code(r) == 0 ? runs_in_a_row + 1 : 0;
  }
  EXPECT_EQ(signalled, std::vector<long>{}) << "limits in KiB where a signal ended start";
  EXPECT_EQ(runs_in_a_row, 16) << "no limit up to " << kib << " KiB lets the child run";
}
#endif

// A PATH directory that can be searched but not listed (mode 0711, for a user who does not
// own it) answers for its exact names, which can still be probed: its program is run, not a
// later directory's. One that cannot be searched at all ends the lookup with the reason.
// Run as a plain user, for whom the modes count.
TEST_F(StartEndToEnd, UnlistablePathDirectoryAnswersForItsExactNamesOrEndsTheLookup) {
  std::vector<std::string> as_user;
  if (!as_plain_user(&as_user)) GTEST_SKIP() << "no plain user who can run this start";
  env_changes["PATHEXT"] = "";  // the host's, whose empty element names a Unix program
  std::string listable = dir + "/listable", unlistable = dir + "/unlistable",
              closed = dir + "/closed";
  for (const std::string& d : {listable, unlistable, closed}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    copy_file(RECORD_CHILD, d + "/tool");
  }
  ASSERT_EQ(chmod(unlistable.c_str(), 0711), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
  auto run_tool = [&](const std::string& path) {
    unlink(record_path.c_str());
    env_changes["PATH"] = path;
    std::vector<std::string> command = as_user;
    for (const char* arg : {START_EXE, "/wait", "tool"}) command.push_back(arg);
    return start_process_result(command);
  };

  run_result r = run_tool(unlistable + ":" + listable);
  EXPECT_EQ(exit_code(r), 0) << r.output;
  child_record c;
  ASSERT_TRUE(read_record(record_path, &c));
  std::string windows_name = "Z:" + unlistable + "/tool";
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  EXPECT_EQ(c.args.at(0), windows_name) << "a later directory's program ran";

  // One that cannot be listed and does not hold it: the lookup goes on to the next.
  std::string unlistable_empty = dir + "/unlistable-empty";
  ASSERT_EQ(mkdir(unlistable_empty.c_str(), 0711), 0);
  r = run_tool(unlistable_empty + ":" + listable);
  EXPECT_EQ(exit_code(r), 0) << r.output;
  ASSERT_TRUE(read_record(record_path, &c));
  windows_name = "Z:" + listable + "/tool";
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  EXPECT_EQ(c.args.at(0), windows_name);

  // Its exact names by the first PATHEXT extension too.
  std::string unlistable_exe = dir + "/unlistable-exe";
  ASSERT_EQ(mkdir(unlistable_exe.c_str(), 0755), 0);
  copy_file(RECORD_CHILD, unlistable_exe + "/tool.EXE");
  ASSERT_EQ(chmod(unlistable_exe.c_str(), 0711), 0);
  env_changes["PATHEXT"] = ".EXE";
  r = run_tool(unlistable_exe + ":" + listable);
  env_changes["PATHEXT"] = "";
  EXPECT_EQ(exit_code(r), 0) << r.output;
  ASSERT_TRUE(read_record(record_path, &c));
  windows_name = "Z:" + unlistable_exe + "/tool.EXE";
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  EXPECT_EQ(c.args.at(0), windows_name);

  r = run_tool(closed + ":" + listable);
  EXPECT_EQ(exit_code(r), 1);
  EXPECT_EQ(r.output, launch_failed + "Access is denied.\n\n");
  EXPECT_FALSE(read_record(record_path, &c));
}

// An extension that makes the name another path is asked for by that name, not looked for in
// a listing: "tool" and ".d\\run" (or ".d/run") name the file run in the directory tool.d,
// which a listing of the names that start with "tool" shows only as tool.d.
TEST_F(StartEndToEnd, AnExtensionThatMakesAnotherPathIsProbedByItsName) {
  ASSERT_EQ(mkdir((bin + "/tool.d").c_str(), 0755), 0);
  copy_file(RECORD_CHILD, bin + "/tool.d/run");
  std::string windows_bin = "Z:" + bin;
  std::replace(windows_bin.begin(), windows_bin.end(), '/', '\\');
  for (const char* separator : {"\\", "/"}) {
    SCOPED_TRACE(separator);
    env_changes["PATHEXT"] = std::string(".d") + separator + "run";
    run_result r = start({"/wait", "tool", "arg one"});
    EXPECT_EQ(exit_code(r), 0) << r.output;
    child_record c = record();
    EXPECT_EQ(c.args.at(0), windows_bin + "\\tool.d" + separator + "run");
    unlink(record_path.c_str());
  }
}

// A trailing blank goes from the name the probe asks for, so the extension ".exe " finds
// tool.exe, which a listing shows without the blank.
TEST_F(StartEndToEnd, AnExtensionEndingInABlankFindsTheNameWithoutIt) {
  copy_file(RECORD_CHILD, bin + "/tool.exe");
  env_changes["PATHEXT"] = ".exe ";
  run_result r = start({"/wait", "tool"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  std::string windows_name = "Z:" + bin + "/tool.exe ";
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  EXPECT_EQ(record().args.at(0), windows_name);
}

// Two extensions of one length whose hashes share a slot, and that differ in their first unit
// alone, are two extensions: the second is still tried.
TEST_F(StartEndToEnd, ExtensionsThatShareAHashSlotAreBothTried) {
  copy_file(RECORD_CHILD, bin + "/tool.run");
  env_changes["PATHEXT"] = "Nrun;.run";
  run_result r = start({"/wait", "tool"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  std::string windows_name = "Z:" + bin + "/tool.run";
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  EXPECT_EQ(record().args.at(0), windows_name);
}

// A verbatim name longer than MAX_PATH takes the direct road too; its command line, too long for
// the room before the parameters, is made in a block of its own, the parameters whole.
TEST_F(StartEndToEnd, AVerbatimNameLongerThanMaxPathRunsWithItsArguments) {
  std::string long_dir = dir + "/" + std::string(250, 'x');
  ASSERT_EQ(mkdir(long_dir.c_str(), 0755), 0);
  copy_file(RECORD_CHILD, long_dir + "/child");
  std::string verbatim = "\\\\?\\Z:" + long_dir + "/child";
  std::replace(verbatim.begin(), verbatim.end(), '/', '\\');
  ASSERT_GT(verbatim.size(), 263u);
  run_result r = start({"/wait", verbatim, "a b", "cd"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  child_record c = record();
  EXPECT_EQ(std::vector<std::string>(c.args.begin() + (c.args.empty() ? 0 : 1), c.args.end()),
            (std::vector<std::string>{"a b", "cd"}));
}

// A Unix PATH's elements name the directories they spell, whatever characters they hold: a
// semicolon or a backslash in a directory's name makes no other directory of it.
TEST_F(StartEndToEnd, UnixPathElementsNameTheirOwnDirectories) {
  env_changes["PATHEXT"] = "";  // the host's, whose empty element names a Unix program
  for (const char* d : {"/c;d", "/c", "/a\\b", "/a", "/a/b"}) mkdir((dir + d).c_str(), 0755);
  for (const char* d : {"/c;d", "/c", "/a/b"}) copy_file(RECORD_CHILD, dir + d + "/tool");
  env_changes["PATH"] = dir + "/c;d:" + bin;
  run_result r = start({"/wait", "tool"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  child_record c = record();
  std::string windows_name = "Z:" + dir + "/c;d/tool";
  std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
  EXPECT_EQ(c.args.at(0), windows_name);

  // The directory "a\b" has no Windows name: it is not searched, and "a/b" is never taken
  // for it.
  unlink(record_path.c_str());
  env_changes["PATH"] = dir + "/a\\b:" + bin;
  r = start({"/wait", "tool"});
  EXPECT_EQ(exit_code(r), 1);
  EXPECT_FALSE(read_record(record_path, &c)) << "a/b's tool ran";
}

}  // namespace
