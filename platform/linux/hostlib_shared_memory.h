// SPDX-License-Identifier: MIT
// What Linux's POSIX shared memory (files on the tmpfs at /dev/shm) asks of the statistics
// region: which object is the caller's own, how its mode is set, when its size needs changing,
// and reserving its pages.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The caller's own object, reached by this name alone: owned by the caller and a regular file
// with one link. A hard link to another object of the caller's would let an unlink or a
// resize under this name reach that object; a FIFO or device is no shared-memory object.
static inline bool is_own_shared_memory_object(const struct stat* status, uid_t caller) {
  return status->st_uid == caller && S_ISREG(status->st_mode) && status->st_nlink == 1;
}

// An object under `name` whose mode keeps even its owner from opening it read-write. Its file
// in /dev/shm shows whose it is without opening it; only the caller's own is unlinked (the
// directory's sticky bit would refuse another user's anyway, but not root's). 0 when it went.
static inline int remove_unopenable_own_object(const char* name) {
  char path[64] = "/dev/shm/";
  if (strlen(name) >= sizeof path - strlen(path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcat(path, name);
  struct stat status;
  if (lstat(path, &status) != 0) return -1;
  if (!is_own_shared_memory_object(&status, geteuid())) {
    errno = EPERM;
    return -1;
  }
  return shm_unlink(name);
}

// Unlinks the object under `name` if it is the caller's own: /dev/shm is sticky (mode 1777),
// so the host itself refuses another user's (root, who may, is the owner of everything).
static inline int unlink_own_shared_memory_object(const char* name) {
  return shm_unlink(name);
}

// shm_open reduces the mode by the umask; the owner's fchmod sets it exactly. 0 on success.
static inline int set_shared_memory_mode(int fd, mode_t mode) {
  return fchmod(fd, mode);
}

// Sizes are kept exactly as given, and ftruncate both grows and shrinks: only an object of
// exactly `size` bytes is left alone.
static inline bool shared_memory_size_holds(off_t object_size, off_t size) {
  return object_size == size;
}

// On tmpfs ftruncate is sparse: without the reservation a full /dev/shm shows up only as
// SIGBUS at the first write into the mapping, long after the call that sized the object
// reported success. Makes room for bytes [0, size) of the object behind fd. 0 on success; -1
// with errno set when the file system cannot hold them (ENOSPC on a full /dev/shm).
static inline int reserve_shared_memory_pages(int fd, off_t size) {
  if (size == 0) return 0;  // posix_fallocate refuses an empty range; there is nothing to hold
  int error = posix_fallocate(fd, 0, size);
  if (error == 0) return 0;
  errno = error;
  return -1;
}
