// SPDX-License-Identifier: MIT
/* A preloaded allocator for the allocation-failure tests: in a program named "start..." it
 * refuses the Nth allocation after main begins (malloc, calloc, realloc and the aligned
 * forms, which operator new and the heap calls go through), N from FAILING_ALLOCATION. When
 * it has refused one it creates the file FAILING_ALLOCATION_MARK, so that a test walking N
 * upwards knows when a whole run went by without a refusal. With FAILING_ALLOCATION_TRACE
 * set it writes the refused call's stack to standard error. Other programs (the children
 * start runs) are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static long countdown = -1; /* allocations left before the refusal; -1: none is refused */
static const char* mark;
static int trace;

static int refuse(void) {
  if (countdown < 0) return 0;
  if (countdown-- > 0) return 0;
  /* Once: the file says a refusal happened. open() allocates nothing. */
  if (mark) {
    int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  if (trace) {
    void* frames[32];
    backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
  }
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t n) {
  return refuse() ? NULL : __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  return refuse() ? NULL : __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  return refuse() ? NULL : __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  return refuse() ? NULL : __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  return refuse() ? NULL : __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  if (refuse()) return ENOMEM;
  void* p = __libc_memalign(a, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

typedef int (*main_function)(int, char**, char**);
static main_function real_main;

static int counted_main(int argc, char** argv, char** envp) {
  const char* at = getenv("FAILING_ALLOCATION");
  mark = getenv("FAILING_ALLOCATION_MARK");
  trace = getenv("FAILING_ALLOCATION_TRACE") != NULL;
  if (trace) { /* backtrace loads its unwinder at its first use: not in the refused call */
    void* frame;
    backtrace(&frame, 1);
  }
  const char* name = strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  if (at && strncmp(name, "start", 5) == 0) countdown = atol(at) - 1;
  return real_main(argc, argv, envp);
}

/* The C library calls main through this: the count begins there, not in the loader. */
int __libc_start_main(main_function main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
  typedef int (*start_function)(main_function, int, char**, void (*)(void), void (*)(void),
                                void (*)(void), void*);
  start_function real = (start_function)dlsym(RTLD_NEXT, "__libc_start_main");
  real_main = main;
  return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
