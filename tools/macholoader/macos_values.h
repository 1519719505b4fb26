// SPDX-License-Identifier: MIT
// Translation between macOS's values (arm64, as libSystem takes and gives them) and Linux's:
// open flags, mapping flags and protections, error numbers and struct stat. (Memory advice is
// answered by the model itself: memory_model.h.)
// A value outside what is known here is refused, never passed on.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "../../platform/macos/abi_sizes.h"

namespace macos {

// The flags shm_open accepts on macOS, as Linux open flags; false for any other bit.
bool shm_open_flags_to_linux(int macos_flags, int* linux_flags);
bool protection_to_linux(int macos_protection, int* linux_protection);
bool map_flags_to_linux(int macos_flags, int* linux_flags);

// False for a Linux error number that has no macOS counterpart here.
bool errno_from_linux(int linux_errno, int* macos_errno);

// macOS's struct stat on arm64 (64-bit inodes): 144 bytes.
struct stat_record {
  int32_t st_dev;
  uint16_t st_mode;
  uint16_t st_nlink;
  uint64_t st_ino;
  uint32_t st_uid;
  uint32_t st_gid;
  int32_t st_rdev;
  int32_t pad0;
  int64_t st_atime_sec, st_atime_nsec;
  int64_t st_mtime_sec, st_mtime_nsec;
  int64_t st_ctime_sec, st_ctime_nsec;
  int64_t st_birthtime_sec, st_birthtime_nsec;
  int64_t st_size;
  int64_t st_blocks;
  int32_t st_blksize;
  uint32_t st_flags;
  uint32_t st_gen;
  int32_t st_lspare;
  int64_t st_qspare[2];
};
static_assert(sizeof(stat_record) == 144, "macOS struct stat");
static_assert(__builtin_offsetof(stat_record, st_mode) == 4, "st_mode");
static_assert(__builtin_offsetof(stat_record, st_nlink) == 6, "st_nlink");
static_assert(__builtin_offsetof(stat_record, st_ino) == 8, "st_ino");
static_assert(__builtin_offsetof(stat_record, st_uid) == 16, "st_uid");
static_assert(__builtin_offsetof(stat_record, st_rdev) == 24, "st_rdev");
static_assert(__builtin_offsetof(stat_record, st_atime_sec) == 32, "st_atimespec");
static_assert(__builtin_offsetof(stat_record, st_birthtime_sec) == 80, "st_birthtimespec");
static_assert(__builtin_offsetof(stat_record, st_size) == 96, "st_size");
static_assert(__builtin_offsetof(stat_record, st_blocks) == 104, "st_blocks");
static_assert(__builtin_offsetof(stat_record, st_blksize) == 112, "st_blksize");
static_assert(__builtin_offsetof(stat_record, st_flags) == 116, "st_flags");

// The shims' layout against the sizes the Mach-O build declares (platform/macos/sys/types.h
// checks its own typedefs against the same numbers).
static_assert(sizeof(stat_record::st_uid) == MACOS_SIZEOF_UID_T, "uid_t");
static_assert(sizeof(stat_record::st_gid) == MACOS_SIZEOF_GID_T, "gid_t");
static_assert(sizeof(stat_record::st_mode) == MACOS_SIZEOF_MODE_T, "mode_t");
static_assert(sizeof(stat_record::st_size) == MACOS_SIZEOF_OFF_T, "off_t");

// Fills `out` from Linux's record; false (EOVERFLOW on macOS) when a field does not fit.
bool stat_from_linux(const struct stat& in, stat_record* out);

}  // namespace macos
