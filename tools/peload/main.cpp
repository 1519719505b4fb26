// SPDX-License-Identifier: MIT
// peload: runs a Windows arm64 console image (start.exe) on aarch64 Linux for the tests.
//   peload IMAGE [ARGUMENT...]
// The image's argv is IMAGE and the arguments. Switches for the tests, from the environment
// (the arguments all belong to the image), each removed before the image starts:
//   PELOAD_REBASE=1            map the image away from its preferred base (its relocations run)
//   PELOAD_CLOBBER_X18=1       every import returns with x18 overwritten, as the C library may
//                              leave it, before the thunk puts the thread block back
//   PELOAD_ENTER_WITH_BAD_X18=1  enter the image with x18 not the thread block
// FAILING_ALLOCATION refuses one of the image's allocations (refused_allocation.cpp).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../platform/posix/standin.h"
#include "peload.h"

// Reads a switch and takes it out of the environment the image and its children see.
static bool take_switch(const char* name) {
  const char* value = getenv(name);
  bool on = value && strcmp(value, "1") == 0;
  unsetenv(name);
  return on;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: peload IMAGE [ARGUMENT...]\n", stderr);
    return 2;
  }
  bool rebase = take_switch("PELOAD_REBASE");
  peload_clobber_x18_after_imports = take_switch("PELOAD_CLOBBER_X18");
  bool bad_x18 = take_switch("PELOAD_ENTER_WITH_BAD_X18");
  // Layers preloaded into this process are aarch64 code: the image's children are host
  // programs, which could not load them.
  unsetenv("LD_PRELOAD");

  // As the native start-up does: a closed pipe on standard output or error makes the write
  // fail, as on Windows, instead of ending the process, and SIGCHLD takes its default.
  standin_settle_signals();

  load_image(argv[1], rebase);
  if (rebase && loaded_image.relocations_applied == 0) {
    fprintf(stderr, "peload: %s moved without a relocation applied\n", argv[1]);
    return 126;
  }
  bind_imports();
  protect_image();
  make_thread_block();
  set_image_arguments(argc - 1, argv + 1);
  void* stack = make_image_stack(loaded_image.stack_reserve, loaded_image.stack_commit);
  void* x18 = bad_x18 ? (void*)((uintptr_t)peload_thread_block + 16) : peload_thread_block;
  read_allocation_refusal();  // from here on the image's allocations count
  peload_enter_image(loaded_image.base + loaded_image.entry_rva,
                     (uintptr_t)peload_thread_block->peb, stack, x18);
}
