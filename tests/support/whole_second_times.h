// SPDX-License-Identifier: MIT
// The status calls, wrapped by the linker (--wrap=stat,--wrap=lstat,--wrap=fstat,
// --wrap=fstatat), give times of whole seconds while whole_second_times is set, as file systems
// that store no sub-second part do (ext2, ext3, ext4 with small inodes; FAT keeps two seconds).
#pragma once

extern bool whole_second_times;

// The true call, for a caller that wants the times as they are.
struct stat;
extern "C" int __real_stat(const char* path, struct stat* info);
