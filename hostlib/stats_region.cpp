// SPDX-License-Identifier: MIT
// The emulator's statistics region: a POSIX shared-memory object named after the process id,
// created inside a reserved address range or attached at a given address, and its removal.
#include "host_internal.h"
// The project's own header of what the host's POSIX shared memory asks of the region, not a
// system header: the build's include path takes it from platform/linux or platform/macos.
#include "hostlib_shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// "ruk-" + decimal pid + "-stats" + NUL: at most 4 + 10 + 6 + 1 bytes.
enum { STATS_NAME_SIZE = 21 };

// Builds the object's name for the calling process afresh; both handlers share it so they
// always address the same object.
static void stats_object_name(char name[STATS_NAME_SIZE]) {
  static const char prefix[] = "ruk-";
  static const char suffix[] = "-stats";
  char digits[10];
  int count = 0;
  uint32_t pid = (uint32_t)getpid();
  do {
    digits[count++] = (char)('0' + pid % 10);
    pid /= 10;
  } while (pid != 0);
  char* out = name;
  for (const char* p = prefix; *p; ++p) *out++ = *p;
  while (count > 0) *out++ = digits[--count];
  for (const char* p = suffix; *p; ++p) *out++ = *p;
  *out = '\0';
}

// Readable and writable by the owner alone: another user who could open the object could read
// the statistics or truncate it under the owner's mapping, which then dies with SIGBUS.
enum { STATS_OBJECT_MODE = 0600 };

// Sizing past the file-size limit fails with EFBIG on Linux and raises SIGXFSZ, whose default
// ends the caller; a size the limit does not allow is refused before any host call that could.
static bool size_within_file_limit(size_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || (uint64_t)size <= (uint64_t)limit.rlim_cur;
}

// The name is predictable and lives in a namespace that every user shares, so only an object
// the host counts as the caller's own (hostlib_shared_memory.h) is resized, mapped or
// unlinked; nothing else under the name is touched. Returns the descriptor of the caller's own
// object opened read-write, with its status, or -1: with errno EACCES when the object's mode
// lets the caller not open it so, EPERM when it is not the caller's own.
static int open_own_stats_object(const char* name, struct stat* status) {
  int fd = shm_open(name, O_RDWR, STATS_OBJECT_MODE);
  if (fd == -1) return -1;
  // Without its status there is no telling whose the object is, so it is left alone.
  if (fstat(fd, status) != 0) {
    close(fd);
    return -1;
  }
  if (!is_own_shared_memory_object(status, geteuid())) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Unlinks a leftover of the caller's own under the name, whatever its mode: 0 when it went,
// -1 when it is not the caller's own or stays.
static int remove_own_leftover(const char* name) {
  struct stat status;
  int leftover = open_own_stats_object(name, &status);
  if (leftover != -1) {
    close(leftover);
    return shm_unlink(name);
  }
  // A mode without the owner's read and write (0400, 0200, 0000 ...: what a restrictive umask
  // made of a leftover before its mode was set exactly) keeps the owner from opening it; the
  // host's own rule for removing such an object decides.
  if (errno != EACCES) return -1;
  return remove_unopenable_own_object(name);
}

// A new object of the caller's own under the name, empty and owner-only, or -1. A leftover of
// the caller's own (an earlier process with this pid, an earlier create) is unlinked and the
// exclusive create tried once more; it is never reused in place, so a descriptor that anyone
// kept on it reaches nothing of the new region. Anything else under the name is left as it is.
static int create_stats_object(const char* name) {
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, STATS_OBJECT_MODE);
  if (fd == -1 && errno == EEXIST) {
    if (remove_own_leftover(name) != 0) return -1;
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, STATS_OBJECT_MODE);
  }
  if (fd == -1) return -1;
  if (set_shared_memory_mode(fd, STATS_OBJECT_MODE) != 0) {
    close(fd);
    shm_unlink(name);
    return -1;
  }
  return fd;
}

// Attach: resize the existing object where its size does not already serve Size, and map it
// at Address. The record is only read.
static NTSTATUS attach_stats_region(const GetSHMStatsVMAParams* params, const char* name) {
  void* address = (void*)(uintptr_t)params->Address;
  size_t size = (size_t)params->Size;
  if (!size_within_file_limit(size)) return STATUS_INTERNAL_ERROR;
  struct stat status;
  int fd = open_own_stats_object(name, &status);
  if (fd == -1) return STATUS_INTERNAL_ERROR;
  // Hosts that size an object only once refuse a second ftruncate even to the same size.
  if (!shared_memory_size_holds(status.st_size, (off_t)size) &&
      (ftruncate(fd, (off_t)size) == -1 || reserve_shared_memory_pages(fd, (off_t)size) != 0)) {
    close(fd);
    return STATUS_INTERNAL_ERROR;
  }
  void* mapped = mmap(address, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  close(fd);
  return mapped == MAP_FAILED ? STATUS_INTERNAL_ERROR : STATUS_SUCCESS;
}

// Create: make a new object, size it, reserve ReservationSize bytes at or above Hint, and map
// the object at the front of the reservation. A record refused before the object is made
// leaves everything as it was; every later failure leaves no mapping, no descriptor and no
// name behind.
static NTSTATUS create_stats_region(GetSHMStatsVMAParams* params, const char* name) {
  size_t size = (size_t)params->Size;
  size_t reservation_size = (size_t)params->ReservationSize;
  uint64_t hint = params->Hint;
  void* base = MAP_FAILED;
  int fd = -1;
  // The object is mapped with a fixed placement at the reservation's base; a larger object
  // would overwrite whatever lies past the reservation.
  if (size > reservation_size || !size_within_file_limit(size)) {
    params->Address = 0;
    return STATUS_INTERNAL_ERROR;
  }
  fd = create_stats_object(name);
  if (fd == -1) {
    params->Address = 0;
    return STATUS_INTERNAL_ERROR;
  }
  if (ftruncate(fd, (off_t)size) == -1) goto clean_up;
  if (reserve_shared_memory_pages(fd, (off_t)size) != 0) goto clean_up;
  base = mmap((void*)(uintptr_t)hint, reservation_size, PROT_NONE,
              MAP_PRIVATE | MAP_NORESERVE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) goto clean_up;
  if ((uint64_t)(uintptr_t)base < hint) goto unmap;
  errno = ENOSYS;  // as for the unsupported naming of the range
  if (mmap(base, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
    goto unmap;
  close(fd);
  params->Address = (uint64_t)(uintptr_t)base;
  return STATUS_SUCCESS;

unmap:
  munmap(base, reservation_size);
clean_up:
  close(fd);
  shm_unlink(name);
  params->Address = 0;
  return STATUS_INTERNAL_ERROR;
}

NTSTATUS get_shm_stats_vma(GetSHMStatsVMAParams* params) {
  char name[STATS_NAME_SIZE];
  stats_object_name(name);
  if (params->Address != 0) return attach_stats_region(params, name);
  return create_stats_region(params, name);
}

// Only the name goes, and only from the caller's own object; mappings of the region stay.
// errno is left as the host's calls set it.
NTSTATUS delete_shm_stats_file() {
  char name[STATS_NAME_SIZE];
  stats_object_name(name);
  unlink_own_shared_memory_object(name);
  return STATUS_SUCCESS;
}
