// SPDX-License-Identifier: MIT
// macOS's POSIX shared memory kept over Linux's /dev/shm: the libSystem shims hand every call
// on a shared-memory object here, so that the image meets the rules of its own host, not
// Linux's. Each function behaves as the Linux call of its name would under macOS's rules:
// -1 (or MAP_FAILED's check failing) with a Linux errno, which the shim then translates.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "macos_values.h"

namespace macos_shm {

// The page of macOS on arm64, to which an object's size is rounded.
constexpr int64_t page_size = 16384;

// Where the objects' bytes live: one file an object in this directory of Linux's /dev/shm.
constexpr const char* object_directory = "/dev/shm/tovo-macos-shm";
// The object directory, "/" and a name of 31 characters, each written in at most three.
constexpr size_t path_size = 23 + 1 + 3 * 31 + 1;

// The file that holds the object `name` into `path`: 0, or the error number (Linux's) that
// shm_open gives the name.
int object_path(const char* name, char path[path_size]);

// shm_open with macOS's flags and mode; the descriptor is remembered as an object's.
int open(const char* name, int macos_flags, uint32_t mode);
int unlink(const char* name);

// True for a descriptor that open returned and close has not yet closed.
bool is_object(int fd);
// Closes a descriptor of an object.
int close(int fd);

int fstat(int fd, macos::stat_record* out);
int ftruncate(int fd, int64_t length);
// 0 when macOS would map `length` bytes (already rounded to its page) at `offset` of the
// object with these Linux flags and protection.
int check_mmap(int fd, int linux_flags, int linux_protection, size_t length, int64_t offset);

// The calls that macOS answers with an error on an object's descriptor.
int fchmod(int fd);
int read_or_write(int fd);
int lseek(int fd);

}  // namespace macos_shm
