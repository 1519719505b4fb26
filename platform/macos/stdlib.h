// SPDX-License-Identifier: MIT
// The part of macOS's stdlib.h that libarm64ecruk uses.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

char* getenv(const char* name);

#ifdef __cplusplus
}
#endif
