// SPDX-License-Identifier: MIT
// System calls made without the C library, for code that runs in a clone(CLONE_VM) child of
// the stand-in (the job's watcher, a child before its exec): such code shares the caller's
// memory, errno and library state, so it must not enter the library. Each returns -errno on
// failure.
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>

#if defined(__x86_64__)
static inline long direct_call(long number, long a = 0, long b = 0, long c = 0, long d = 0,
                               long e = 0) {
  long result;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                   : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
static inline long direct_call(long number, long a = 0, long b = 0, long c = 0, long d = 0,
                               long e = 0) {
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
  return x0;
}
#else
#error "no system-call convention for this machine"
#endif

// clone3's arguments (the first version of struct clone_args).
struct direct_clone_args {
  unsigned long long flags;
  unsigned long long pidfd;
  unsigned long long child_tid;
  unsigned long long parent_tid;
  unsigned long long exit_signal;
  unsigned long long stack;
  unsigned long long stack_size;
  unsigned long long tls;
};

// Resets every handled signal to its default in the child (clone3 only); ignored ones stay.
#define DIRECT_CLONE_CLEAR_SIGHAND 0x100000000ull

// clone3, with the child running fn(argument) on the stack the arguments give and ending with
// its result (no C library on either side): the child's pid in the caller, or -errno.
#if defined(__x86_64__)
static inline long direct_clone3(direct_clone_args* args, int (*fn)(void*), void* argument) {
  long result;
  register long function __asm__("r12") = (long)fn;
  register long data __asm__("r13") = (long)argument;
  __asm__ volatile(
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xor %%ebp, %%ebp\n\t"
      "mov %%r13, %%rdi\n\t"
      "call *%%r12\n\t"
      "mov %%eax, %%edi\n\t"
      "mov %[exit_group], %%eax\n\t"
      "syscall\n\t"
      "1:"
      : "=a"(result)
      : "a"(SYS_clone3), "D"(args), "S"(sizeof(*args)), "r"(function),
        "r"(data), [exit_group] "i"(SYS_exit_group)
      : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
static inline long direct_clone3(direct_clone_args* args, int (*fn)(void*), void* argument) {
  register long x8 __asm__("x8") = SYS_clone3;
  register long x0 __asm__("x0") = (long)args;
  register long x1 __asm__("x1") = sizeof(*args);
  register long function __asm__("x19") = (long)fn;
  register long data __asm__("x20") = (long)argument;
  __asm__ volatile(
      "svc #0\n\t"
      "cbnz x0, 1f\n\t"
      "mov x29, xzr\n\t"
      "mov x0, x20\n\t"
      "blr x19\n\t"
      "mov x8, %[exit_group]\n\t"
      "svc #0\n\t"
      "1:"
      : "+r"(x0)
      : "r"(x8), "r"(x1), "r"(function), "r"(data), [exit_group] "i"(SYS_exit_group)
      : "x30", "memory");
  return x0;
}
#endif

// The kernel's own record of a signal's action (rt_sigaction), which is not the C library's.
typedef void (*direct_signal_handler)(int);
struct direct_signal_action {
  direct_signal_handler handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

// Code that runs in such a child: no sanitizer may reach into the library from it.
#define DIRECT_CODE __attribute__((no_sanitize("address", "undefined")))

// Closes every descriptor from `first` on but `keep` (-1: none kept), with close_range where
// the kernel has it, else one by one up to the descriptor limit.
DIRECT_CODE static inline void direct_close_from_but(int first, int keep) {
  if (keep < first) {
    if (direct_call(SYS_close_range, first, ~0u, 0) == 0) return;
  } else if ((keep == first || direct_call(SYS_close_range, first, keep - 1, 0) == 0) &&
             direct_call(SYS_close_range, keep + 1, ~0u, 0) == 0) {
    return;
  }
  struct rlimit limit;
  long top =
      direct_call(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, (long)&limit) == 0 && limit.rlim_cur < 65536
          ? (long)limit.rlim_cur
          : 65536;
  for (long fd = first; fd < top; fd++)
    if (fd != keep) direct_call(SYS_close, fd);
}
