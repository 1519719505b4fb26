// Stand-in for: IsBadStringPtrW. Reads the string through process_vm_readv on our own
// process, which reports unreadable memory as an error instead of faulting.
#include <sys/uio.h>
#include <unistd.h>

#include "standin.h"

BOOL WINAPI IsBadStringPtrW(LPCWSTR str, ULONG_PTR max_chars) {
  if (!str) return TRUE;
  static const SIZE_T chunk_units = 2048;
  WCHAR chunk[chunk_units];
  const char* at = (const char*)str;
  ULONG_PTR left = max_chars;
  pid_t self = getpid();
  while (left) {
    SIZE_T units = left < chunk_units ? (SIZE_T)left : chunk_units;
    struct iovec local = {chunk, units * sizeof(WCHAR)};
    struct iovec remote = {(void*)at, units * sizeof(WCHAR)};
    // A read that stops early has met an unreadable page.
    ssize_t got = process_vm_readv(self, &local, 1, &remote, 1, 0);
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
