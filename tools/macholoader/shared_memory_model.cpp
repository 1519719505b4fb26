// SPDX-License-Identifier: MIT
// The rules of macOS's POSIX shared memory, each with where it comes from: the published
// source of macOS's kernel, bsd/kern/posix_shm.c (and the descriptor calls of
// bsd/kern/kern_descrip.c and bsd/vfs/vfs_syscalls.c that meet its objects), and Apple's
// manual pages shm_open(2) and ftruncate(2). Linux's /dev/shm holds the objects' bytes.
//
// What Linux does not keep is kept here, per process (a forked child inherits it): which
// descriptors are objects', and which objects have been sized. An object with bytes in it has
// been sized, as nothing but ftruncate gives an object bytes on macOS.
#include "shared_memory_model.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

namespace macos_shm {

namespace {

constexpr int max_fd = 4096;
// macOS's open flags.
constexpr int macos_o_rdwr = 0x0002, macos_o_creat = 0x0200, macos_o_trunc = 0x0400,
              macos_o_excl = 0x0800;

std::mutex lock;
bool object_fds[max_fd];
std::set<std::pair<dev_t, ino_t>> sized_objects;

int fail(int linux_errno) {
  errno = linux_errno;
  return -1;
}

bool sized(const struct stat& status) {
  std::lock_guard<std::mutex> hold(lock);
  return status.st_size > 0 || sized_objects.count({status.st_dev, status.st_ino}) != 0;
}

void mark_sized(const struct stat& status) {
  std::lock_guard<std::mutex> hold(lock);
  sized_objects.insert({status.st_dev, status.st_ino});
}

// Opens without O_CREAT, or creates; a new object gets exactly `mode`.
int open_or_create(const char* name, int linux_flags, int macos_flags, mode_t mode) {
  const int access = linux_flags & O_ACCMODE;
  if (!(macos_flags & macos_o_creat)) return shm_open(name, access | O_CLOEXEC, 0);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = shm_open(name, access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      // posix_shm.c, pshm_open: the mode is stored as given; no umask reduces it.
      if (::fchmod(fd, mode) != 0) {
        int error = errno;
        ::close(fd);
        shm_unlink(name);
        return fail(error);
      }
      return fd;
    }
    if (errno != EEXIST || (macos_flags & macos_o_excl)) return -1;
    fd = shm_open(name, access | O_CLOEXEC, 0);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Unlinked between the two opens: create again.
  }
  return fail(EAGAIN);
}

}  // namespace

int open(const char* name, int macos_flags, uint32_t mode) {
  // posix_shm.c, shm_open: a name longer than PSHMNAMLEN (31) fails with ENAMETOOLONG.
  if (strlen(name) > 31) return fail(ENAMETOOLONG);
  // shm_open(2): programs built with the 26.4 SDK or later get EINVAL for any flag other than
  // O_RDONLY, O_RDWR, O_CREAT, O_EXCL and O_TRUNC (O_WRONLY included).
  const int allowed = macos_o_rdwr | macos_o_creat | macos_o_excl | macos_o_trunc;
  if (macos_flags & ~allowed) return fail(EINVAL);
  int linux_flags;
  if (!macos::shm_open_flags_to_linux(macos_flags, &linux_flags)) return fail(EINVAL);
  int fd = open_or_create(name, linux_flags, macos_flags, (mode_t)mode);
  if (fd < 0) return -1;
  if (fd >= max_fd) {
    ::close(fd);
    return fail(EMFILE);
  }
  // posix_shm.c, pshm_open: O_TRUNC on an object that has been sized fails with EINVAL; on one
  // that has not, there is nothing to truncate. Linux's O_TRUNC is never passed on.
  if (macos_flags & macos_o_trunc) {
    struct stat status;
    if (::fstat(fd, &status) != 0 || sized(status)) {
      ::close(fd);
      return fail(EINVAL);
    }
  }
  // Every descriptor is opened O_CLOEXEC above: posix_shm.c, shm_open sets close-on-exec on
  // each. Root passing every permission check is Linux's rule as well.
  std::lock_guard<std::mutex> hold(lock);
  object_fds[fd] = true;
  return fd;
}

int unlink(const char* name) {
  // posix_shm.c, shm_unlink: the same name length limit as shm_open.
  if (strlen(name) > 31) return fail(ENAMETOOLONG);
  return shm_unlink(name);
}

bool is_object(int fd) {
  std::lock_guard<std::mutex> hold(lock);
  return fd >= 0 && fd < max_fd && object_fds[fd];
}

int close(int fd) {
  {
    std::lock_guard<std::mutex> hold(lock);
    object_fds[fd] = false;
  }
  return ::close(fd);
}

int fstat(int fd, macos::stat_record* out) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  // posix_shm.c, pshm_stat: the record is zeroed and only the permission bits (masked to
  // ALLPERMS), owner, group and size are filled: no file type, a link count of 0.
  memset(out, 0, sizeof *out);
  out->st_mode = (uint16_t)(status.st_mode & 07777);
  out->st_uid = status.st_uid;
  out->st_gid = status.st_gid;
  out->st_size = status.st_size;
  return 0;
}

int ftruncate(int fd, int64_t length) {
  if (length < 0 || length > INT64_MAX - page_size) return fail(EINVAL);
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  // posix_shm.c, pshm_truncate: one ftruncate() per lifetime; every later one fails with
  // EINVAL, whatever the size.
  if (sized(status)) return fail(EINVAL);
  // posix_shm.c, pshm_truncate: the size is rounded up to the page, and fstat reports it so.
  int64_t rounded = (length + page_size - 1) / page_size * page_size;
  if (::ftruncate(fd, (off_t)rounded) != 0) return -1;
  mark_sized(status);
  return 0;
}

int check_mmap(int fd, int linux_flags, size_t length, int64_t offset) {
  // posix_shm.c, pshm_mmap: only shared mappings of an object.
  if (!(linux_flags & MAP_SHARED)) return fail(EINVAL);
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  // posix_shm.c, pshm_mmap: no mapping beyond the object's size; so none of an object not yet
  // sized, whose size is 0.
  if (offset < 0 || (uint64_t)offset > (uint64_t)status.st_size ||
      length > (uint64_t)status.st_size - (uint64_t)offset)
    return fail(EINVAL);
  return 0;
}

// kern_descrip.c, file_vnode: fchmod needs a vnode, which an object's descriptor is not.
int fchmod(int) {
  return fail(EINVAL);
}

// posix_shm.c: the objects' file operations have no read or write; both fail (ENXIO).
int read_or_write(int) {
  return fail(ENXIO);
}

// vfs_syscalls.c, lseek: a descriptor that is no vnode cannot be positioned (ESPIPE).
int lseek(int) {
  return fail(ESPIPE);
}

}  // namespace macos_shm
