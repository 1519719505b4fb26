// SPDX-License-Identifier: MIT
// What the table tests expect of the native library's host: Linux's numbers and behaviour.
#pragma once

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

constexpr int host_enosys = ENOSYS;
constexpr int host_einval = EINVAL;
constexpr int host_ebadf = EBADF;
constexpr int host_eacces = EACCES;
constexpr int host_enoent = ENOENT;
constexpr int host_eexist = EEXIST;
constexpr int host_advice_normal = MADV_NORMAL;
constexpr int host_advice_dontneed = MADV_DONTNEED;
constexpr int host_advice_willneed = MADV_WILLNEED;
// Advice after which exactly the advised private anonymous pages read as zero.
constexpr int host_advice_zeroing = MADV_DONTNEED;
// ftruncate on tmpfs is sparse; the library reserves the pages (posix_fallocate).
constexpr bool host_reserves_shared_memory_pages = true;
// An object keeps exactly the size ftruncate gave it, and ftruncate grows and shrinks it again.
constexpr unsigned long long host_shm_size(unsigned long long requested) {
  return requested;
}
constexpr bool host_resizes_shared_memory = true;
// /dev/shm is a file system: a hard link or a FIFO can stand under an object's name.
constexpr bool host_shm_name_holds_any_file = true;

// The host's page: mappings start on it and cover whole pages of it.
inline size_t host_page_size() {
  return (size_t)sysconf(_SC_PAGESIZE);
}
// MADV_DONTNEED drops private anonymous pages: the advised range reads as zero afterwards.
constexpr bool host_dontneed_keeps_contents = false;
// madvise fails with EINVAL for a start off the page.
constexpr bool host_madvise_truncates_start = false;
// madvise over a range with a page that is not mapped.
constexpr int host_madvise_hole_errno = ENOMEM;
// The advice the host acts on, with what madvise answers over private anonymous pages.
struct host_advice_case {
  int advice;
  int error;  // 0: success
};
constexpr host_advice_case host_advice_cases[] = {
    {MADV_NORMAL, 0},   {MADV_RANDOM, 0},   {MADV_SEQUENTIAL, 0},
    {MADV_WILLNEED, 0}, {MADV_DONTNEED, 0}, {MADV_FREE, 0},
};
// Linux has no per-thread JIT write protection, and the library's stand-in says so.
constexpr bool host_has_jit_write_protection = false;
