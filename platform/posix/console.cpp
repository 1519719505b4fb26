// SPDX-License-Identifier: MIT
// Stand-in for: GetStdHandle, WriteConsoleW and WriteFile over the three standard descriptors,
// and SetConsoleCtrlHandler's ignoring of Ctrl+C (SIGINT).
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "standin.h"

// The standard handles are small pseudo values, one per descriptor 0, 1 and 2; none of them
// is ever the address of a handle record.
#define STD_HANDLE_BASE 0x100

extern "C" HANDLE WINAPI GetStdHandle(DWORD std_handle) {
  int fd;
  switch (std_handle) {
    case STD_INPUT_HANDLE:
      fd = 0;
      break;
    case STD_OUTPUT_HANDLE:
      fd = 1;
      break;
    case STD_ERROR_HANDLE:
      fd = 2;
      break;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(STD_HANDLE_BASE + fd));
}

int standin_std_fd(HANDLE handle) {
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle);
  if (value < STD_HANDLE_BASE || value > STD_HANDLE_BASE + 2) return -1;
  return static_cast<int>(value - STD_HANDLE_BASE);
}

// Writes all bytes, retrying short writes and interruptions; false with errno on failure.
static bool write_all(int fd, const char* bytes, size_t count, size_t* written) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *written = done;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  *written = done;
  return true;
}

static DWORD error_from_write(int error_number) {
  switch (error_number) {
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOSPC:
      return ERROR_HANDLE_DISK_FULL;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Only a terminal is a console: for a file or a pipe this fails with ERROR_INVALID_HANDLE,
// as Windows does, and callers fall back to WriteFile.
extern "C" BOOL WINAPI WriteConsoleW(HANDLE console, const void* buffer, DWORD chars,
                                     LPDWORD written, LPVOID reserved) {
  if (written) *written = 0;
  int fd = standin_std_fd(console);
  if (fd < 0 || !isatty(fd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffer && chars) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t bytes = 0;
  char* text = standin_utf8_from_utf16(static_cast<const WCHAR*>(buffer), chars, &bytes);
  if (!text) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  size_t done;
  bool ok = write_all(fd, text, bytes, &done);
  int error_number = errno;
  free(text);
  if (!ok) {
    SetLastError(error_from_write(error_number));
    return FALSE;
  }
  if (written) *written = chars;
  return TRUE;
}

extern "C" BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                                 LPVOID overlapped) {
  if (written) *written = 0;
  int fd = standin_std_fd(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped || (!buffer && bytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t done;
  bool ok = write_all(fd, static_cast<const char*>(buffer), bytes, &done);
  if (written) *written = static_cast<DWORD>(done);
  if (!ok) {
    SetLastError(error_from_write(errno));
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  // Handler routines would need a thread of their own; only the ignore flag is provided.
  if (handler) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  signal(SIGINT, add ? SIG_IGN : SIG_DFL);
  return TRUE;
}
