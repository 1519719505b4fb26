// SPDX-License-Identifier: MIT
// The image's stack, grown as Windows grows a thread's: committed at the top, one guard page
// below, and each touch of the guard page commits it and moves the guard one page down. Image
// code that reaches past the guard page (a large frame whose stack probe skipped a page) is
// an access violation. Linux code that serves an import runs on this stack too and probes
// nothing; its faults commit every page down to the one it touched, as Linux grows a stack.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "peload.h"

#define PAGE 4096u

static uintptr_t reserved_bottom, committed_bottom, stack_top;

static void write_text(const char* text) {
  ssize_t ignored = write(2, text, strlen(text));
  (void)ignored;
}

static void write_hex(uintptr_t value) {
  char digits[19] = "0x";
  for (int k = 0; k < 16; k++) digits[2 + k] = "0123456789abcdef"[(value >> (60 - 4 * k)) & 15];
  digits[18] = 0;
  write_text(digits);
}

static bool commit_down_to(uintptr_t page) {
  if (mprotect((void*)page, committed_bottom - page, PROT_READ | PROT_WRITE) != 0) return false;
  committed_bottom = page;
  return true;
}

static void stack_fault(int signal, siginfo_t* info, void* context) {
  uintptr_t address = (uintptr_t)info->si_addr;
  uintptr_t pc = ((ucontext_t*)context)->uc_mcontext.pc;
  if (address >= reserved_bottom && address < committed_bottom) {
    uintptr_t page = address & ~(uintptr_t)(PAGE - 1);
    bool in_image = image_contains((void*)pc, 1);
    if (!in_image && commit_down_to(page)) return;
    // The guard page, met in order: commit it, and the page below becomes the guard.
    if (in_image && page == committed_bottom - PAGE && page > reserved_bottom &&
        commit_down_to(page))
      return;
    write_text("peload: the image touched its stack at ");
    write_hex(address);
    write_text(in_image ? ", below the guard page at " : ", and it cannot grow below ");
    write_hex(committed_bottom - PAGE);
    write_text(", at image offset ");
    write_hex(pc - (uintptr_t)loaded_image.base);
    write_text("\n");
  } else {
    write_text("peload: fault at ");
    write_hex(address);
    if (image_contains((void*)pc, 1)) {
      write_text(", at image offset ");
      write_hex(pc - (uintptr_t)loaded_image.base);
    } else {
      write_text(", pc ");
      write_hex(pc);
    }
    write_text("\n");
  }
  // Let the fault end the process as it would have.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
}

void* make_image_stack(uint64_t reserve, uint64_t commit) {
  if (reserve < 16 * PAGE) reserve = 16 * PAGE;
  reserve = (reserve + PAGE - 1) & ~(uint64_t)(PAGE - 1);
  commit = (commit + PAGE - 1) & ~(uint64_t)(PAGE - 1);
  if (commit < PAGE) commit = PAGE;
  if (commit > reserve - PAGE) commit = reserve - PAGE;
  void* stack =
      mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) {
    fputs("peload: no memory for the image's stack\n", stderr);
    exit(126);
  }
  reserved_bottom = (uintptr_t)stack;
  stack_top = reserved_bottom + reserve;
  committed_bottom = stack_top;
  if (!commit_down_to(stack_top - commit)) {
    perror("peload: mprotect");
    exit(126);
  }

  // The fault handler needs a stack of its own: the faulting one has no room.
  static unsigned char handler_stack[64 * 1024];
  stack_t alternate = {};
  alternate.ss_sp = handler_stack;
  alternate.ss_size = sizeof handler_stack;
  struct sigaction action = {};
  action.sa_sigaction = stack_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaltstack(&alternate, nullptr) != 0 || sigaction(SIGSEGV, &action, nullptr) != 0) {
    perror("peload: sigaction");
    exit(126);
  }
  return (void*)stack_top;
}
