// The fault seam of the statistics test child: each build loads the library so that the
// geteuid and fstat it calls consult these flags.
#pragma once

#include <stdint.h>

typedef int32_t (*const* fault_child_table_type)(void*);

extern bool foreign_owner;  // geteuid reports the caller plus 65536
extern bool fstat_fails;    // fstat fails with EIO

// The library's table, loaded from `library` with the seam in place; null when it does not.
fault_child_table_type fault_child_table(const char* library);
