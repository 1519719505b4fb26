// SPDX-License-Identifier: MIT
// start on a host that does not hold still or gives little room: a program's name swapped
// for a FIFO while start looks at it, a descriptor limit at the edge of what a launch needs.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "../support/launch_support.h"

namespace {

const char windows_pathext[] = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";

// Runs start with `args` in `dir` under `env`; false when it had not ended after `seconds`
// (it is then killed).
bool start_within(const std::string& dir, const std::vector<std::string>& env,
                  const std::vector<std::string>& args, int seconds, run_result* result) {
  std::vector<std::string> command = {START_EXE};
  command.insert(command.end(), args.begin(), args.end());
  int output;
  pid_t pid = start_process(command, env, dir, &output);
  struct timespec begun, now;
  clock_gettime(CLOCK_MONOTONIC, &begun);
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    // Ended, and left for finish_process to reap.
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      break;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - begun.tv_sec >= seconds) {
      kill(pid, SIGKILL);
      *result = finish_process(pid, output);
      return false;
    }
    usleep(2000);
  }
  *result = finish_process(pid, output);
  return true;
}

int exit_code(const run_result& r) {
  return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

// A program on PATH renamed over, again and again, by a FIFO and by the program: start never
// blocks on the FIFO's open (which waits for a writer), whichever it meets where; it runs the
// program or says why it cannot. The stat and the open are microseconds apart, so the race
// is met only now and then (under emulation, in about one run of this test in four with a
// blocking open; natively hardly ever): the stand-in's
// ClassificationOpensWhatReplacedARegularFileWithoutBlocking holds that case every time.
TEST(BusyHost, AProgramSwappedForAFifoNeverHoldsStart) {
  std::string dir = make_temp_dir(), bin = dir + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0) << strerror(errno);
  std::vector<std::string> env = environment_with(
      {{"RECORD_FILE", dir + "/record"}, {"PATH", bin}, {"PATHEXT", windows_pathext}});
  std::string tool = bin + "/tool.exe";
  copy_file(RECORD_CHILD, tool);
  // First quick swaps, which meet start between its stat and its open, then the program held
  // long enough for a launch to find it and run it.
#ifdef START_EMULATED
  const int runs = 40;
  const unsigned program_held_us = 20000;
#else
  const int runs = 60;
  const unsigned program_held_us = 300;
#endif
  std::atomic<bool> stop{false}, holding{false};
  std::thread swapper([&, program_held_us] {
    std::string program = bin + "/program.new", fifo = bin + "/fifo.new";
    while (!stop) {
      copy_file(RECORD_CHILD, program);
      mkfifo(fifo.c_str(), 0755);
      rename(program.c_str(), tool.c_str());
      if (holding) usleep(program_held_us);
      rename(fifo.c_str(), tool.c_str());
      if (holding) usleep(300);
    }
  });
  int hung = 0, ran = 0;
  for (int i = 0; i < runs; i++) {
    if (i == runs / 2) holding = true;
    run_result r;
    if (!start_within(dir, env, {"/wait", "tool"}, 10, &r)) {
      hung++;
      continue;
    }
    if (exit_code(r) == 0) ran++;
    EXPECT_TRUE(exit_code(r) == 0 || (exit_code(r) == 1 && !r.output.empty())) << r.output;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(hung, 0) << "runs in " << runs << " where start blocked";
  // The test saw the program too, not only the FIFO.
  EXPECT_GT(ran, 0);
  remove_tree(dir);
}

// Under every descriptor limit from one start can hardly load under to one with room, with
// standard input open or closed, with and without /wait: start runs the child or says that
// no file could be opened, never some other failure of a call that lacked a descriptor.
TEST(BusyHost, EveryDescriptorLimitRunsTheChildOrSaysThereIsNoRoom) {
  // The descriptors this test was given besides the standard three (ctest's) stay here.
  DIR* table = opendir("/proc/self/fd");
  ASSERT_NE(table, nullptr);
  while (dirent* entry = readdir(table))
    if (atoi(entry->d_name) > 2) fcntl(atoi(entry->d_name), F_SETFD, FD_CLOEXEC);
  closedir(table);
  std::string dir = make_temp_dir();
  copy_file(RECORD_CHILD, dir + "/child.exe");
  std::vector<std::string> env = environment_with(
      {{"RECORD_FILE", dir + "/record"}, {"PATH", dir}, {"PATHEXT", windows_pathext}});
  const std::string no_room =
      "Application could not be started, or no application associated with the specified "
      "file.\nShellExecuteEx failed: The system cannot open the file.\n\n";
  for (int limit = 4; limit <= 10; limit++) {
    for (const char* first : {"", "exec <&-; "}) {
      for (bool wait : {true, false}) {
        SCOPED_TRACE(std::string(first) + "ulimit -n " + std::to_string(limit) +
                     (wait ? ", /wait" : ""));
        std::string script =
            std::string(first) + "ulimit -n " + std::to_string(limit) + "; exec \"$0\" \"$@\"";
        std::vector<std::string> command = {"/bin/sh", "-c", script, START_EXE};
        if (wait) command.push_back("/wait");
        command.push_back("child");
        run_result r = run_process(command, env, dir);
        bool ran = exit_code(r) == 0 && r.output.empty();
        EXPECT_TRUE(ran || (exit_code(r) == 1 && r.output == no_room)) << r.output;
        if (limit == 10) EXPECT_TRUE(ran) << "no room at " << limit;
      }
    }
  }
  remove_tree(dir);
}

}  // namespace
