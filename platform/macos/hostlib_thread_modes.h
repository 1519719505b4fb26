// SPDX-License-Identifier: MIT
// Per-thread host modes beyond pthread.h: the x86-64 compatibility switch (hardware TSO).
// Weakly imported: hosts without it load the library, and its address reads as null.
#pragma once

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

int thread_set_x86_64_compat(int enable) __attribute__((weak_import));

#ifdef __cplusplus
}
#endif
