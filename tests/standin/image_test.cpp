// SPDX-License-Identifier: MIT
// GetBinaryTypeW: ELF executables, executable scripts and MZ images (PE, 16-bit, MS-DOS)
// against documents, DLLs, directories and missing files.
#include <errno.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include "process_fixture.h"

namespace {

TEST_F(StandinProcess, GetBinaryTypeTellsImagesFromEverythingElse) {
  write_file(dir + "/app.exe", pe_image());
  std::string dll = pe_image();
  dll[0x56] = 0x22, dll[0x57] = 0x20;  // IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE
  write_file(dir + "/lib.dll", dll);
  std::string exe = pe_image();
  exe[0x56] = 0x22, exe[0x57] = 0x00;  // IMAGE_FILE_EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE
  write_file(dir + "/flagged.exe", exe);
  write_file(dir + "/script.sh", "#!/bin/sh\nexit 0\n", 0755);
  write_file(dir + "/noexec.sh", "#!/bin/sh\nexit 0\n", 0644);
  write_file(dir + "/hash.txt", "# not a script\n", 0755);
  write_file(dir + "/doc.txt", "text");
  copy_file(RECORD_CHILD, dir + "/noexec", 0644);
  // MZ files as GetBinaryTypeW documents them: a PE32 image, a 16-bit Windows and a 16-bit
  // OS/2 program (a new-style header "NE", its target system at 0x36), and MS-DOS programs:
  // no new header, an offset at 0x3C that leads past the end, or no room for one at all.
  std::string pe32 = pe_image();
  pe32[0x58] = 0x0B, pe32[0x59] = 0x01;
  write_file(dir + "/pe32.exe", pe32);
  std::string ne = pe_image();
  memcpy(&ne[0x40], "NE\0\0", 4);
  write_file(dir + "/win16.exe", ne);
  ne[0x40 + 0x36] = 1;
  write_file(dir + "/os2.exe", ne);
  std::string dos = pe_image();
  memset(&dos[0x40], 0, 4);
  write_file(dir + "/dos.exe", dos);
  dos[0x3C] = 0x00, dos[0x3D] = 0x10;
  write_file(dir + "/far.exe", dos);
  write_file(dir + "/tiny.com", "MZ");
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0) << strerror(errno);
  const struct {
    std::string path;
    BOOL result;
    DWORD type_or_error;
  } cases[] = {
      {child, TRUE, SCS_64BIT_BINARY},
      {dir + "/app.exe", TRUE, SCS_64BIT_BINARY},
      {dir + "/flagged.exe", TRUE, SCS_64BIT_BINARY},
      {dir + "/lib.dll", FALSE, ERROR_BAD_EXE_FORMAT},  // a DLL is no program
      {dir + "/pe32.exe", TRUE, SCS_32BIT_BINARY},
      {dir + "/win16.exe", TRUE, SCS_WOW_BINARY},
      {dir + "/os2.exe", TRUE, SCS_OS216_BINARY},
      {dir + "/dos.exe", TRUE, SCS_DOS_BINARY},
      {dir + "/far.exe", TRUE, SCS_DOS_BINARY},
      {dir + "/tiny.com", TRUE, SCS_DOS_BINARY},
      {dir + "/script.sh", TRUE, SCS_64BIT_BINARY},  // an executable script is the host's
      {dir + "/noexec.sh", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/hash.txt", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/doc.txt", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/noexec", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/sub", FALSE, ERROR_ACCESS_DENIED},
      {dir + "/missing", FALSE, ERROR_FILE_NOT_FOUND},
      {dir + "/nodir/missing", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD type = 999;
    SetLastError(0);
    BOOL result = GetBinaryTypeW(win(c.path).c_str(), &type);
    EXPECT_EQ(result, c.result) << c.path;
    EXPECT_EQ(result ? type : GetLastError(), c.type_or_error) << c.path;
  }
}

// Runs `check` in a child process (as the user `uid` when it is not -1) and gives its exit code.
template <typename Check>
int in_child(uid_t uid, Check check) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (uid != static_cast<uid_t>(-1) && (setgid(65534) != 0 || setuid(uid) != 0)) _exit(100);
    _exit(check());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// What GetBinaryTypeW says of `path`, as a code a child can exit with: 0 for a 64-bit image,
// else the error (all below 256 here).
int binary_type_code(const std::string& path) {
  DWORD type = 999;
  if (GetBinaryTypeW(win(path).c_str(), &type)) return type == SCS_64BIT_BINARY ? 0 : 99;
  DWORD error = GetLastError();
  return error < 256 ? static_cast<int>(error) : 98;
}

// A program the kernel lets this user execute is one even when its header cannot be read, and
// a file that cannot be opened for want of descriptors is reported as such, not as a document.
TEST_F(StandinProcess, GetBinaryTypeJudgesNoFileByAFailureToReadIt) {
  copy_file(RECORD_CHILD, dir + "/execute_only", 0711);
  write_file(dir + "/script_execute_only", "#!/bin/sh\nexit 0\n", 0711);
  write_file(dir + "/doc_unreadable", "text", 0600);
  // Too few descriptors: only the standard three, and what the test binary holds open.
  EXPECT_EQ(
      in_child(static_cast<uid_t>(-1),
               [&] {
                 int lowest = open("/dev/null", O_RDONLY);
                 struct rlimit limit = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
                 if (lowest < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) return 97;
                 return binary_type_code(child);
               }),
      static_cast<int>(ERROR_TOO_MANY_OPEN_FILES));
  struct passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody)
    GTEST_SKIP() << "the execute-only rows need root and a user \"nobody\" to become";
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  const struct {
    std::string path;
    int code;
  } rows[] = {
      {dir + "/execute_only", 0},
      {dir + "/doc_unreadable", static_cast<int>(ERROR_ACCESS_DENIED)},
      {child, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(in_child(nobody->pw_uid, [&] { return binary_type_code(r.path); }), r.code) << r.path;
}

// The classification of the last file is given again while the file is unchanged; a file
// replaced, rewritten or made executable at once after it is classified again.
TEST_F(StandinProcess, GetBinaryTypeSeesAFileChangedAfterItWasClassified) {
  std::string path = dir + "/prog";
  const struct {
    const char* change;
    int code;
  } steps[] = {
      {"write a document", static_cast<int>(ERROR_BAD_EXE_FORMAT)},
      {"make it executable", static_cast<int>(ERROR_BAD_EXE_FORMAT)},  // no header: still not
      {"write a script in its place", 0},
      {"take the execute bit", static_cast<int>(ERROR_BAD_EXE_FORMAT)},
      {"give it back", 0},
      {"rename a document over it", static_cast<int>(ERROR_BAD_EXE_FORMAT)},
      {"rename the program over it", 0},
      {"rewrite it as a document, same size", static_cast<int>(ERROR_BAD_EXE_FORMAT)},
  };
  std::string script = "#!/bin/sh\nexit 0\n";
  for (const auto& step : steps) {
    std::string change = step.change;
    if (change == "write a document") write_file(path, "plain text\n", 0644);
    if (change == "make it executable") ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    if (change == "write a script in its place") write_file(path, script, 0755);
    if (change == "take the execute bit") ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    if (change == "give it back") ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    if (change == "rename a document over it") {
      write_file(dir + "/doc", "document", 0755);
      ASSERT_EQ(rename((dir + "/doc").c_str(), path.c_str()), 0);
    }
    if (change == "rename the program over it") {
      copy_file(RECORD_CHILD, dir + "/program");
      ASSERT_EQ(rename((dir + "/program").c_str(), path.c_str()), 0);
    }
    if (change == "rewrite it as a document, same size") {
      copy_file(RECORD_CHILD, path);
      EXPECT_EQ(binary_type_code(path), 0);
      std::string same_size(read_file(path).size(), 'x');
      int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, same_size.data(), same_size.size(), 0),
                static_cast<ssize_t>(same_size.size()));
      close(fd);
    }
    EXPECT_EQ(binary_type_code(path), step.code) << change;
    EXPECT_EQ(binary_type_code(path), step.code) << change << ", asked again";
  }
}

// Waits until no change to `path` could leave its times as they are, as the kept listings'
// rule has it.
void settle(const std::string& path) {
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (standin_listing_keepable(&info, &now)) return;
    usleep(1000);
  }
}

// A file classified well after its last change, where its times alone would vouch for an
// answer kept, is classified anew after any change: its contents rewritten in place at the
// same size, its mode, or another file of the same size renamed over it.
TEST_F(StandinProcess, AFileClassifiedLongAfterItsLastChangeIsReadAgainAfterTheNext) {
  std::string path = dir + "/prog", other = dir + "/other";
  std::string script = "#!/bin/sh\nexit 0\n", document(script.size(), 'x');
  const char* changes[] = {"rewritten in place", "made not executable", "renamed over"};
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    write_file(path, script, 0755);
    settle(path);
    ASSERT_EQ(binary_type_code(path), 0);
    ASSERT_EQ(binary_type_code(path), 0);
    if (!strcmp(change, "rewritten in place")) {
      int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, document.data(), document.size(), 0),
                static_cast<ssize_t>(document.size()));
      close(fd);
    } else if (!strcmp(change, "made not executable")) {
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    } else {
      write_file(other, document, 0755);
      ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(binary_type_code(path), static_cast<int>(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(binary_type_code(path), static_cast<int>(ERROR_BAD_EXE_FORMAT));
  }
}

}  // namespace
