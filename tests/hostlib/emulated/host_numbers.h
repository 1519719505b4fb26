// SPDX-License-Identifier: MIT
// What the table tests expect of the Mach-O image's host: macOS's numbers, written out here on
// their own so that a wrong constant in the image's headers is seen, and its behaviour.
#pragma once

#include <cstddef>

constexpr int host_enosys = 78;
constexpr int host_einval = 22;
constexpr int host_ebadf = 9;
constexpr int host_eacces = 13;
constexpr int host_enoent = 2;
constexpr int host_eexist = 17;
constexpr int host_advice_normal = 0;    // MADV_NORMAL
constexpr int host_advice_dontneed = 4;  // MADV_DONTNEED
constexpr int host_advice_willneed = 3;  // MADV_WILLNEED
// Advice after which exactly the advised private anonymous pages read as zero: MADV_ZERO.
constexpr int host_advice_zeroing = 11;
// macOS sizes shared memory itself: the Mach-O build reserves no pages.
constexpr bool host_reserves_shared_memory_pages = false;
// An object is sized once in its life, rounded up to macOS's 16 KiB page.
constexpr unsigned long long host_shm_size(unsigned long long requested) {
  return (requested + 16383) / 16384 * 16384;
}
constexpr bool host_resizes_shared_memory = false;
// The kernel keeps the objects in no file system: nothing but an object has such a name.
constexpr bool host_shm_name_holds_any_file = false;

// macOS's page on arm64: mappings start on it and cover whole pages of it.
inline size_t host_page_size() {
  return 16384;
}
// MADV_DONTNEED deactivates the pages and keeps their contents.
constexpr bool host_dontneed_keeps_contents = true;
// madvise truncates a start off the page to the page and succeeds.
constexpr bool host_madvise_truncates_start = true;
// madvise over a range with a page that is not mapped: EINVAL.
constexpr int host_madvise_hole_errno = 22;
// The advice macOS acts on, with what madvise answers over private anonymous pages: all of
// madvise(2)'s but MADV_PAGEOUT (10), which release kernels answer with ENOTSUP.
struct host_advice_case {
  int advice;
  int error;  // 0: success
};
constexpr host_advice_case host_advice_cases[] = {
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0},   {5, 0},
    {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 45}, {11, 0},
};
// Apple silicon has per-thread JIT write protection.
constexpr bool host_has_jit_write_protection = true;
