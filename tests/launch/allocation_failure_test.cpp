// SPDX-License-Identifier: MIT
// start under an allocator that refuses one allocation: for every N along a whole launch,
// the Nth allocation after main begins fails (tests/support/failing_allocator.c, preloaded;
// for start.exe the loader refuses the Nth the image makes, tools/peload).
// No run may abort or die of a signal: each ends as the run without a refusal does, or with
// exit code 1 and the launcher's message 103 for a memory error (or, when the refusal hit the
// buffer of one of the message's pieces, that message short of the piece). Before the launcher
// runs, the start-up's conversion of argv and the environment (two vectors and a string each)
// has no launcher to report through: it says so on standard error and exits with 1.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/launch_support.h"

// How many allocations a launch makes at the least: the start-up's conversions and the
// launcher's own natively; the image's own alone when the loader refuses them.
#ifndef FEWEST_ALLOCATIONS
#define FEWEST_ALLOCATIONS 10
#endif

namespace {

const std::string launch_failed_text =
    "Application could not be started, or no application associated with the specified "
    "file.\nShellExecuteEx failed";
const std::string memory_messages[] = {
    "Not enough memory resources are available to process this command.\n",
    "Not enough memory resources are available to complete this operation.\n",
};

std::string describe(const run_result& r) {
  std::string how = WIFEXITED(r.status)     ? "exit " + std::to_string(WEXITSTATUS(r.status))
                    : WIFSIGNALED(r.status) ? "signal " + std::to_string(WTERMSIG(r.status))
                                            : "status " + std::to_string(r.status);
  return how + ", output [" + r.output + "]";
}

// What the launcher's message 103 for `message` may read: its pieces are written one at a
// time, each through a buffer of its own, which is left out when it cannot be had; and
// without its system message (when that could not be made) the output ends with ": ".
std::vector<std::string> message_forms(const std::string& message) {
  std::vector<std::string> pieces = {launch_failed_text, ": ", message, "\n"};
  std::vector<std::string> forms = {launch_failed_text + ": ", ": ", launch_failed_text};
  for (size_t dropped = 0; dropped <= pieces.size(); dropped++) {
    std::string form;
    for (size_t i = 0; i < pieces.size(); i++)
      if (i != dropped) form += pieces[i];
    forms.push_back(form);
  }
  return forms;
}

// exit 1 and message 103 for a memory error, or the run's own failure message short of a piece.
bool is_reported_failure(const run_result& r, const run_result& baseline) {
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 1) return false;
  std::vector<std::string> messages(std::begin(memory_messages), std::end(memory_messages));
  const std::string lead = launch_failed_text + ": ";
  if (baseline.output.compare(0, lead.size(), lead) == 0 && baseline.output.size() > lead.size())
    messages.push_back(
        baseline.output.substr(lead.size(), baseline.output.size() - lead.size() - 1));
  for (const std::string& m : messages)
    for (const std::string& form : message_forms(m))
      if (r.output == form) return true;
  return false;
}

class AllocationFailure : public ::testing::Test {
 protected:
  std::string dir, bin, mark;
  void SetUp() override {
    dir = make_temp_dir();
    bin = dir + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0) << strerror(errno);
    copy_file(RECORD_CHILD, bin + "/child");
    mark = dir + "/refused";
  }
  void TearDown() override { remove_tree(dir); }

  // Runs start with `args` for N = 1, 2, ... until a run refuses nothing; returns that N.
  int walk(const std::vector<std::string>& args, std::map<std::string, std::string> env,
           const std::string& also_documented = "") {
    std::vector<std::string> argv = {START_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!env.count("PATH")) env["PATH"] = bin;
    env["RECORD_FILE"] = dir + "/record";
    env["FAILING_ALLOCATION_MARK"] = mark;
    run_result baseline = run_process(argv, environment_with(env), dir);
    size_t start_up = 2 + argv.size() + environment_with(env).size() + 2;  // with the two below
    env["LD_PRELOAD"] = FAILING_ALLOCATOR;
    int n = 1;
    for (; n < 20000; n++) {
      unlink(mark.c_str());
      env["FAILING_ALLOCATION"] = std::to_string(n);
      run_result r = run_process(argv, environment_with(env), dir);
      if (access(mark.c_str(), F_OK) != 0) {
        // Nothing was refused: the whole launch went by.
        EXPECT_EQ(describe(r), describe(baseline)) << "N=" << n;
        break;
      }
      bool as_without = r.status == baseline.status && r.output == baseline.output;
      bool in_start_up = static_cast<size_t>(n) <= start_up && WIFEXITED(r.status) &&
                         WEXITSTATUS(r.status) == 1 && r.output.empty();
      bool documented = !also_documented.empty() && r.output == also_documented &&
                        WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1;
      EXPECT_TRUE(as_without || in_start_up || documented || is_reported_failure(r, baseline))
          << "the allocation N=" << n << " refused: " << describe(r) << "; without a refusal "
          << describe(baseline);
      if (HasFailure() && n > 5000) break;
    }
    // Every launch allocates: a walk that ends at once never had its refusals take effect.
    EXPECT_GT(n, FEWEST_ALLOCATIONS) << "the allocator refused nothing";
    return n;
  }
};

TEST_F(AllocationFailure, TheDirectRoadWithALookupAndAWait) {
  walk({"/wait", "child", "two words", "a\"quote", "C:\\dir\\"}, {{"PATHEXT", ""}});
}

TEST_F(AllocationFailure, TheDirectRoadWithADirectoryAndTraceMessages) {
  walk({"/wait", "/d", bin, "child", "x"}, {{"PATHEXT", ".com;.exe;"}, {"TOVODEBUG", "+start"}});
}

// The options' own copies: the title without its quotes, a directory without its quotes.
TEST_F(AllocationFailure, TheCopiesOfATitleAndAQuotedDirectory) {
  walk({"/wait", "\"a title\"", "/d", "\"" + bin + "\"", "child", "x"}, {{"PATHEXT", ""}});
}

TEST_F(AllocationFailure, TheShellRoadWithAMissingProgramADirectoryAndTraceMessages) {
  walk({"/wait", "/d", bin, "child.exe", "x"},
       {{"PATHEXT", ".com;.exe;"}, {"TOVODEBUG", "+start"}});
}

// A refusal while a directory is read changes nothing that is found: the program of the first
// directory that holds one runs (it says so), or the run ends with the memory message; the
// later directory's program, which says something else, never runs.
TEST_F(AllocationFailure, TheLookupTakesNoLaterDirectoryForOneItCouldNotRead) {
  std::string first = dir + "/first";
  mkdir(first.c_str(), 0755);
  for (int i = 0; i < 300; i++) write_file(first + "/entry" + std::to_string(i), "");
  write_file(first + "/tool", "#!/bin/sh\necho first\n", 0755);
  write_file(bin + "/tool", "#!/bin/sh\necho later\n", 0755);
  walk({"/wait", "tool"}, {{"PATH", first + ":" + bin}});
}

// A verbatim name longer than the room before the parameters: the command line takes a block.
TEST_F(AllocationFailure, TheDirectRoadWithAVerbatimNameLongerThanMaxPath) {
  std::string long_dir = dir + "/" + std::string(250, 'x');
  ASSERT_EQ(mkdir(long_dir.c_str(), 0755), 0);
  copy_file(RECORD_CHILD, long_dir + "/child");
  std::string verbatim = "\\\\?\\Z:" + long_dir + "/child";
  std::replace(verbatim.begin(), verbatim.end(), '/', '\\');
  walk({"/wait", verbatim, "x"}, {{"PATHEXT", ""}});
}

#ifdef REFUSALS_OF_THE_IMAGE_ALONE
// A machine that cannot be had is refused as it was, also when its attribute list cannot be.
// Where the refusals also reach the stand-in's own allocations (natively), one of them inside
// CreateProcessW lets the foreign child start: that walk is not run until the stand-in holds.
TEST_F(AllocationFailure, TheDirectRoadWithAForeignMachine) {
  walk({"/machine", "x86", "child", "x"}, {{"PATHEXT", ""}});
}
#endif

TEST_F(AllocationFailure, TheShellRoadWithADocument) {
  write_file(dir + "/notes.txt", "text");
  walk({"notes.txt"}, {{"PATHEXT", ".bat;.cmd"}});
}

// Where the file cannot be opened (its record, or its name, not allocated) the launcher's
// message for this road is the documented 104.
TEST_F(AllocationFailure, AUnixName) {
  walk({"/unix", bin + "/child", "arg"}, {},
       "Could not translate the specified Unix filename to a DOS filename.");
}

}  // namespace
