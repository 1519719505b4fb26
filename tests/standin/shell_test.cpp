// SPDX-License-Identifier: MIT
// ShellExecuteExW: executables with their parameters split, bare names along the Unix PATH,
// documents and URLs to the opener, and the shell's codes.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "process_fixture.h"

namespace {

class StandinShell : public StandinProcess {
 protected:
  SHELLEXECUTEINFOW info{};
  std::u16string file, parameters, directory;
  void SetUp() override {
    StandinProcess::SetUp();
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = u"open";
    info.nShow = SW_SHOWNORMAL;
  }
  BOOL shell(const std::u16string& target) {
    file = target;
    info.lpFile = file.c_str();
    return ShellExecuteExW(&info);
  }
  void fake_opener(int exit_code) {
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0) << strerror(errno);
    write_file(dir + "/bin/xdg-open",
               "#!/bin/sh\nprintf '%s' \"$1\" > \"$OPENER_RECORD\"\nexit " +
                   std::to_string(exit_code) + "\n",
               0755);
    setenv("OPENER_RECORD", (dir + "/opened").c_str(), 1);
    setenv("PATH", (dir + "/bin").c_str(), 1);
  }
};

TEST_F(StandinShell, ExecutableRunsWithTheParametersSplit) {
  ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0) << strerror(errno);
  setenv("RECORD_EXIT", "4", 1);
  parameters = u"one \"two three\" \"\" x\\\"y";
  directory = win(dir + "/d");
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();
  ASSERT_TRUE(shell(win(child))) << GetLastError();
  EXPECT_EQ((ULONG_PTR)info.hInstApp, 42u);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(finish(info.hProcess), 4u);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  ASSERT_EQ(record.args.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(record.args.begin() + 1, record.args.end()),
            (std::vector<std::string>{"one", "two three", "", "x\"y"}));
  EXPECT_EQ(record.cwd, dir + "/d");
}

TEST_F(StandinShell, WithoutNoCloseProcessNoHandleIsLeft) {
  info.fMask = SEE_MASK_NOASYNC;
  ASSERT_TRUE(shell(win(child)));
  EXPECT_EQ(info.hProcess, nullptr);
  // Without a handle nothing tells when the child ends: the bound alone ends the wait.
  child_record record;
  EXPECT_TRUE(wait_for_record(record_path, &record, 0));
  // Nor is the process's descriptor kept behind the caller's back, call after call.
  size_t before = open_descriptors();
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(shell(win(child)));
    EXPECT_EQ(info.hProcess, nullptr);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(StandinShell, BareNameIsSearchedAlongTheUnixPath) {
  ASSERT_EQ(mkdir((dir + "/tools").c_str(), 0755), 0) << strerror(errno);
  copy_file(RECORD_CHILD, dir + "/tools/rc_tool");
  setenv("PATH", (dir + "/tools").c_str(), 1);
  ASSERT_TRUE(shell(u"rc_tool")) << GetLastError();
  EXPECT_EQ(finish(info.hProcess), 0u);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  std::string expected = "Z:" + dir + "/tools/rc_tool";
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(record.args.at(0), expected);
}

// PATH is read as Windows reads the environment: its name in any case, a value in Windows
// form split at semicolons (outside double quotes), the enclosing quotes dropped.
TEST_F(StandinShell, BareNameIsSearchedAlongPathReadAsWindowsReadsIt) {
  ASSERT_EQ(mkdir((dir + "/tools").c_str(), 0755), 0) << strerror(errno);
  ASSERT_EQ(mkdir((dir + "/x;y").c_str(), 0755), 0) << strerror(errno);
  copy_file(RECORD_CHILD, dir + "/tools/rc_tool");
  copy_file(RECORD_CHILD, dir + "/x;y/rc_other");
  std::string windows_dir = "Z:" + dir;
  std::replace(windows_dir.begin(), windows_dir.end(), '/', '\\');
  const struct {
    const char* name;
    std::string value;
    const WCHAR* file;
    std::string found;
  } rows[] = {
      {"Path", dir + "/tools", u"rc_tool", "/tools/rc_tool"},
      {"PATH", windows_dir + "\\nothing;" + windows_dir + "\\tools", u"rc_tool", "/tools/rc_tool"},
      {"path", "\"" + windows_dir + "\\x;y\";" + windows_dir + "\\tools", u"rc_other",
       "/x;y/rc_other"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    unsetenv("PATH");
    setenv(row.name, row.value.c_str(), 1);
    unlink(record_path.c_str());
    ASSERT_TRUE(shell(row.file)) << GetLastError();
    EXPECT_EQ(finish(info.hProcess), 0u);
    child_record record;
    ASSERT_TRUE(read_record(record_path, &record));
    std::string expected = "Z:" + dir + row.found;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(record.args.at(0), expected);
    unsetenv(row.name);
  }
}

// An argument list longer than the host takes: both roads fail with the same code, the one
// whose text says why ("The filename or extension is too long.").
TEST_F(StandinShell, TooLongArgumentsGiveTheSameCodeOnBothRoads) {
  std::u16string arguments;
  // 8 MB: more than the host takes under any stack limit (at most 6 MB).
  for (int i = 0; i < 80; i++) arguments += u" " + std::u16string(100000, u'a');
  parameters = arguments.substr(1);
  info.lpParameters = parameters.c_str();
  EXPECT_FALSE(shell(win(child)));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

  PROCESS_INFORMATION process{};
  SetLastError(0);
  EXPECT_FALSE(create(u"\"" + win(child) + u"\"" + arguments, &process));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  child_record record;
  EXPECT_FALSE(read_record(record_path, &record));
}

// CreateProcessW's 32,767 characters with the null, which the shell's own command line for a
// program (the quoted name, a blank, the parameters) meets too: the longest runs, one more
// fails on both roads.
TEST_F(StandinShell, CommandLineLimitIsTheSameOnBothRoads) {
  std::u16string name = win(child);
  size_t fits = 32766 - (name.size() + 3);
  for (size_t units : {fits, fits + 1}) {
    SCOPED_TRACE(units);
    bool runs = units == fits;
    parameters = std::u16string(units, u'a');
    info.lpParameters = parameters.c_str();
    unlink(record_path.c_str());
    SetLastError(0);
    EXPECT_EQ(shell(name), runs);
    if (runs) {
      EXPECT_EQ(finish(info.hProcess), 0u);
    } else {
      EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)ERROR_FILENAME_EXCED_RANGE);
      EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    }
    PROCESS_INFORMATION process{};
    SetLastError(0);
    EXPECT_EQ(create(u"\"" + name + u"\" " + parameters, &process), runs);
    if (runs)
      EXPECT_EQ(finish(process.hProcess), 0u);
    else
      EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  }
}

// A relative lpFile is taken in lpDirectory first; where it is not there, the current
// directory's file and the Unix PATH's are found as before.
TEST_F(StandinShell, RelativeFileIsTakenInTheDirectory) {
  fake_opener(0);
  ASSERT_EQ(mkdir((dir + "/docs").c_str(), 0755), 0) << strerror(errno);
  ASSERT_EQ(mkdir((dir + "/docs/sub").c_str(), 0755), 0) << strerror(errno);
  copy_file(RECORD_CHILD, dir + "/docs/sub/rc_tool");
  write_file(dir + "/docs/readme.txt", "r");
  write_file(dir + "/docs/sub/here.txt", "d");
  write_file(dir + "/here.txt", "c");
  write_file(dir + "/only_here.txt", "c");
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  directory = win(dir + "/docs");
  info.lpDirectory = directory.c_str();
  const struct {
    const char16_t* file;
    const char* opened;
  } cases[] = {
      {u"readme.txt", "/docs/readme.txt"},
      {u"sub\\here.txt", "/docs/sub/here.txt"},
      {u"sub/../readme.txt", "/docs/readme.txt"},
      {u"only_here.txt", "/only_here.txt"},
  };
  for (const auto& c : cases) {
    unlink((dir + "/opened").c_str());
    ASSERT_TRUE(shell(c.file)) << GetLastError();
    EXPECT_EQ(finish(info.hProcess), 0u);
    EXPECT_EQ(read_file(dir + "/opened"), dir + c.opened);
  }
  // A program there runs in that directory.
  ASSERT_TRUE(shell(u"sub\\rc_tool")) << GetLastError();
  EXPECT_EQ(finish(info.hProcess), 0u);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  EXPECT_EQ(record.cwd, dir + "/docs");
  EXPECT_FALSE(shell(u"missing.txt"));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_FNF);
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
}

TEST_F(StandinShell, DocumentsAndUrlsGoToTheOpener) {
  fake_opener(7);
  write_file(dir + "/notes é.txt", "n");
  ASSERT_TRUE(shell(win(dir + "/notes é.txt"))) << GetLastError();
  EXPECT_EQ((ULONG_PTR)info.hInstApp, 42u);
  // hProcess is the opener's process.
  EXPECT_EQ(finish(info.hProcess), 7u);
  EXPECT_EQ(read_file(dir + "/opened"), dir + "/notes é.txt");

  ASSERT_TRUE(shell(u"https://example.org/a?b=c"));
  EXPECT_EQ(finish(info.hProcess), 7u);
  EXPECT_EQ(read_file(dir + "/opened"), "https://example.org/a?b=c");
}

TEST_F(StandinShell, FailuresLeaveTheShellsCodes) {
  write_file(dir + "/doc.txt", "d");
  write_file(dir + "/app.exe", pe_image());
  setenv("PATH", (dir + "/empty").c_str(), 1);  // no opener anywhere
  const struct {
    std::string target;
    ULONG_PTR inst;
    DWORD error;
  } cases[] = {
      {dir + "/doc.txt", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {dir + "/missing.txt", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {dir + "/app.exe", 11, ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(shell(win(c.target))) << c.target;
    EXPECT_EQ((ULONG_PTR)info.hInstApp, c.inst) << c.target;
    EXPECT_EQ(GetLastError(), c.error) << c.target;
    EXPECT_EQ(info.hProcess, nullptr);
  }
  EXPECT_FALSE(shell(u"no_such_program_anywhere"));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_FNF);
  // A directory on the way that is missing.
  EXPECT_FALSE(shell(win(dir + "/nodir/missing.txt")));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_PNF);
  EXPECT_FALSE(shell(u"no_such_program_anywhere"));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_FNF);

  info.lpVerb = u"print";
  EXPECT_FALSE(shell(win(child)));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_NOASSOC);
  info.lpVerb = u"OPEN";
  info.fMask |= SEE_MASK_CLASSNAME;
  info.lpClass = u"txtfile";
  EXPECT_FALSE(shell(win(child)));
  EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);

  // Without a descriptor to read the file with, that is the failure: a program is not taken
  // for a document without an association.
  info.lpVerb = u"open";
  info.fMask &= ~SEE_MASK_CLASSNAME;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int lowest = open("/dev/null", O_RDONLY);
    struct rlimit limit = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (lowest < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(97);
    if (shell(win(child))) _exit(98);
    _exit((ULONG_PTR)info.hInstApp == ERROR_TOO_MANY_OPEN_FILES &&
                  GetLastError() == ERROR_TOO_MANY_OPEN_FILES
              ? 0
              : 99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
