// SPDX-License-Identifier: MIT
// The one rule of Windows names that both sides of the seam apply: the launcher's lookup and
// the stand-in's shell both search only for a name without a directory part.
#pragma once

#include "win32_types.h"

// Whether the name has a directory part: a slash, a backslash or a drive's colon anywhere.
inline bool has_directory_part(const WCHAR* name) {
  for (; *name; name++)
    if (*name == u'/' || *name == u'\\' || *name == u':') return true;
  return false;
}
