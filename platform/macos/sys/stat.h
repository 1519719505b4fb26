// SPDX-License-Identifier: MIT
// macOS's struct stat in its 64-bit-inode layout (the only one on arm64, where the symbol is
// plain _fstat), the file-type bits, fstat and fchmod.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct timespec {
  time_t tv_sec;
  long tv_nsec;
};

struct stat {
  dev_t st_dev;
  mode_t st_mode;
  nlink_t st_nlink;
  ino_t st_ino;
  uid_t st_uid;
  gid_t st_gid;
  dev_t st_rdev;
  struct timespec st_atimespec;
  struct timespec st_mtimespec;
  struct timespec st_ctimespec;
  struct timespec st_birthtimespec;
  off_t st_size;
  blkcnt_t st_blocks;
  blksize_t st_blksize;
  uint32_t st_flags;
  uint32_t st_gen;
  int32_t st_lspare;
  int64_t st_qspare[2];
};

_Static_assert(__builtin_offsetof(struct stat, st_ino) == 8, "st_ino");
_Static_assert(__builtin_offsetof(struct stat, st_uid) == 16, "st_uid");
_Static_assert(__builtin_offsetof(struct stat, st_atimespec) == 32, "st_atimespec");
_Static_assert(__builtin_offsetof(struct stat, st_size) == 96, "st_size");
_Static_assert(__builtin_offsetof(struct stat, st_flags) == 116, "st_flags");
_Static_assert(sizeof(struct stat) == 144, "struct stat");

#define S_IFMT 0170000
#define S_IFREG 0100000
#define S_ISREG(mode) (((mode)&S_IFMT) == S_IFREG)

int fstat(int fd, struct stat* status);
int fchmod(int fd, mode_t mode);

#ifdef __cplusplus
}
#endif
