// SPDX-License-Identifier: MIT
// Stand-in for: GetProcessHeap, HeapAlloc, HeapReAlloc, HeapFree, LocalFree. The process heap
// is malloc. Each heap block carries its size in front, so HeapReAlloc can zero exactly the
// bytes it adds.
#include <stdlib.h>
#include <string.h>

#include "standin.h"

static char process_heap_marker;
static const HANDLE process_heap = &process_heap_marker;

// Keeps the user part 16-byte aligned, as malloc's blocks are.
struct heap_block_head {
  SIZE_T bytes;
  SIZE_T padding;
};

static heap_block_head* head_of(LPVOID memory) {
  return (heap_block_head*)memory - 1;
}

// Only the process heap and HEAP_ZERO_MEMORY are supported.
static bool valid_request(HANDLE heap, DWORD flags) {
  if (heap != process_heap || (flags & ~HEAP_ZERO_MEMORY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

HANDLE WINAPI GetProcessHeap(void) {
  return process_heap;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!valid_request(heap, flags)) return nullptr;
  if (bytes > (SIZE_T)-1 - sizeof(heap_block_head)) return nullptr;
  heap_block_head* block =
      (heap_block_head*)((flags & HEAP_ZERO_MEMORY) ? calloc(1, sizeof(heap_block_head) + bytes)
                                                    : malloc(sizeof(heap_block_head) + bytes));
  if (!block) return nullptr;
  block->bytes = bytes;
  return block + 1;
}

// A failure leaves the old block untouched and returns null.
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
  if (!valid_request(heap, flags) || !memory) return nullptr;
  if (bytes > (SIZE_T)-1 - sizeof(heap_block_head)) return nullptr;
  SIZE_T old_bytes = head_of(memory)->bytes;
  heap_block_head* block =
      (heap_block_head*)realloc(head_of(memory), sizeof(heap_block_head) + bytes);
  if (!block) return nullptr;
  block->bytes = bytes;
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old_bytes)
    memset((char*)(block + 1) + old_bytes, 0, bytes - old_bytes);
  return block + 1;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  if (!valid_request(heap, flags)) return FALSE;
  if (memory) free(head_of(memory));
  return TRUE;
}

// LocalAlloc'ed blocks (FormatMessageW's buffers) are malloc'ed here.
HLOCAL WINAPI LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}
