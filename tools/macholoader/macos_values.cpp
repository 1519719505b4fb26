// SPDX-License-Identifier: MIT
// The tables behind macos_values.h, written from macOS's headers' values (arm64) and Linux's
// (aarch64, generic).
#include "macos_values.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>

namespace macos {

namespace {

struct bit_pair {
  int macos, linux_value;
};

// Each macOS bit present is replaced by its Linux one; a bit left over is unknown.
bool translate_bits(int macos_bits, const bit_pair* pairs, size_t count, int* linux_bits) {
  int rest = macos_bits, out = 0;
  for (size_t i = 0; i < count; ++i)
    if (rest & pairs[i].macos) {
      rest &= ~pairs[i].macos;
      out |= pairs[i].linux_value;
    }
  *linux_bits = out;
  return rest == 0;
}

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

}  // namespace

bool shm_open_flags_to_linux(int macos_flags, int* linux_flags) {
  // macOS: O_RDONLY 0, O_RDWR 2; O_CREAT 0x200, O_TRUNC 0x400, O_EXCL 0x800.
  static const bit_pair pairs[] = {{0x0200, O_CREAT}, {0x0400, O_TRUNC}, {0x0800, O_EXCL}};
  int access = macos_flags & 0x3;
  if (access != 0x0 && access != 0x2) return false;
  int rest;
  if (!translate_bits(macos_flags & ~0x3, pairs, COUNT(pairs), &rest)) return false;
  *linux_flags = (access == 0x2 ? O_RDWR : O_RDONLY) | rest;
  return true;
}

bool protection_to_linux(int macos_protection, int* linux_protection) {
  static const bit_pair pairs[] = {{0x1, PROT_READ}, {0x2, PROT_WRITE}, {0x4, PROT_EXEC}};
  return translate_bits(macos_protection, pairs, COUNT(pairs), linux_protection);
}

bool map_flags_to_linux(int macos_flags, int* linux_flags) {
  // MAP_SHARED 0x1, MAP_PRIVATE 0x2, MAP_FIXED 0x10, MAP_NORESERVE 0x40, MAP_ANON 0x1000.
  // MAP_JIT (0x800) and the rest have no Linux meaning and stay unknown.
  static const bit_pair pairs[] = {{0x0001, MAP_SHARED},
                                   {0x0002, MAP_PRIVATE},
                                   {0x0010, MAP_FIXED},
                                   {0x0040, MAP_NORESERVE},
                                   {0x1000, MAP_ANONYMOUS}};
  int sharing = macos_flags & 0x3;
  if (sharing != 0x1 && sharing != 0x2) return false;
  return translate_bits(macos_flags, pairs, COUNT(pairs), linux_flags);
}

bool errno_from_linux(int linux_errno, int* macos_errno) {
  static const bit_pair table[] = {
      {1, EPERM},   {2, ENOENT},  {3, ESRCH},      {4, EINTR},       {5, EIO},
      {6, ENXIO},   {7, E2BIG},   {8, ENOEXEC},    {9, EBADF},       {10, ECHILD},
      {35, EAGAIN}, {12, ENOMEM}, {13, EACCES},    {14, EFAULT},     {16, EBUSY},
      {17, EEXIST}, {18, EXDEV},  {19, ENODEV},    {20, ENOTDIR},    {21, EISDIR},
      {22, EINVAL}, {23, ENFILE}, {24, EMFILE},    {25, ENOTTY},     {26, ETXTBSY},
      {27, EFBIG},  {28, ENOSPC}, {29, ESPIPE},    {30, EROFS},      {31, EMLINK},
      {32, EPIPE},  {33, EDOM},   {34, ERANGE},    {11, EDEADLK},    {63, ENAMETOOLONG},
      {62, ELOOP},  {78, ENOSYS}, {84, EOVERFLOW}, {45, EOPNOTSUPP}, {69, EDQUOT},
  };
  for (const bit_pair& pair : table)
    if (pair.linux_value == linux_errno) {
      *macos_errno = pair.macos;
      return true;
    }
  return false;
}

bool stat_from_linux(const struct stat& in, stat_record* out) {
  memset(out, 0, sizeof *out);
  // The file-type bits and permission bits are the same numbers on both systems.
  switch (in.st_mode & S_IFMT) {
    case S_IFIFO:
    case S_IFCHR:
    case S_IFDIR:
    case S_IFBLK:
    case S_IFREG:
    case S_IFLNK:
    case S_IFSOCK:
      break;
    default:
      return false;
  }
  // macOS packs a device as an 8-bit major over a 24-bit minor.
  auto device = [](dev_t d, int32_t* packed) {
    if (major(d) > 0xFF || minor(d) > 0xFFFFFF) return false;
    *packed = (int32_t)((major(d) << 24) | minor(d));
    return true;
  };
  if (!device(in.st_dev, &out->st_dev) || !device(in.st_rdev, &out->st_rdev)) return false;
  if (in.st_nlink > 0xFFFF) return false;
  out->st_mode = (uint16_t)in.st_mode;
  out->st_nlink = (uint16_t)in.st_nlink;
  out->st_ino = in.st_ino;
  out->st_uid = in.st_uid;
  out->st_gid = in.st_gid;
  out->st_atime_sec = in.st_atim.tv_sec;
  out->st_atime_nsec = in.st_atim.tv_nsec;
  out->st_mtime_sec = in.st_mtim.tv_sec;
  out->st_mtime_nsec = in.st_mtim.tv_nsec;
  out->st_ctime_sec = in.st_ctim.tv_sec;
  out->st_ctime_nsec = in.st_ctim.tv_nsec;
  // Linux's fstat has no birth time; the last modification stands in for it.
  out->st_birthtime_sec = in.st_mtim.tv_sec;
  out->st_birthtime_nsec = in.st_mtim.tv_nsec;
  out->st_size = in.st_size;
  out->st_blocks = in.st_blocks;
  out->st_blksize = in.st_blksize;
  return true;
}

}  // namespace macos
