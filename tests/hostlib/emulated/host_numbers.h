// SPDX-License-Identifier: MIT
// What the table tests expect of the Mach-O image's host: macOS's numbers, written out here on
// their own so that a wrong constant in the image's headers is seen, and its behaviour.
#pragma once

constexpr int host_enosys = 78;
constexpr int host_einval = 22;
constexpr int host_ebadf = 9;
constexpr int host_eacces = 13;
constexpr int host_enoent = 2;
constexpr int host_advice_normal = 0;    // MADV_NORMAL
constexpr int host_advice_dontneed = 4;  // MADV_DONTNEED
// macOS sizes shared memory itself: the Mach-O build reserves no pages.
constexpr bool host_reserves_shared_memory_pages = false;
// An object is sized once in its life, rounded up to macOS's 16 KiB page.
constexpr unsigned long long host_shm_size(unsigned long long requested) {
  return (requested + 16383) / 16384 * 16384;
}
constexpr bool host_resizes_shared_memory = false;
// The kernel keeps the objects in no file system: nothing but an object has such a name.
constexpr bool host_shm_name_holds_any_file = false;
