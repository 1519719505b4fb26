// SPDX-License-Identifier: MIT
// The fault seam of the statistics test child: each build loads the library so that the
// fstat and getrlimit it calls consult these flags.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int32_t (*const* fault_child_table_type)(void*);

// fstat reports the object's owner as the caller's id plus 65536: another user whose id has
// the caller's low 16 bits, so an id narrowed anywhere reads as the caller's.
extern bool foreign_owner;
extern bool fstat_fails;      // fstat fails with EIO
extern bool getrlimit_fails;  // getrlimit fails with EINVAL

// The page of the library's host: the child's sizes and its attach address are whole pages of it.
extern const size_t fault_child_host_page;

// The directory in which the library's host keeps the objects' files.
extern const char* const fault_child_object_directory;

// The library's table, loaded from `library` with the seam in place; null when it does not.
fault_child_table_type fault_child_table(const char* library);
