// SPDX-License-Identifier: MIT
// The thread and process blocks the image finds through x18, and the stack the thunks keep
// their saved registers on.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "peload.h"

thread_block* peload_thread_block;
static process_block image_process_block;

// Each nested import (an import that calls back into the image, which calls another) takes
// one pair of words.
#define THUNK_STACK_PAIRS 4096

static_assert(__builtin_offsetof(thread_block, self) == 0x30);
static_assert(__builtin_offsetof(thread_block, peb) == 0x60);
static_assert(__builtin_offsetof(thread_block, thunk_stack_top) == THREAD_BLOCK_THUNK_STACK_OFFSET);
static_assert(__builtin_offsetof(process_block, image_base_address) == 0x10);

void make_thread_block(void) {
  void* block = mmap(nullptr, sizeof(thread_block), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  uintptr_t* saved = (uintptr_t*)calloc(THUNK_STACK_PAIRS * 2, sizeof(uintptr_t));
  if (block == MAP_FAILED || !saved) {
    fputs("peload: no memory for the thread block\n", stderr);
    exit(126);
  }
  peload_thread_block = (thread_block*)block;
  peload_thread_block->self = peload_thread_block;
  peload_thread_block->peb = &image_process_block;
  peload_thread_block->thunk_stack_top = saved;
  image_process_block.image_base_address = loaded_image.base;
}
