// SPDX-License-Identifier: MIT
// The libSystem imports of the image, each served by a shim that translates macOS's values to
// Linux's and the results back: errno behind __error in macOS's numbering, flags, advice,
// struct stat, the stack guard and shm_open's variadic mode. Mappings and advice keep macOS's
// rules (memory_model.h), and so do calls on a POSIX shared-memory object
// (shared_memory_model.h), not Linux's.
//
// x18: Apple reserves it, so code built for macOS never reads or writes it, and glibc's use
// of it inside a shim cannot reach the image. The shims therefore do not preserve it; the
// ctest macho_image.no_x18 checks the image's code for any use of x18 or w18.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "macho_loader.h"
#include "macos_values.h"
#include "memory_model.h"
#include "shared_memory_model.h"

namespace {

thread_local int macos_errno_value;

// Every value the image passed that this loader cannot translate is reported: the call then
// fails as macOS fails for a bad argument, so a wrong constant in the image shows up.
void refuse(const char* call, const char* what, long long value) {
  fprintf(stderr, "macholoader: %s: %s 0x%llx is not a macOS value this loader knows\n", call, what,
          value);
}

void set_macos_errno(int value) {
  macos_errno_value = value;
}

// After a failed Linux call: its errno in macOS's numbering. An error number without a macOS
// counterpart ends the process, since no value the image could read would be right.
int fail_with_linux_errno(const char* call) {
  int linux_errno = errno;
  int value;
  if (!macos::errno_from_linux(linux_errno, &value)) {
    fprintf(stderr, "macholoader: %s: Linux errno %d has no macOS number here\n", call,
            linux_errno);
    abort();
  }
  set_macos_errno(value);
  return -1;
}

// For a call whose result is already known to be a failure with errno set.
int fail_with_linux_errno(int, const char* call) {
  return fail_with_linux_errno(call);
}

constexpr int MACOS_EINVAL = 22;
constexpr int MACOS_O_CREAT = 0x0200;
constexpr int MACOS_EOVERFLOW = 84;

int* shim_error() {
  return &macos_errno_value;
}

int shim_close(int fd) {
  int result = macos_shm::is_object(fd) ? macos_shm::close(fd) : close(fd);
  return result == 0 ? 0 : fail_with_linux_errno("close");
}

int shim_ftruncate(int fd, int64_t length) {
  int result =
      macos_shm::is_object(fd) ? macos_shm::ftruncate(fd, length) : ftruncate(fd, (off_t)length);
  return result == 0 ? 0 : fail_with_linux_errno("ftruncate");
}

int64_t shim_read(int fd, void* buffer, size_t count) {
  if (macos_shm::is_object(fd)) return fail_with_linux_errno(macos_shm::read_or_write(fd), "read");
  ssize_t n = read(fd, buffer, count);
  return n >= 0 ? n : fail_with_linux_errno("read");
}

int64_t shim_write(int fd, const void* buffer, size_t count) {
  if (macos_shm::is_object(fd)) return fail_with_linux_errno(macos_shm::read_or_write(fd), "write");
  ssize_t n = write(fd, buffer, count);
  return n >= 0 ? n : fail_with_linux_errno("write");
}

// SEEK_SET, SEEK_CUR and SEEK_END are 0, 1 and 2 on both; macOS's SEEK_HOLE and SEEK_DATA are
// Linux's the other way round, and nothing here asks for them.
int64_t shim_lseek(int fd, int64_t offset, int whence) {
  if (macos_shm::is_object(fd)) return fail_with_linux_errno(macos_shm::lseek(fd), "lseek");
  if (whence < 0 || whence > 2) {
    refuse("lseek", "whence", whence);
    set_macos_errno(MACOS_EINVAL);
    return -1;
  }
  off_t at = lseek(fd, (off_t)offset, whence);
  return at >= 0 ? at : fail_with_linux_errno("lseek");
}

// macOS's RLIMIT_FSIZE is 1, as Linux's; its RLIM_INFINITY is the largest signed value.
struct macos_rlimit {
  uint64_t rlim_cur, rlim_max;
};
constexpr uint64_t MACOS_RLIM_INFINITY = ((uint64_t)1 << 63) - 1;

int shim_getrlimit(int resource, macos_rlimit* out) {
  if (resource != 1) {
    refuse("getrlimit", "resource", resource);
    set_macos_errno(MACOS_EINVAL);
    return -1;
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return fail_with_linux_errno("getrlimit");
  auto to_macos = [](rlim_t value) {
    return value == RLIM_INFINITY || value >= MACOS_RLIM_INFINITY ? MACOS_RLIM_INFINITY
                                                                  : (uint64_t)value;
  };
  out->rlim_cur = to_macos(limit.rlim_cur);
  out->rlim_max = to_macos(limit.rlim_max);
  return 0;
}

int shim_fchmod(int fd, uint32_t mode) {
  if (macos_shm::is_object(fd)) return fail_with_linux_errno(macos_shm::fchmod(fd), "fchmod");
  // mode_t is 16 bits on macOS; only permission bits make sense here.
  if (mode & ~07777u) {
    refuse("fchmod", "mode", mode);
    set_macos_errno(MACOS_EINVAL);
    return -1;
  }
  return fchmod(fd, (mode_t)mode) == 0 ? 0 : fail_with_linux_errno("fchmod");
}

int shim_fstat(int fd, macos::stat_record* out) {
  if (macos_shm::is_object(fd))
    return macos_shm::fstat(fd, out) == 0 ? 0 : fail_with_linux_errno("fstat");
  struct stat status;
  if (fstat(fd, &status) != 0) return fail_with_linux_errno("fstat");
  if (!macos::stat_from_linux(status, out)) {
    set_macos_errno(MACOS_EOVERFLOW);
    return -1;
  }
  return 0;
}

int32_t shim_getpid() {
  return (int32_t)getpid();
}

uint32_t shim_geteuid() {
  return (uint32_t)geteuid();
}

char* shim_getenv(const char* name) {
  return getenv(name);
}

void* shim_mmap(void* address, size_t length, int protection, int flags, int fd, int64_t offset) {
  int linux_protection, linux_flags;
  if (!macos::protection_to_linux(protection, &linux_protection)) {
    refuse("mmap", "protection", protection);
    set_macos_errno(MACOS_EINVAL);
    return MAP_FAILED;
  }
  if (!macos::map_flags_to_linux(flags, &linux_flags)) {
    refuse("mmap", "flags", flags);
    set_macos_errno(MACOS_EINVAL);
    return MAP_FAILED;
  }
  // macOS takes a VM tag in the descriptor of an anonymous mapping; Linux has none.
  if ((linux_flags & MAP_ANONYMOUS) && fd != -1) {
    refuse("mmap", "descriptor of an anonymous mapping", fd);
    set_macos_errno(MACOS_EINVAL);
    return MAP_FAILED;
  }
  // Mappings follow macOS's 16 KiB page (memory_model.h); an object's mapping also its rules.
  void* base = macos_vm::map(address, length, linux_protection, linux_flags, fd, offset,
                             macos_shm::is_object(fd) ? macos_shm::check_mmap : nullptr);
  if (base == MAP_FAILED) fail_with_linux_errno("mmap");
  return base;
}

int shim_munmap(void* address, size_t length) {
  return macos_vm::unmap(address, length) == 0 ? 0 : fail_with_linux_errno("munmap");
}

// macOS's advice, answered by the model (memory_model.h): qemu-user gives no host's answer.
int shim_madvise(void* address, size_t length, int advice) {
  return macos_vm::advise(address, length, advice) == 0 ? 0 : fail_with_linux_errno("madvise");
}

// shm_open is variadic. On Apple arm64 the variadic arguments go on the stack, so the mode is
// in the first stack slot, not in x2: as a plain AAPCS64 function, that slot is the ninth
// integer parameter, after x0 to x7.
int shim_shm_open(const char* name, int flags, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                  uint64_t, uint64_t first_stack_slot) {
  // An int in a variadic slot fills its low 32 bits only; macOS reads the mode for O_CREAT.
  uint32_t mode = (uint32_t)first_stack_slot;
  if ((flags & MACOS_O_CREAT) && (mode & ~07777u)) {
    refuse("shm_open", "mode", mode);
    set_macos_errno(MACOS_EINVAL);
    return -1;
  }
  int fd = macos_shm::open(name, flags, mode);
  return fd >= 0 ? fd : fail_with_linux_errno("shm_open");
}

int shim_shm_unlink(const char* name) {
  return macos_shm::unlink(name) == 0 ? 0 : fail_with_linux_errno("shm_unlink");
}

// pthread_jit_write_protect_supported_np(3): nonzero on Apple silicon, which has per-thread
// JIT write protection (the Mach-O build runs on nothing else). What the image asks of the
// switch is kept, so that a test can see the values passed; this host has no switch to turn.
int shim_pthread_jit_write_protect_supported_np() {
  return 1;
}

int jit_calls[64];
size_t jit_call_count;

// Threads may call at once: each takes its own slot.
void shim_pthread_jit_write_protect_np(int enabled) {
  size_t slot = __atomic_fetch_add(&jit_call_count, 1, __ATOMIC_RELAXED);
  if (slot < 64) jit_calls[slot] = enabled;
}

// A fresh random guard for each process, like libSystem's; its low byte is zero so that a
// string overrun stops at it.
uintptr_t stack_chk_guard = [] {
  uintptr_t value = 0;
  if (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) abort();
  return value & ~(uintptr_t)0xFF;
}();

void shim_stack_chk_fail() {
  fputs("macholoader: the image's stack protector found its guard overwritten\n", stderr);
  abort();
}

// Every lazy pointer is bound at load, so the image never calls the binder.
void shim_dyld_stub_binder() {
  fputs("macholoader: dyld_stub_binder reached: a lazy pointer was left unbound\n", stderr);
  abort();
}

// The shims take and give macOS's types at the sizes the Mach-O build declares.
template <class R, class A, class B>
constexpr size_t second_parameter_size(R (*)(A, B)) {
  return sizeof(B);
}
static_assert(sizeof(shim_geteuid()) == MACOS_SIZEOF_UID_T, "uid_t");
static_assert(sizeof(shim_getpid()) == MACOS_SIZEOF_PID_T, "pid_t");
static_assert(second_parameter_size(shim_ftruncate) == MACOS_SIZEOF_OFF_T, "off_t");

}  // namespace

int* macos_errno_location() {
  return shim_error();
}

size_t jit_write_protect_calls(int* values, size_t max) {
  size_t count = __atomic_load_n(&jit_call_count, __ATOMIC_RELAXED);
  for (size_t i = 0; i < count && i < 64 && i < max; ++i) values[i] = jit_calls[i];
  return count;
}

const macho_symbol libsystem_shims[] = {
    {"___error", (void*)shim_error},
    {"___stack_chk_fail", (void*)shim_stack_chk_fail},
    {"___stack_chk_guard", (void*)&stack_chk_guard},
    {"_close", (void*)shim_close},
    {"_fchmod", (void*)shim_fchmod},
    {"_fstat", (void*)shim_fstat},
    {"_ftruncate", (void*)shim_ftruncate},
    {"_getenv", (void*)shim_getenv},
    {"_geteuid", (void*)shim_geteuid},
    {"_getpid", (void*)shim_getpid},
    {"_getrlimit", (void*)shim_getrlimit},
    {"_lseek", (void*)shim_lseek},
    {"_madvise", (void*)shim_madvise},
    {"_mmap", (void*)shim_mmap},
    {"_munmap", (void*)shim_munmap},
    {"_pthread_jit_write_protect_np", (void*)shim_pthread_jit_write_protect_np},
    {"_pthread_jit_write_protect_supported_np", (void*)shim_pthread_jit_write_protect_supported_np},
    {"_read", (void*)shim_read},
    {"_shm_open", (void*)shim_shm_open},
    {"_shm_unlink", (void*)shim_shm_unlink},
    {"_write", (void*)shim_write},
    {"dyld_stub_binder", (void*)shim_dyld_stub_binder},
};
const size_t libsystem_shim_count = sizeof libsystem_shims / sizeof libsystem_shims[0];
