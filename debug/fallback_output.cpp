// SPDX-License-Identifier: MIT
// fallback_output: writes message text to standard error and remembers which thread left
// its line unfinished, so that its next header is left out.
#include "fallback.h"

#include "../platform/win32/windows.h"

DWORD partial_line_tid;

int fallback_output(const char* text) {
  SIZE_T length = strlen(text);
  if (!length) return 0;
  DWORD unfinished = text[length - 1] == '\n' ? 0 : GetCurrentThreadId();
  __atomic_exchange_n(&partial_line_tid, unfinished, __ATOMIC_SEQ_CST);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return (int)fwrite(text, 1, length, __acrt_iob_func(2));
}
