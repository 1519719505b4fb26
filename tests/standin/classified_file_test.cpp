// SPDX-License-Identifier: MIT
// The file a launch classifies is the file it runs, and reading it never blocks: what a busy
// file system swaps in under the name between the stat and the open, or between the
// classification and the spawn, neither holds the caller nor gets run in the classified
// file's place.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_fixture.h"

namespace {

// Runs `body` in a forked child that SIGALRM ends after `seconds`; its exit code, or -1 when
// it was ended by a signal (it hung).
template <typename Body>
int in_child_within(unsigned seconds, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(seconds);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A FIFO, a device or a directory put where a regular file was stat'ed: the classification
// reads what is there now without blocking (a FIFO's open would wait for a writer forever)
// and finds no program in it.
TEST_F(StandinProcess, ClassificationOpensWhatReplacedARegularFileWithoutBlocking) {
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0) << strerror(errno);
  std::string directory = dir + "/directory";
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0) << strerror(errno);
  struct stat regular;
  ASSERT_EQ(stat(child.c_str(), &regular), 0);
  const struct {
    std::string path;
    DWORD error;
  } rows[] = {
      {fifo, ERROR_BAD_EXE_FORMAT},
      {"/dev/null", ERROR_BAD_EXE_FORMAT},
      {directory, ERROR_ACCESS_DENIED},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    int code = in_child_within(5, [&] {
      DWORD type = 0, error = 0;
      // The stat given is the regular file's: what the path walk saw before the swap.
      standin_image_kind kind =
          standin_classify_image_status(r.path.c_str(), &regular, &type, &error);
      return kind == standin_image_other && error == r.error ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << (code < 0 ? "the classification blocked" : "a wrong answer");
  }
  // Stat'ed as what it is, a FIFO is no program either, on every road that asks.
  EXPECT_EQ(in_child_within(5,
                            [&] {
                              DWORD type = 0;
                              return GetBinaryTypeW(win(fifo).c_str(), &type) == FALSE &&
                                             GetLastError() == ERROR_BAD_EXE_FORMAT
                                         ? 0
                                         : 1;
                            }),
            0);
}

// A program classified and then renamed over, or unlinked, before the spawn: the child runs
// the file classified (by its descriptor), never what took its name. (A script, which its
// interpreter reads again by name, is refused instead when its name no longer leads to it:
// AFileReplacedSinceItsClassificationIsNotRun.)
TEST_F(StandinProcess, TheFileClassifiedIsTheFileRun) {
  std::string marker = dir + "/swapped_in_ran";
  std::string swapped_in = "#!/bin/sh\ntouch '" + marker + "'\n";
  const struct {
    const char* target;  // what is classified: "program" (record_child) or "script"
    const char* change;  // what happens to its name before the spawn
  } rows[] = {
      {"program", "rename another over it"},
      {"program", "unlink it"},
      {"program", "nothing"},
      {"script", "nothing"},
  };
  std::string path = dir + "/target";
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.target) + ", " + r.change);
    unlink(record_path.c_str());
    unlink(marker.c_str());
    bool program = strcmp(r.target, "program") == 0;
    if (program)
      copy_file(RECORD_CHILD, path);
    else
      write_file(path, "#!/bin/sh\nexec '" + child + "' \"$@\"\n", 0755);
    DWORD type = 0, error = 0;
    standin_file_identity identity;
    ASSERT_EQ(standin_classify_image_file(path.c_str(), nullptr, &type, &error, &identity),
              standin_image_host);
    EXPECT_EQ(identity.descriptor >= 0, program) << "only an ELF image is run by descriptor";
    std::string change = r.change;
    if (change == "rename another over it") {
      write_file(dir + "/other", swapped_in, 0755);
      ASSERT_EQ(rename((dir + "/other").c_str(), path.c_str()), 0);
    }
    if (change == "unlink it") ASSERT_EQ(unlink(path.c_str()), 0);
    char* argv[] = {const_cast<char*>("target"), nullptr};
    HANDLE thread = nullptr;
    HANDLE process =
        standin_spawn_file(path.c_str(), &identity, argv, nullptr, 0, false, &thread, &error);
    if (identity.descriptor >= 0) close(identity.descriptor);
    ASSERT_NE(process, nullptr) << "error " << error;
    EXPECT_EQ(finish(process), 0u);
    child_record record;
    EXPECT_TRUE(read_record(record_path, &record)) << "the classified file did not run";
    CloseHandle(process);
    CloseHandle(thread);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "what took the name ran";
    unlink(path.c_str());
  }
}

}  // namespace
