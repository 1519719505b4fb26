// SPDX-License-Identifier: MIT
// The thread's last error, and the Windows codes of host errno values.
#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

#include "../../platform/posix/standin.h"

namespace {

// The mapping is many-to-one: EACCES and EPERM both give ERROR_ACCESS_DENIED, EMFILE and ENFILE
// both ERROR_TOO_MANY_OPEN_FILES, so a code does not tell which errno it came from.
TEST(ErrorFromErrno, MapsToWindowsCodes) {
  struct {
    int error_number;
    DWORD code;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},       {EPERM, ERROR_ACCESS_DENIED},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},   {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EINVAL, ERROR_INVALID_PARAMETER},   {ENOEXEC, ERROR_BAD_EXE_FORMAT},
      {EBADF, ERROR_INVALID_HANDLE},       {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
  };
  for (const auto& c : cases)
    EXPECT_EQ(standin_error_from_errno(c.error_number), c.code) << c.error_number;
}

TEST(LastError, IsOneValueAThread) {
  // Set before the thread starts: were the value shared, the thread's ERROR_INVALID_NAME would
  // replace it and the last check would fail.
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD other = 0;
  std::thread([&] {
    SetLastError(ERROR_INVALID_NAME);
    // Read on the thread that set it; join() returns before other is compared, so the plain DWORD
    // needs no lock.
    other = GetLastError();
  }).join();
  EXPECT_EQ(other, ERROR_INVALID_NAME);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
