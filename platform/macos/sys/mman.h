// SPDX-License-Identifier: MIT
// macOS's memory-mapping and POSIX shared-memory calls with macOS's flag values.
#pragma once

#include <sys/types.h>

#define PROT_NONE 0x00
#define PROT_READ 0x01
#define PROT_WRITE 0x02
#define PROT_EXEC 0x04

#define MAP_SHARED 0x0001
#define MAP_PRIVATE 0x0002
#define MAP_FIXED 0x0010
#define MAP_NORESERVE 0x0040
#define MAP_ANONYMOUS 0x1000
#define MAP_ANON MAP_ANONYMOUS
#define MAP_JIT 0x0800

#define MAP_FAILED ((void*)-1)

#define MADV_NORMAL 0
#define MADV_RANDOM 1
#define MADV_SEQUENTIAL 2
#define MADV_WILLNEED 3
#define MADV_DONTNEED 4
#define MADV_FREE 5

#ifdef __cplusplus
extern "C" {
#endif

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* address, size_t length);
int madvise(void* address, size_t length, int advice);
// Variadic as in libSystem: on arm64 the mode is passed on the stack, not in a register.
int shm_open(const char* name, int flags, ...);
int shm_unlink(const char* name);

#ifdef __cplusplus
}
#endif
