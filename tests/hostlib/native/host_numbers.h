// SPDX-License-Identifier: MIT
// What the table tests expect of the native library's host: Linux's numbers and behaviour.
#pragma once

#include <errno.h>
#include <sys/mman.h>

constexpr int host_enosys = ENOSYS;
constexpr int host_einval = EINVAL;
constexpr int host_ebadf = EBADF;
constexpr int host_eacces = EACCES;
constexpr int host_enoent = ENOENT;
constexpr int host_advice_normal = MADV_NORMAL;
constexpr int host_advice_dontneed = MADV_DONTNEED;
// ftruncate on tmpfs is sparse; the library reserves the pages (posix_fallocate).
constexpr bool host_reserves_shared_memory_pages = true;
// An object keeps exactly the size ftruncate gave it, and ftruncate grows and shrinks it again.
constexpr unsigned long long host_shm_size(unsigned long long requested) {
  return requested;
}
constexpr bool host_resizes_shared_memory = true;
// /dev/shm is a file system: a hard link or a FIFO can stand under an object's name.
constexpr bool host_shm_name_holds_any_file = true;
