// SPDX-License-Identifier: MIT
// Stand-in for: IsBadStringPtrW. Reads the string through process_vm_readv on our own
// process, which reports unreadable memory as an error instead of faulting. Where that call
// is missing (user-mode emulators refuse it) the string is copied through a pipe instead:
// write() reports memory it cannot read as EFAULT just as well.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/uio.h>
#include <unistd.h>

#include "standin.h"

#define PROBE_PAGE 4096u

// True when the `bytes` at `at` could be read; their copy lands in `copy`. At most a page, so
// that the write fits the pipe before it is read back.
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

// The pipe probe. Each piece stays inside one page, so that a page is read whole or not at
// all; a unit that straddles two pages is collected across the pieces.
static BOOL bad_string_by_pipe(LPCWSTR str, ULONG_PTR max_chars) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return TRUE;
  uintptr_t at = (uintptr_t)str;
  ULONG_PTR bytes_left = max_chars > ~(ULONG_PTR)0 / 2 ? ~(ULONG_PTR)0 : max_chars * 2;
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

thread_local constinit const char* standin_stack_top;

// Set once process_vm_readv has answered ENOSYS: it will not start working later.
static bool no_process_vm_readv;

BOOL WINAPI IsBadStringPtrW(LPCWSTR str, ULONG_PTR max_chars) {
  if (!str) return TRUE;
  // A string in a caller's frame lies between this frame and the stack's recorded top, all of
  // it mapped: it is read directly up to its terminator, and probed only past the top.
  uintptr_t at_stack = (uintptr_t)str;
  uintptr_t top = (uintptr_t)standin_stack_top;
  if (at_stack >= (uintptr_t)__builtin_frame_address(0) && at_stack < top) {
    ULONG_PTR room = (top - at_stack) / sizeof(WCHAR);
    ULONG_PTR units = room < max_chars ? room : max_chars;
    for (ULONG_PTR i = 0; i < units; i++)
      if (!str[i]) return FALSE;
    if (units == max_chars) return FALSE;
    str += units;
    max_chars -= units;
  }
  if (__atomic_load_n(&no_process_vm_readv, __ATOMIC_RELAXED))
    return bad_string_by_pipe(str, max_chars);
  static const SIZE_T chunk_units = 2048;
  WCHAR chunk[chunk_units];
  const char* at = (const char*)str;
  ULONG_PTR left = max_chars;
  pid_t self = standin_process_id();
  while (left) {
    SIZE_T units = left < chunk_units ? (SIZE_T)left : chunk_units;
    struct iovec local = {chunk, units * sizeof(WCHAR)};
    struct iovec remote = {(void*)at, units * sizeof(WCHAR)};
    // A read that stops early has met an unreadable page.
    ssize_t got = process_vm_readv(self, &local, 1, &remote, 1, 0);
    if (got < 0 && errno == ENOSYS) {
      __atomic_store_n(&no_process_vm_readv, true, __ATOMIC_RELAXED);
      return bad_string_by_pipe(str, max_chars);
    }
    if (got <= 0) return TRUE;
    SIZE_T whole = (SIZE_T)got / sizeof(WCHAR);
    for (SIZE_T i = 0; i < whole; i++)
      if (!chunk[i]) return FALSE;
    if (whole < units) return TRUE;
    at += units * sizeof(WCHAR);
    left -= units;
  }
  return FALSE;
}
