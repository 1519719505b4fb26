// SPDX-License-Identifier: MIT
// macOS's resource limits: the part of sys/resource.h that libarm64ecruk uses.
#pragma once

#include <sys/types.h>

typedef uint64_t rlim_t;
_Static_assert(sizeof(rlim_t) == MACOS_SIZEOF_RLIM_T, "rlim_t");

// macOS's "no limit" is the largest signed value, not all bits set as on Linux.
#define RLIM_INFINITY (((rlim_t)1 << 63) - 1)
#define RLIMIT_FSIZE 1

struct rlimit {
  rlim_t rlim_cur;
  rlim_t rlim_max;
};

#ifdef __cplusplus
extern "C" {
#endif

int getrlimit(int resource, struct rlimit* limit);

#ifdef __cplusplus
}
#endif
