// SPDX-License-Identifier: MIT
// Stand-in for: the run time's console start-up (main). Converts argv from the host's UTF-8
// to UTF-16 without loss (a stray byte becomes U+DC80..U+DCFF) and calls wmain, which reads
// the environment through GetEnvironmentVariableW.
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "standin.h"

extern "C" int wmain(int argc, WCHAR** argv);

// The stack start's deepest calls may need (the lookup keeps its buffers in its frame, some
// 150 KiB), with room to spare; the kernel's first stack mapping adds 128 KiB more.
#define STACK_NEEDED (256 * 1024)

// Has the kernel extend the stack's mapping by STACK_NEEDED now, where a tight address-space
// or stack limit is met with a message, rather than as a fault when a frame later finds no
// room to grow. The room is asked of mmap first: a stack that could not grow would fault here.
__attribute__((noinline, no_sanitize("address"))) static bool reserve_stack(void) {
  struct rlimit stack;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur < STACK_NEEDED + 128 * 1024)
    return false;
  // Only a limit on the address space can keep the stack from growing within its own limit
  // (the kernel keeps other mappings that far below it): without one, nothing needs doing.
  struct rlimit space;
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur == RLIM_INFINITY) return true;
  void* room =
      mmap(nullptr, STACK_NEEDED, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, STACK_NEEDED);
  // One store at the deepest place grows the mapping down to it; its pages come when used.
  volatile char* deepest = static_cast<volatile char*>(__builtin_frame_address(0)) - STACK_NEEDED;
  *deepest = 0;
  return true;
}

// The C library maps a large block (from 128 KiB) apart and unmaps it when freed, and gives
// the top of its heap back past the same size: the block CreateProcessW splits a long command
// line into would cost a mapping and, freed after the spawn, an unmapping (a shootdown of the
// pages the split wrote) while the child starts. start is short-lived and frees little, so
// every block comes from the heap and freed memory stays for the next allocation.
static void keep_blocks_in_the_heap(void) {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the largest the C library takes
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

int main(int argc, char** argv) {
  keep_blocks_in_the_heap();
  standin_stack_top = static_cast<const char*>(__builtin_frame_address(0));
  if (!reserve_stack()) {
    fputs("start: not enough memory for its stack\n", stderr);
    return 1;
  }
  // A closed pipe on standard output or error must not end start (or keep its child from
  // running): the write fails instead, as on Windows. An inherited ignored SIGCHLD must not
  // take the child's exit code away.
  standin_settle_signals();
  WCHAR** wide_argv = standin_utf16_vector_in_place(argv, argc > 0 ? static_cast<size_t>(argc) : 0);
  if (!wide_argv) {
    fputs("start: not enough memory for the command line\n", stderr);
    return 1;
  }
  exit(wmain(argc, wide_argv));
}
