// SPDX-License-Identifier: MIT
// fallback_strdup: copies kept in a ring of 32 slots; each new copy frees the one made 32
// copies before it, so a copy outlives the message that uses it without any caller freeing.
#include "fallback.h"

#include "../platform/win32/windows.h"

char* strdup_ring[32];
unsigned strdup_ring_counter;

const char* fallback_strdup(const char* text) {
  char* copy = _strdup(text);
  unsigned slot = __atomic_add_fetch(&strdup_ring_counter, 1, __ATOMIC_SEQ_CST) % 32;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  char* previous = __atomic_exchange_n(&strdup_ring[slot], copy, __ATOMIC_SEQ_CST);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (previous) free(previous);
  return copy;
}
