// SPDX-License-Identifier: MIT
// CreateProcessW, WaitForSingleObject and GetExitCodeProcess, with record_child as the child.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "process_fixture.h"

namespace {

// Launches real child processes through the fixture's create, waits for them with finish, and
// compares exit codes, error codes and the record the child leaves at record_path with what the
// call asked for. The RECORD_ variables steer the child, so they are set before create, which
// passes no environment block of its own. A record is read only after finish. Tests that launch
// several children in turn and read their records remove the old one first.
TEST_F(StandinProcess, CreateProcessHandsTheSplitCommandLineDirectoryAndEnvironment) {
  ASSERT_EQ(mkdir((dir + "/work dir").c_str(), 0755), 0) << strerror(errno);
  setenv("LAUNCH_TEST_VALUE", "v\xc3\xa9", 1);
  setenv("RECORD_EXIT", "3", 1);
  PROCESS_INFORMATION info{};
  std::u16string work = win(dir + "/work dir");
  // Unescaped, the arguments are plain "two words" a\"q "" "tail\\". The escaped quote stays in
  // its argument, the empty pair still counts as one, and the two backslashes before the closing
  // quote become one.
  ASSERT_TRUE(create(u"\"" + win(child) + u"\" plain \"two words\" a\\\"q \"\" \"tail\\\\\"", &info,
                     CREATE_NEW_CONSOLE, work.c_str()))
      << GetLastError();
  EXPECT_EQ(finish(info.hProcess), 3u);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  std::vector<std::string> expected = {"Z:" + child, "plain", "two words", "a\"q", "", "tail\\"};
  std::replace(expected[0].begin(), expected[0].end(), '/', '\\');
  EXPECT_EQ(record.args, expected);
  EXPECT_EQ(record.cwd, dir + "/work dir");
  EXPECT_EQ(record.env["LAUNCH_TEST_VALUE"], "v\xc3\xa9");
  EXPECT_EQ((DWORD)record.pid, info.dwProcessId);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_TRUE(CloseHandle(info.hThread));
  // SetUp clears the RECORD_ variables but not this one, so it would reach later tests.
  unsetenv("LAUNCH_TEST_VALUE");
}

// SetCurrentDirectory: a working directory with its closing backslash and the null must fit
// in MAX_PATH (260) characters, whatever form it is given in; a longer one fails
// CreateProcessW with ERROR_FILENAME_EXCED_RANGE, as the shell does.
TEST_F(StandinProcess, WorkingDirectoryMustFitInMaxPath) {
  // The last 1 is the backslash before the new name. If win(dir) has 20 characters, fits is 237:
  // 20 + 1 + 237 = 258, and the closing backslash and the null make 260.
  size_t fits = 258 - win(dir).size() - 1;  // "Z:\...\name", 258 characters
  for (size_t units : {fits, fits + 1}) {
    std::string work = dir + "/" + std::string(units, 'w');
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    bool runs = units == fits;
    // The limit applies to the directory, not to the string as given: at 258 characters the second
    // form has 259 and the verbatim one 264, yet all three must run.
    for (const std::u16string& form : {win(work), win(work) + u"\\", u"\\\\?\\unix" + wide(work)}) {
      SCOPED_TRACE(std::to_string(units) + " " + std::string(form.begin(), form.end()));
      PROCESS_INFORMATION info{};
      SetLastError(0);
      ASSERT_EQ(create(u"\"" + win(child) + u"\"", &info, 0, form.c_str()), runs);
      if (runs)
        EXPECT_EQ(finish(info.hProcess), 0u);
      else
        EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
      SHELLEXECUTEINFOW shell{};
      shell.cbSize = sizeof(shell);
      // Without this flag the shell call leaves no hProcess for finish to wait on.
      shell.fMask = SEE_MASK_NOCLOSEPROCESS;
      std::u16string file = win(child);
      shell.lpFile = file.c_str();
      shell.lpDirectory = form.c_str();
      ASSERT_EQ(ShellExecuteExW(&shell), runs);
      if (runs)
        EXPECT_EQ(finish(shell.hProcess), 0u);
      else
        EXPECT_EQ((ULONG_PTR)shell.hInstApp, (ULONG_PTR)ERROR_FILENAME_EXCED_RANGE);
    }
  }
}

TEST_F(StandinProcess, WaitTimesOutWhileRunningAndExitCodesFollowTheEnd) {
  setenv("RECORD_SLEEP", "1", 1);
  // Signal 9 comes back as exit code 128 + 9 = 137.
  setenv("RECORD_SIGNAL", "9", 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10), WAIT_TIMEOUT);
  // Killed by signal 9: the code reads as a shell shows it.
  EXPECT_EQ(finish(info.hProcess), 137u);
  // An ended process stays signalled, so a second wait succeeds even with a zero timeout.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject((HANDLE)0x777, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(info.hProcess);
}

TEST_F(StandinProcess, CreateProcessRefusesWhatItCannotHonour) {
  write_file(dir + "/app.exe", pe_image());
  PROCESS_INFORMATION info{};
  std::u16string missing_dir = win(dir + "/nowhere");
  EXPECT_FALSE(create(u"rc", &info, 0, missing_dir.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  const DWORD create_suspended = 0x4;
  EXPECT_FALSE(create(u"rc", &info, create_suspended));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  std::u16string pe = win(dir + "/app.exe");
  std::u16string line = u"x";
  EXPECT_FALSE(CreateProcessW(pe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

  std::u16string missing = win(dir + "/none");
  EXPECT_FALSE(CreateProcessW(missing.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Set only now: the two calls above share startup and must fail because of their image, not this
  // flag.
  startup.dwFlags = 0x100;  // standard handles
  EXPECT_FALSE(create(u"rc", &info, 0, nullptr, FALSE, &startup));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(StandinProcess, PriorityClassesBecomeNiceValues) {
  int own = getpriority(PRIO_PROCESS, 0);
  const struct {
    DWORD flags;
    int nice;
  } cases[] = {
      {0, own},
      {BELOW_NORMAL_PRIORITY_CLASS, 10},
      {IDLE_PRIORITY_CLASS, 19},
      {IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS, 19},  // the lowest class wins
      {BELOW_NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS, 10},
  };
  for (const auto& c : cases) {
    // Otherwise a child that wrote nothing would pass with the previous case's record.
    unlink(record_path.c_str());
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(create(u"rc", &info, c.flags));
    finish(info.hProcess);
    child_record record;
    ASSERT_TRUE(read_record(record_path, &record));
    EXPECT_EQ(record.nice, c.nice) << std::hex << c.flags;
  }
  // A raise asks for a value below the caller's; granted or refused, the caller keeps its own.
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info, HIGH_PRIORITY_CLASS));
  finish(info.hProcess);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  // Lowering a nice value needs privilege, so an ordinary user normally gets own here; the launch
  // succeeds either way.
  EXPECT_TRUE(record.nice == -10 || record.nice == own) << record.nice;
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
}

TEST_F(StandinProcess, HandleInheritanceDecidesTheChildsDescriptors) {
  // Opened without O_CLOEXEC, so the descriptor would survive exec unless the launch closes it.
  int fd = open("/dev/null", O_RDONLY);  // inheritable
  // Descriptors 0 to 2 are allowed in the child even without inheritance, so a lower number would
  // prove nothing.
  ASSERT_GE(fd, 3);
  for (BOOL inherit : {FALSE, TRUE}) {
    unlink(record_path.c_str());
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(create(u"rc", &info, 0, nullptr, inherit));
    finish(info.hProcess);
    child_record record;
    ASSERT_TRUE(read_record(record_path, &record));
    bool has_fd = std::count(record.fds.begin(), record.fds.end(), fd) == 1;
    EXPECT_EQ(has_fd, inherit == TRUE);
    if (!inherit)
      for (int f : record.fds) EXPECT_LE(f, 2);
  }
  close(fd);
}

// What the classification reads is opened without blocking: a FIFO put where the stat saw a
// regular file is no program, and the call returns (in a child, so that a blocking open
// shows as a timeout rather than a hung test).
TEST_F(StandinProcess, ClassifyingAFifoInAFilesPlaceDoesNotBlock) {
  std::string fifo = dir + "/swapped";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
  struct stat regular;
  ASSERT_EQ(stat(child.c_str(), &regular), 0);
  pid_t pid = fork();
  if (pid == 0) {
    DWORD type = 0, error = 0;
    standin_file_identity identity;
    standin_image_kind kind =
        standin_classify_image_file(fifo.c_str(), &regular, &type, &error, &identity);
    _exit(kind == standin_image_other && error == ERROR_BAD_EXE_FORMAT ? 0 : 1);
  }
  int status = -1;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(10000);
  if (kill(pid, 0) == 0 && !WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the classification blocked on the FIFO";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What is classified is what runs: a script (which its interpreter reads again by name, so
// that it cannot be run by its descriptor) with a file put in its place since is not started,
// and the launch fails with the reason; the classified file, still in place, runs. An ELF
// image runs by its descriptor whatever took its name (TheFileClassifiedIsTheFileRun).
TEST_F(StandinProcess, AFileReplacedSinceItsClassificationIsNotRun) {
  std::string script = dir + "/script";
  write_file(script, "#!/bin/sh\nexec '" + child + "' \"$@\"\n", 0755);
  DWORD type = 0, error = 0;
  standin_file_identity classified;
  ASSERT_EQ(standin_classify_image_file(script.c_str(), nullptr, &type, &error, &classified),
            standin_image_host);
  std::string other = dir + "/other";
  write_file(other, "#!/bin/sh\nexec '" + child + "' \"$@\"\n", 0755);
  ASSERT_EQ(rename(other.c_str(), script.c_str()), 0);
  char* argv[] = {const_cast<char*>("rc"), nullptr};
  EXPECT_EQ(
      standin_spawn_file(script.c_str(), &classified, argv, nullptr, 0, false, nullptr, &error),
      nullptr);
  EXPECT_EQ(error, ERROR_FILE_INVALID);
  child_record record;
  EXPECT_FALSE(read_record(record_path, &record)) << "the replacement ran";

  ASSERT_EQ(standin_classify_image_file(script.c_str(), nullptr, &type, &error, &classified),
            standin_image_host);
  HANDLE process =
      standin_spawn_file(script.c_str(), &classified, argv, nullptr, 0, false, nullptr, &error);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(finish(process), 0u);
}

}  // namespace
