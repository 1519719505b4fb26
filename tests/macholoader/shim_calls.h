// SPDX-License-Identifier: MIT
// The model's tests call the libSystem shims by their Mach-O names, as the image's imports are
// bound, and read errno behind __error in macOS's numbering.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "macho_loader.h"

// The shim bound to the import `name` ("_mmap", ...); null, with a test failure, when none is.
inline void* shim(const char* name) {
  for (size_t i = 0; i < libsystem_shim_count; ++i)
    if (strcmp(libsystem_shims[i].name, name) == 0) return libsystem_shims[i].address;
  ADD_FAILURE() << "no shim " << name;
  return nullptr;
}

inline int errno_macos() {
  return *macos_errno_location();
}
