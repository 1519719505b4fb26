// The emulator's statistics region: a POSIX shared-memory object named after the process id,
// created inside a reserved address range or attached at a given address, and its removal.
#include "host_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <shared_memory_pages.h>
#include <sys/mman.h>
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

// The name is predictable and lives in a namespace that every user shares, so only an object
// of the caller's own that this name alone reaches is resized, mapped or unlinked: never
// another user's, and never a hard link to another object of the caller's (emptying the link
// would empty that object) or anything but a regular file.
static bool is_own_stats_object(const struct stat* status) {
  return status->st_uid == geteuid() && S_ISREG(status->st_mode) && status->st_nlink == 1;
}

// Attach: resize the existing object and map it at Address. The record is only read.
static NTSTATUS attach_stats_region(const GetSHMStatsVMAParams* params, const char* name) {
  void* address = (void*)(uintptr_t)params->Address;
  size_t size = (size_t)params->Size;
  int fd = shm_open(name, O_RDWR, STATS_OBJECT_MODE);
  if (fd == -1) return STATUS_INTERNAL_ERROR;
  struct stat status;
  if (fstat(fd, &status) != 0 || !is_own_stats_object(&status) ||
      ftruncate(fd, (off_t)size) == -1 || reserve_shared_memory_pages(fd, (off_t)size) != 0) {
    close(fd);
    return STATUS_INTERNAL_ERROR;
  }
  void* mapped = mmap(address, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  close(fd);
  return mapped == MAP_FAILED ? STATUS_INTERNAL_ERROR : STATUS_SUCCESS;
}

// Create: make the object (or reuse our own leftover), empty and size it, reserve
// ReservationSize bytes at or above Hint, and map the object at the front of the reservation.
// Every failure after the object is known to be ours leaves no mapping, no descriptor and no
// name behind; an object that is not known to be ours is only closed.
static NTSTATUS create_stats_region(GetSHMStatsVMAParams* params, const char* name) {
  size_t size = (size_t)params->Size;
  size_t reservation_size = (size_t)params->ReservationSize;
  uint64_t hint = params->Hint;
  struct stat status;
  void* base = MAP_FAILED;
  int fd = -1;
  bool leftover = false;
  // The object is mapped with a fixed placement at the reservation's base; a larger object
  // would overwrite whatever lies past the reservation.
  if (size > reservation_size) {
    params->Address = 0;
    return STATUS_INTERNAL_ERROR;
  }
  // O_EXCL tells a new object, which is ours, empty and has the mode given here (less the
  // umask), from a leftover, which needs all three looked at. No O_TRUNC: it would empty
  // another user's object before the owner test.
  fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, STATS_OBJECT_MODE);
  leftover = fd == -1 && errno == EEXIST;
  if (leftover) fd = shm_open(name, O_RDWR, STATS_OBJECT_MODE);
  if (fd == -1) {
    params->Address = 0;
    return STATUS_INTERNAL_ERROR;
  }
  if (leftover) {
    // Without its status there is no telling whose the leftover is, so it is left alone.
    if (fstat(fd, &status) != 0 || !is_own_stats_object(&status)) {
      close(fd);
      params->Address = 0;
      return STATUS_INTERNAL_ERROR;
    }
    // An earlier process may have left it open to others. It is emptied only when it holds
    // data, since some hosts size an object only once.
    if (fchmod(fd, STATS_OBJECT_MODE) != 0) goto clean_up;
    if (status.st_size != 0 && ftruncate(fd, 0) == -1) goto clean_up;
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

// Only the name goes; mappings of the region stay. errno is left as shm_unlink set it.
NTSTATUS delete_shm_stats_file() {
  char name[STATS_NAME_SIZE];
  stats_object_name(name);
  shm_unlink(name);
  return STATUS_SUCCESS;
}
