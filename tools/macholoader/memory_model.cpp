// SPDX-License-Identifier: MIT
// macOS's virtual-memory rules, each with where it comes from: the published source of macOS's
// kernel, bsd/kern/kern_mman.c (mmap, munmap, madvise), osfmk/vm/vm_map.c
// (vm_map_behavior_set), osfmk/vm/vm_user.c (mach_vm_behavior_set) and osfmk/vm/vm_sanitize.c,
// and Apple's manual pages mmap(2), munmap(2) and madvise(2).
//
// qemu-user cannot be asked for these answers: its page is Linux's 4 KiB, and it answers
// madvise with 0 without asking the host for any advice but MADV_DONTNEED, even over pages
// that are not mapped. So the model decides from the mappings the guest has, which qemu shows
// in /proc/self/maps.
#include "memory_model.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

namespace macos_vm {

namespace {

constexpr uint64_t page_mask = page_size - 1;

uint64_t round_down(uint64_t value) {
  return value & ~page_mask;
}

// False when rounding up would wrap.
bool round_up(uint64_t value, uint64_t* out) {
  if (value > UINT64_MAX - page_mask) return false;
  *out = (value + page_mask) & ~page_mask;
  return true;
}

void* fail(int linux_errno) {
  errno = linux_errno;
  return MAP_FAILED;
}

int fail_call(int linux_errno) {
  errno = linux_errno;
  return -1;
}

// Whether every byte of [start, end) lies in a mapping of the process, and whether all of it
// is writable. The maps come sorted by address, so one pass finds any hole.
bool range_mapped(uint64_t start, uint64_t end, bool* writable) {
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  uint64_t covered = start;
  *writable = true;
  char line[512];
  while (covered < end && fgets(line, sizeof line, maps)) {
    unsigned long long from, to;
    char perms[8] = {};
    if (sscanf(line, "%llx-%llx %7s", &from, &to, perms) != 3) continue;
    if (to <= covered) continue;
    if (from > covered) break;  // a hole at `covered`
    if (perms[1] != 'w') *writable = false;
    covered = to;
  }
  fclose(maps);
  return covered >= end;
}

}  // namespace

void* map(void* address, size_t length, int protection, int flags, int fd, int64_t offset,
          int (*check)(int fd, int flags, int protection, size_t length, int64_t offset)) {
  // mmap(2): a length of 0, an offset off the page, and with MAP_FIXED an address off the
  // page fail with EINVAL (kern_mman.c, mmap: the fixed address is checked against
  // vm_map_page_mask, 16 KiB on arm64).
  if (length == 0 || ((uint64_t)offset & page_mask) != 0) return fail(EINVAL);
  if ((flags & MAP_FIXED) && ((uint64_t)(uintptr_t)address & page_mask) != 0) return fail(EINVAL);
  // kern_mman.c, mmap: the size is rounded up to the page before anything else looks at it.
  uint64_t rounded;
  if (!round_up(length, &rounded)) return fail(ENOMEM);
  if (check != nullptr && check(fd, flags, protection, (size_t)rounded, offset) != 0)
    return MAP_FAILED;
  if (flags & MAP_FIXED) return ::mmap(address, (size_t)rounded, protection, flags, fd, offset);

  // A placement left to the host: a hint is rounded up to the page (kern_mman.c, mmap), and
  // the mapping starts on a page. Linux's placement is kept where it starts on one (a free
  // hint on the page is taken as it is); otherwise it is made to fit by taking a page more of
  // room than needed and keeping the aligned part.
  uint64_t hint = 0;
  if (address != nullptr && !round_up((uint64_t)(uintptr_t)address, &hint)) hint = 0;
  void* first = ::mmap((void*)(uintptr_t)hint, (size_t)rounded, protection, flags, fd, offset);
  if (first == MAP_FAILED || ((uint64_t)(uintptr_t)first & page_mask) == 0) return first;
  ::munmap(first, (size_t)rounded);
  const size_t span = (size_t)(rounded + page_size);
  void* room = ::mmap((void*)(uintptr_t)hint, span, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return MAP_FAILED;
  const uint64_t room_start = (uint64_t)(uintptr_t)room, room_end = room_start + span;
  uint64_t start;
  round_up(room_start, &start);
  void* placed =
      ::mmap((void*)(uintptr_t)start, (size_t)rounded, protection, flags | MAP_FIXED, fd, offset);
  if (placed == MAP_FAILED) {
    int error = errno;
    ::munmap(room, span);
    return fail(error);
  }
  if (start > room_start) ::munmap(room, (size_t)(start - room_start));
  if (start + rounded < room_end)
    ::munmap((void*)(uintptr_t)(start + rounded), (size_t)(room_end - start - rounded));
  return placed;
}

int unmap(void* address, size_t length) {
  // munmap(2): an address off the page, or a length of 0, fails with EINVAL; the range is
  // taken in whole pages (kern_mman.c, munmap).
  uint64_t rounded;
  if (((uint64_t)(uintptr_t)address & page_mask) != 0 || length == 0) return fail_call(EINVAL);
  if (!round_up(length, &rounded)) return fail_call(EINVAL);
  return ::munmap(address, (size_t)rounded);
}

int advise(void* address, size_t length, int macos_advice) {
  // kern_mman.c, madvise: the advice is looked at first. Advice it does not know fails with
  // EINVAL; MADV_PAGEOUT (10) acts only on kernels built with MACH_ASSERT and answers ENOTSUP
  // on every other. madvise(2) lists the others, all of which macOS takes.
  // madvise(2)'s values on macOS.
  enum {
    madv_normal,
    madv_random,
    madv_sequential,
    madv_willneed,
    madv_dontneed,
    madv_free,
    madv_zero_wired_pages,
    madv_free_reusable,
    madv_free_reuse,
    madv_can_reuse,
    madv_pageout,
    madv_zero
  };
  if (macos_advice == madv_pageout) return fail_call(EOPNOTSUPP);
  if (macos_advice < madv_normal || macos_advice > madv_zero) return fail_call(EINVAL);
  // vm_user.c, mach_vm_behavior_set: a length of 0 succeeds, a range that wraps fails, and the
  // start is truncated to the page and the end rounded up: an unaligned start is no error.
  uint64_t start = (uint64_t)(uintptr_t)address;
  if (length == 0) return 0;
  uint64_t end;
  if (start + length < start || !round_up(start + length, &end)) return fail_call(EINVAL);
  start = round_down(start);
  // vm_map.c, vm_map_behavior_set and the calls it makes for each advice: a range with a page
  // that is not mapped is KERN_INVALID_ADDRESS, which madvise answers with EINVAL.
  bool writable;
  if (!range_mapped(start, end, &writable)) return fail_call(EINVAL);
  switch (macos_advice) {
    case madv_zero:
      // vm_map.c, vm_map_zero: the range is zero-filled; a page that may not be written is
      // KERN_PROTECTION_FAILURE, EPERM.
      if (!writable) return fail_call(EPERM);
      memset((void*)(uintptr_t)start, 0, (size_t)(end - start));
      return 0;
    default:
      // MADV_DONTNEED deactivates the pages (vm_map_behavior_set: vm_map_msync with
      // VM_SYNC_DEACTIVATE) and keeps their contents, unlike Linux's, which drops private
      // pages to zero. The rest set a behaviour or let the kernel reclaim pages when it
      // likes; contents that stay are what the process may see after any of them.
      return 0;
  }
}

}  // namespace macos_vm
