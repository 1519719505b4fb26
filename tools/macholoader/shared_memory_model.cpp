// SPDX-License-Identifier: MIT
// The rules of macOS's POSIX shared memory, each with where it comes from: the published
// source of macOS's kernel, bsd/kern/posix_shm.c (and the descriptor calls of
// bsd/kern/kern_descrip.c, bsd/kern/kern_mman.c and bsd/vfs/vfs_syscalls.c that meet its
// objects), and Apple's manual pages shm_open(2), shm_unlink(2) and ftruncate(2). A directory
// of Linux's /dev/shm holds the objects' bytes, one file an object (object_directory).
//
// What Linux does not keep is kept here, per process (a forked child inherits it): which
// descriptors are objects', which of them were opened read-only, and which objects have been
// sized. An object with bytes in it has been sized, as nothing but ftruncate gives an object
// bytes on macOS.
#include "shared_memory_model.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

namespace macos_shm {

namespace {

constexpr int max_fd = 4096;
// macOS's open flags.
constexpr int macos_o_accmode = 0x0003, macos_o_rdonly = 0x0000, macos_o_rdwr = 0x0002,
              macos_o_creat = 0x0200, macos_o_trunc = 0x0400, macos_o_excl = 0x0800;
// posix_shm.c: PSHMNAMLEN, the longest name.
constexpr size_t longest_name = 31;

std::mutex lock;
bool object_fds[max_fd];
bool read_only_fds[max_fd];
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

bool read_only(int fd) {
  std::lock_guard<std::mutex> hold(lock);
  return fd >= 0 && fd < max_fd && read_only_fds[fd];
}

// The directory of the objects' files, made on first use: writable by every user and without
// Linux's sticky bit, so that the model, not the directory, decides who may unlink an object.
void make_object_directory() {
  static std::once_flag made;
  std::call_once(made, [] {
    if (::mkdir(object_directory, 0777) == 0) ::chmod(object_directory, 0777);  // not the umask's
  });
}

}  // namespace

// posix_shm.c, pshm_get_name: the name is copied in with room for PSHMNAMLEN (31) characters,
// so a longer one fails as copyinstr fails, with ENAMETOOLONG, and an empty one with EINVAL.
// Nothing else in it is looked at: a '/' is an ordinary character, and "/x" and "x" name two
// objects. A Linux file name holds no '/', so it is written "%2F", a '%' "%25" and a leading
// '.' "%2E" (so that "." and ".." are objects as well); any other name is its own file name.
int object_path(const char* name, char path[path_size]) {
  size_t length = strlen(name);
  if (length > longest_name) return ENAMETOOLONG;
  if (length == 0) return EINVAL;
  make_object_directory();
  char* out = stpcpy(stpcpy(path, object_directory), "/");
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    if (c == '/' || c == '%' || (i == 0 && c == '.'))
      out += sprintf(out, "%%%02X", (unsigned char)c);
    else
      *out++ = c;
  }
  *out = '\0';
  return 0;
}

namespace {

// Opens without O_CREAT, or creates; a new object gets exactly `mode`.
int open_or_create(const char* path, int linux_flags, int macos_flags, mode_t mode) {
  const int access = (linux_flags & O_ACCMODE) | O_NOFOLLOW | O_CLOEXEC;
  if (!(macos_flags & macos_o_creat)) return ::open(path, access);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path, access | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      // posix_shm.c, pshm_open: the mode is stored as given; no umask reduces it.
      if (::fchmod(fd, mode) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(path);
        return fail(error);
      }
      return fd;
    }
    if (errno != EEXIST || (macos_flags & macos_o_excl)) return -1;
    fd = ::open(path, access);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Unlinked between the two opens: create again.
  }
  return fail(EAGAIN);
}

// posix_shm.c, pshm_access: the permission bits that apply to the caller, as for a file;
// root passes.
bool may_write(const struct stat& status) {
  const uid_t caller = geteuid();
  if (caller == 0) return true;
  if (status.st_uid == caller) return (status.st_mode & S_IWUSR) != 0;
  bool in_group = status.st_gid == getegid();
  gid_t groups[256];
  int count = getgroups(256, groups);
  for (int i = 0; i < count && !in_group; ++i) in_group = groups[i] == status.st_gid;
  return (status.st_mode & (in_group ? S_IWGRP : S_IWOTH)) != 0;
}

// Sizes the Linux file past this process's file-size limit, in a child that raises its own
// limit to the hard one for the call: macOS applies the limit to the length asked, not to the
// rounded size the object gets.
int truncate_past_limit(int fd, off_t size) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    struct rlimit raised;
    getrlimit(RLIMIT_FSIZE, &raised);
    raised.rlim_cur = raised.rlim_max;
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &raised);
    _exit(::ftruncate(fd, size) == 0 ? 0 : errno);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  return fail(WIFEXITED(status) ? WEXITSTATUS(status) : EFBIG);
}

// Gives the Linux file behind an object's descriptor `size` bytes, through a descriptor of
// its own opened read-write, since the object's may be read-only.
int size_file(int fd, off_t size) {
  char self[32];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int writable = ::open(self, O_RDWR | O_CLOEXEC);
  if (writable < 0) return -1;
  struct rlimit limit;
  int result;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      (uint64_t)size <= (uint64_t)limit.rlim_cur)
    result = ::ftruncate(writable, size);
  else
    result = truncate_past_limit(writable, size);
  int error = errno;
  ::close(writable);
  errno = error;
  return result;
}

}  // namespace

int open(const char* name, int macos_flags, uint32_t mode) {
  char path[path_size];
  int name_error = object_path(name, path);
  if (name_error != 0) return fail(name_error);
  // shm_open(2): programs built with the 26.4 SDK or later get EINVAL for any flag other than
  // O_RDONLY, O_RDWR, O_CREAT, O_EXCL and O_TRUNC (O_WRONLY included).
  const int allowed = macos_o_rdwr | macos_o_creat | macos_o_excl | macos_o_trunc;
  if (macos_flags & ~allowed) return fail(EINVAL);
  int linux_flags;
  if (!macos::shm_open_flags_to_linux(macos_flags, &linux_flags)) return fail(EINVAL);
  int fd = open_or_create(path, linux_flags, macos_flags, (mode_t)mode);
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
  read_only_fds[fd] = (macos_flags & macos_o_accmode) == macos_o_rdonly;
  return fd;
}

int unlink(const char* name) {
  char path[path_size];
  // posix_shm.c, shm_unlink: whatever is wrong with the name, the answer is EINVAL.
  if (object_path(name, path) != 0) return fail(EINVAL);
  struct stat status;
  if (::lstat(path, &status) != 0) return -1;
  // posix_shm.c, shm_unlink: "unlink should normally be allowed for users with write
  // permission only. We also allow the creator of a segment to be able to delete, even w/o
  // write permission": there is no directory whose permission or sticky bit could decide
  // (nor does the model's, which has none).
  if (!may_write(status) && status.st_uid != geteuid()) return fail(EACCES);
  return ::unlink(path);
}

bool is_object(int fd) {
  std::lock_guard<std::mutex> hold(lock);
  return fd >= 0 && fd < max_fd && object_fds[fd];
}

int close(int fd) {
  {
    std::lock_guard<std::mutex> hold(lock);
    object_fds[fd] = false;
    read_only_fds[fd] = false;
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
  // vfs_syscalls.c, ftruncate through truncate_validate_common: a negative length fails with
  // EINVAL, and a length above the file-size limit raises SIGXFSZ and fails with EFBIG. The
  // length asked is compared, before the object rounds it below: 4096 bytes under a limit of
  // 4096 succeed, and the object then has 16 KiB.
  if (length < 0) return fail(EINVAL);
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      (uint64_t)length > (uint64_t)limit.rlim_cur) {
    kill(getpid(), SIGXFSZ);
    return fail(EFBIG);
  }
  if (length > INT64_MAX - page_size) return fail(EINVAL);
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  // posix_shm.c, pshm_truncate: one ftruncate() per lifetime; every later one fails with
  // EINVAL, whatever the size.
  if (sized(status)) return fail(EINVAL);
  // posix_shm.c, pshm_truncate: the size is rounded up to the page, and fstat reports it so.
  // The descriptor's access is not looked at ("Can't enforce this yet"): one opened read-only
  // sizes the object as well.
  int64_t rounded = (length + page_size - 1) / page_size * page_size;
  if (size_file(fd, (off_t)rounded) != 0) return -1;
  mark_sized(status);
  return 0;
}

int check_mmap(int fd, int linux_flags, int linux_protection, size_t length, int64_t offset) {
  // posix_shm.c, pshm_mmap: only shared mappings of an object.
  if (!(linux_flags & MAP_SHARED)) return fail(EINVAL);
  // posix_shm.c, pshm_mmap: "Can't allow write permission if the shm_open() didn't allow
  // them": a writable mapping through a read-only descriptor fails with EPERM.
  if ((linux_protection & PROT_WRITE) && read_only(fd)) return fail(EPERM);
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
