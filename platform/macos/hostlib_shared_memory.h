// SPDX-License-Identifier: MIT
// What macOS's POSIX shared memory asks of the statistics region. The kernel keeps these
// objects itself, in no file system: fstat reports only permission bits, owner, group and a
// size rounded up to the page (no file type, a link count of 0); an object is sized by
// ftruncate once in its life; the umask does not apply and fchmod fails on its descriptor.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The namespace holds nothing but objects, and none has a second name: the owner decides.
static inline bool is_own_shared_memory_object(const struct stat* status, uid_t caller) {
  return status->st_uid == caller;
}

// Unlinks the object under `name` if it is the caller's own. bsd/kern/posix_shm.c, shm_unlink
// grants the unlink to the object's creator, whatever the mode, and to any user with write
// permission: no sticky directory keeps another user's object. No file system shows an
// object's owner; a descriptor does. An object that opens read-only shows it, and only the
// caller's own is unlinked. One that does not open at all goes to shm_unlink, which then
// succeeds only for its creator or for a user allowed to write but not to read it, whose
// owner gave that user the object to remove. 0 when it went.
static inline int unlink_own_shared_memory_object(const char* name) {
  int fd = shm_open(name, O_RDONLY);
  if (fd == -1) return errno == EACCES ? shm_unlink(name) : -1;
  struct stat status;
  bool own = fstat(fd, &status) == 0 && is_own_shared_memory_object(&status, geteuid());
  close(fd);
  if (!own) {
    errno = EPERM;
    return -1;
  }
  return shm_unlink(name);
}

// An object under `name` whose mode keeps even its owner from opening it read-write.
static inline int remove_unopenable_own_object(const char* name) {
  return unlink_own_shared_memory_object(name);
}

// shm_open gives a new object exactly the mode asked for; there is nothing to correct.
static inline int set_shared_memory_mode(int fd, mode_t mode) {
  (void)fd;
  (void)mode;
  return 0;
}

// The one ftruncate of the object's life rounded its size up to the page, so any object of
// at least `size` bytes serves; a larger one cannot be shrunk anyway.
static inline bool shared_memory_size_holds(off_t object_size, off_t size) {
  return object_size >= size;
}

// Always 0: the object's memory is anonymous memory of the kernel's, with no file system that
// could run full behind it.
static inline int reserve_shared_memory_pages(int fd, off_t size) {
  (void)fd;
  (void)size;
  return 0;
}
