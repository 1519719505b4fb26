// Stand-in for: IsBadStringPtrW. The string is copied through a pipe: write() reports memory
// it cannot read as EFAULT instead of faulting, and works where process_vm_readv does not
// (user-mode emulators refuse it). Each write stays inside one page, so that a page is read
// whole or not at all, and is at most a page, so that it fits the pipe before it is read back.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include "standin.h"

#define PROBE_PAGE 4096u

// True when the `bytes` at `at` (inside one page) could be read; their copy lands in `copy`.
static bool copy_through_pipe(const int pipe_ends[2], const char* at, size_t bytes, char* copy) {
  ssize_t written;
  do {
    written = write(pipe_ends[1], at, bytes);
  } while (written < 0 && errno == EINTR);
  if (written != (ssize_t)bytes) return false;
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = read(pipe_ends[0], copy + got, bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return true;
}

BOOL WINAPI IsBadStringPtrW(LPCWSTR str, ULONG_PTR max_chars) {
  if (!str) return TRUE;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return TRUE;
  uintptr_t at = (uintptr_t)str;
  ULONG_PTR bytes_left = max_chars > ~(ULONG_PTR)0 / 2 ? ~(ULONG_PTR)0 : max_chars * 2;
  // A unit may straddle two pages: its bytes are collected across the pieces.
  char unit[2];
  size_t unit_bytes = 0;
  char piece[PROBE_PAGE];
  bool ended = false, unreadable = false;
  while (bytes_left && !ended) {
    size_t bytes = PROBE_PAGE - (at & (PROBE_PAGE - 1));
    if (bytes > bytes_left) bytes = (size_t)bytes_left;
    if (!copy_through_pipe(pipe_ends, (const char*)at, bytes, piece)) {
      unreadable = true;
      break;
    }
    for (size_t k = 0; k < bytes && !ended; k++) {
      unit[unit_bytes++] = piece[k];
      if (unit_bytes < 2) continue;
      unit_bytes = 0;
      ended = unit[0] == 0 && unit[1] == 0;
    }
    at += bytes;
    bytes_left -= bytes;
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  return unreadable ? TRUE : FALSE;
}
