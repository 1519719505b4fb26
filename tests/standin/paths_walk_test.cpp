// SPDX-License-Identifier: MIT
// The stand-in's path walk, measured in what it hands the kernel: the bytes of every path it
// passes to lstat, stat, fstatat and openat (counted through the linker's --wrap). A walk in
// one pass passes each part a bounded number of times, however deep the path; joining and
// looking up every prefix anew would pass the square of its length.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../platform/posix/standin.h"
#include "../support/temp_tree.h"

extern "C" {
int __real_lstat(const char* path, struct stat* info);
int __real_stat(const char* path, struct stat* info);
int __real_fstatat(int at, const char* path, struct stat* info, int flags);
int __real_openat(int at, const char* path, int flags, ...);
}

namespace {
size_t path_bytes;
}

extern "C" {
int __wrap_lstat(const char* path, struct stat* info) {
  path_bytes += strlen(path);
  return __real_lstat(path, info);
}
int __wrap_stat(const char* path, struct stat* info) {
  path_bytes += strlen(path);
  return __real_stat(path, info);
}
int __wrap_fstatat(int at, const char* path, struct stat* info, int flags) {
  path_bytes += strlen(path);
  return __real_fstatat(at, path, info, flags);
}
int __wrap_openat(int at, const char* path, int flags, mode_t mode) {
  path_bytes += strlen(path);
  return __real_openat(at, path, flags, mode);
}
}

namespace {

using Walk = temp_tree;

TEST_F(Walk, ADeepPathIsWalkedInOnePass) {
  // 1,300 nested directories "ab": a path of 3,900 bytes, near what one call may name.
  const int depth = 1300;
  int dir = open(root.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < depth; i++) {
    ASSERT_EQ(mkdirat(dir, "ab", 0755), 0);
    int next = openat(dir, "ab", O_PATH | O_DIRECTORY);
    close(dir);
    ASSERT_GE(next, 0);
    dir = next;
  }
  int file = openat(dir, "Tool.exe", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(dir);

  std::u16string windows;
  std::string expected_tail;
  for (int i = 0; i < depth; i++) {
    windows += i % 2 ? u"AB\\" : u"ab\\";  // every other part found case-blind
    expected_tail += "/ab";
  }
  struct {
    std::u16string last;
    std::string expected_last;
  } cases[] = {
      {u"TOOL.EXE", "/Tool.exe"},  // the last part case-blind too
      {u"missing", "/missing"},    // kept as written
  };
  // Only a verbatim name may be this long; the same name in the ordinary form is refused.
  DWORD error = 0;
  EXPECT_EQ(standin_unix_path((windows + u"TOOL.EXE").c_str(), &error), nullptr);
  EXPECT_EQ(error, ERROR_FILENAME_EXCED_RANGE);
  for (const auto& c : cases) {
    path_bytes = 0;
    error = 0;
    char* path =
        standin_unix_path((u"\\\\?\\" + root_win + u"\\" + windows + c.last).c_str(), &error);
    ASSERT_NE(path, nullptr) << error;
    // Compared whole but not printed: the path is 3,900 bytes long.
    EXPECT_TRUE(path == root + expected_tail + c.expected_last) << narrow(c.last);
    free(path);
    // Each part's own bytes a few times, and the tree's root; never the whole path a part.
    EXPECT_LT(path_bytes, 4 * (root.size() + 3 * depth + 16)) << narrow(c.last);
  }
  // A verbatim name whose Unix form no call could take is too long at once, nothing walked.
  std::u16string beyond = u"\\\\?\\" + root_win + u"\\" + windows + windows + u"tool";
  path_bytes = 0;
  error = 0;
  EXPECT_EQ(standin_unix_path(beyond.c_str(), &error), nullptr);
  EXPECT_EQ(error, ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(path_bytes, 0u);
}

}  // namespace
