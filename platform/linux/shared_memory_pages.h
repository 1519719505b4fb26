// Reserving the pages of a shared-memory object as it is sized. On tmpfs ftruncate is sparse:
// without the reservation a full /dev/shm shows up only as SIGBUS at the first write into the
// mapping, long after the call that sized the object reported success.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>

// Makes room for bytes [0, size) of the object behind fd. 0 on success; -1 with errno set
// when the file system cannot hold them (ENOSPC on a full /dev/shm).
static inline int reserve_shared_memory_pages(int fd, off_t size) {
  if (size == 0) return 0;  // posix_fallocate refuses an empty range; there is nothing to hold
  int error = posix_fallocate(fd, 0, size);
  if (error == 0) return 0;
  errno = error;
  return -1;
}
