// The built start program run as a user would run it, in a temporary directory tree, with
// record_child as the program it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "launch_support.h"

namespace {

const std::string launch_failed =
    "Application could not be started, or no application associated with the specified "
    "file.\nShellExecuteEx failed: ";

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
    mkdir(bin.c_str(), 0755);
    // No opener and nothing else of the host on PATH unless a test puts it there.
    env_changes = {{"RECORD_FILE", record_path}, {"PATH", bin}, {"PATHEXT", ""},
                   {"RECORD_EXIT", ""},          {"RECORD_SLEEP", ""},
                   {"RECORD_SIGNAL", ""},        {"RECORD_GRANDCHILD", ""}};
  }
  void TearDown() override { remove_tree(dir); }

  std::vector<std::string> argv(const std::vector<std::string>& args) {
    std::vector<std::string> all = {START_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  run_result start(const std::vector<std::string>& args) {
    return run_process(argv(args), environment_with(env_changes), dir);
  }
  child_record record() {
    child_record r;
    EXPECT_TRUE(wait_for_record(record_path, &r)) << "the child wrote no record";
    return r;
  }
  void fake_opener() {
    write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$OPENER_RECORD\"\n", 0755);
    env_changes["OPENER_RECORD"] = dir + "/opened";
  }
};

int exit_code(const run_result& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

TEST_F(StartEndToEnd, WaitExitsWithTheChildsCode) {
  env_changes["RECORD_EXIT"] = "3";
  run_result r = start({"/wait", "child"});
  EXPECT_EQ(exit_code(r), 3) << r.output;
  EXPECT_EQ(r.output, "");
  child_record c = record();
  EXPECT_EQ(c.args.size(), 1u);
  EXPECT_EQ(c.cwd, dir);
}

TEST_F(StartEndToEnd, WithoutWaitStartEndsWhileTheChildRuns) {
  env_changes["RECORD_SLEEP"] = "30";
  env_changes["RECORD_EXIT"] = "5";
  // The child holds start's output open, so start's end is taken from waitpid alone.
  int output;
  pid_t start_pid = start_process(argv({"child"}), environment_with(env_changes), dir, &output);
  int status = 0;
  ASSERT_EQ(waitpid(start_pid, &status, 0), start_pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  child_record c = record();
  EXPECT_TRUE(process_running(c.pid));
  if (c.pid > 0) kill(c.pid, SIGKILL);  // never 0: that would signal our whole group
  close(output);
}

TEST_F(StartEndToEnd, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {
      "plain", "two words", "", "q\"uote", "tab\there", "C:\\dir\\", "C:\\my dir\\",
      "say \"hi there\"", "line\nfeed", "\\\\\"", "caf\xc3\xa9", "stray\xff" "byte", "/min"};
  std::vector<std::string> command = {"/wait", "child"};
  command.insert(command.end(), args.begin(), args.end());
  run_result r = start(command);
  EXPECT_EQ(exit_code(r), 0) << r.output;
  child_record c = record();
  ASSERT_FALSE(c.args.empty());
  EXPECT_EQ(std::vector<std::string>(c.args.begin() + 1, c.args.end()), args);
  // argv[0] is the file the lookup found, as a Windows name.
  std::string expected0 = "Z:" + child;
  std::replace(expected0.begin(), expected0.end(), '/', '\\');
  EXPECT_EQ(c.args[0], expected0);
}

TEST_F(StartEndToEnd, DirectoryOptionSetsTheWorkingDirectory) {
  std::string work = dir + "/work dir";
  mkdir(work.c_str(), 0755);
  run_result r = start({"/wait", "/d", work, "child"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_EQ(record().cwd, work);
  unlink(record_path.c_str());

  r = start({"/wait", "/d\"" + work + "\"", "child"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_EQ(record().cwd, work);
}

TEST_F(StartEndToEnd, PriorityOptionReachesTheChild) {
  run_result r = start({"/wait", "/low", "child"});
  EXPECT_EQ(exit_code(r), 0) << r.output;
  EXPECT_EQ(record().nice, 19);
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

TEST_F(StartEndToEnd, UnixNameRunsTheFileInItsOwnDirectory) {
  std::string sub = dir + "/deep/er";
  mkdir((dir + "/deep").c_str(), 0755);
  mkdir(sub.c_str(), 0755);
  copy_file(RECORD_CHILD, sub + "/tool");
  env_changes["RECORD_EXIT"] = "6";
  run_result r = start({"/wait", "/unix", sub + "/tool", "arg one"});
  EXPECT_EQ(exit_code(r), 6) << r.output;
  child_record c = record();
  EXPECT_EQ(c.cwd, sub);
  ASSERT_EQ(c.args.size(), 2u);
  EXPECT_EQ(c.args[1], "arg one");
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
  EXPECT_EQ(r.output, launch_failed + "A device attached to the system is not functioning.\r\n\n");
}

TEST_F(StartEndToEnd, MissingProgramReportsTheFirstFailure) {
  env_changes["PATHEXT"] = ".COM;.EXE";
  run_result r = start({"nosuchprog", "a"});
  EXPECT_EQ(exit_code(r), 1);
  EXPECT_EQ(r.output, launch_failed + "The system cannot find the file specified.\r\n\n");
}

TEST_F(StartEndToEnd, ForcedForeignMachineIsNotSupported) {
  run_result r = start({"/machine", "x86", "child"});
  EXPECT_EQ(exit_code(r), 1);
  EXPECT_EQ(r.output, launch_failed + "The request is not supported.\r\n\n");
  child_record c;
  EXPECT_FALSE(read_record(record_path, &c));
}

TEST_F(StartEndToEnd, KillingStartWhileItWaitsKillsTheChildButNotItsChild) {
  // Orphans come to this test, so their end can be seen and they can be reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  env_changes["RECORD_SLEEP"] = "60";
  env_changes["RECORD_GRANDCHILD"] = "1";
  int output;
  pid_t start_pid = start_process(argv({"/wait", "child"}), environment_with(env_changes), dir,
                                  &output);
  child_record c = record();
  ASSERT_GT(c.pid, 0);
  ASSERT_GT(c.grandchild, 0);
  EXPECT_TRUE(process_running(c.pid));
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

}  // namespace
