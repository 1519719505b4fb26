// Reserving the pages of a shared-memory object as it is sized: macOS backs POSIX shared
// memory with anonymous memory sized once by ftruncate, with no file system that could run
// full behind it, so there is nothing to reserve.
#pragma once

#include <sys/types.h>

// Always 0: the object's memory is the host's to provide when it is touched.
static inline int reserve_shared_memory_pages(int fd, off_t size) {
  (void)fd;
  (void)size;
  return 0;
}
