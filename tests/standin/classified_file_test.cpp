// SPDX-License-Identifier: MIT
// The file a launch classifies is the file it runs, and reading it never blocks: what a busy
// file system swaps in under the name between the stat and the open, or between the
// classification and the spawn, neither holds the caller nor gets run in the classified
// file's place.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/whole_second_times.h"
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

// Writes `header` over the start of the file, its size and modification time kept.
bool write_header_in_place(const std::string& path, const std::string& header) {
  struct stat was;
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0 || fstat(fd, &was) != 0) return false;
  struct timespec times[2] = {was.st_atim, was.st_mtim};
  bool written = pwrite(fd, header.data(), header.size(), 0) == (ssize_t)header.size() &&
                 futimens(fd, times) == 0;
  close(fd);
  return written;
}

// GetBinaryTypeW and then CreateProcessW of the same program, as a launch asks: what the second
// call runs or refuses is what the file is by then, however it changed in between, and no
// descriptor is left open after them. The file times are of whole seconds, so that a change
// made in the same second leaves them as they were.
TEST_F(StandinProcess, WhatGetBinaryTypeWReadIsRunOnlyWhileUnchanged) {
  whole_second_times = true;
  const struct {
    const char* change;  // what happens to the program between the two calls
    BOOL runs;
    DWORD error;  // CreateProcessW's, where it does not run
  } rows[] = {
      {"nothing", TRUE, 0},
      {"rename a PE image over it", FALSE, ERROR_BAD_EXE_FORMAT},
      {"write a PE header over its own, its times put back", FALSE, ERROR_BAD_EXE_FORMAT},
      {"take away its execute permission", FALSE, ERROR_BAD_EXE_FORMAT},
      {"unlink it", FALSE, ERROR_FILE_NOT_FOUND},
  };
  std::string path = dir + "/target.exe";
  std::u16string name = win(path);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.change);
    unlink(record_path.c_str());
    copy_file(RECORD_CHILD, path);
    size_t before = open_descriptors();
    DWORD type = 0;
    ASSERT_TRUE(GetBinaryTypeW(name.c_str(), &type));
    EXPECT_EQ(type, (DWORD)SCS_64BIT_BINARY);
    std::string change = r.change;
    if (change == "rename a PE image over it") {
      write_file(dir + "/other", pe_image(), 0755);
      ASSERT_EQ(rename((dir + "/other").c_str(), path.c_str()), 0);
    } else if (change == "write a PE header over its own, its times put back") {
      ASSERT_TRUE(write_header_in_place(path, pe_image()));
    } else if (change == "take away its execute permission") {
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    } else if (change == "unlink it") {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    std::u16string line = u"target";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    BOOL created = CreateProcessW(name.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &info);
    EXPECT_EQ(created, r.runs);
    child_record record;
    if (created) {
      EXPECT_EQ(finish(info.hProcess), 0u);
      EXPECT_TRUE(read_record(record_path, &record));
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    } else {
      EXPECT_EQ(GetLastError(), r.error);
      EXPECT_FALSE(read_record(record_path, &record)) << "a changed file ran";
    }
    EXPECT_EQ(open_descriptors(), before);
    unlink(path.c_str());
  }
  // ShellExecuteExW's classification, which chooses between running a file and opening it,
  // reads the new header too.
  copy_file(RECORD_CHILD, path);
  DWORD type = 0, error = 0;
  ASSERT_TRUE(GetBinaryTypeW(name.c_str(), &type));
  ASSERT_TRUE(write_header_in_place(path, pe_image()));
  standin_file_identity identity;
  EXPECT_EQ(standin_classify_image_file(path.c_str(), nullptr, &type, &error, &identity),
            standin_image_pe);
  if (identity.descriptor >= 0) close(identity.descriptor);
  whole_second_times = false;
}

}  // namespace
