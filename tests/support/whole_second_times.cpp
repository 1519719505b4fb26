// SPDX-License-Identifier: MIT
#include "whole_second_times.h"

#include <sys/stat.h>

// Stands in for four status calls at link time: each wrapper makes the true call, then hands its
// result to one helper that clears the nanoseconds of the three times while the flag is set.
bool whole_second_times;

extern "C" {
int __real_lstat(const char* path, struct stat* info);
int __real_fstat(int fd, struct stat* info);
int __real_fstatat(int at, const char* path, struct stat* info, int flags);
}

static int coarse(int result, struct stat* info) {
  // A failed call may leave the structure unfilled, so it is passed over.
  if (result == 0 && whole_second_times) {
    info->st_atim.tv_nsec = 0;
    info->st_mtim.tv_nsec = 0;
    info->st_ctim.tv_nsec = 0;
  }
  return result;
}

extern "C" {
int __wrap_stat(const char* path, struct stat* info) {
  return coarse(__real_stat(path, info), info);
}
int __wrap_lstat(const char* path, struct stat* info) {
  return coarse(__real_lstat(path, info), info);
}
int __wrap_fstat(int fd, struct stat* info) {
  return coarse(__real_fstat(fd, info), info);
}
int __wrap_fstatat(int at, const char* path, struct stat* info, int flags) {
  return coarse(__real_fstatat(at, path, info, flags), info);
}
}
