// SPDX-License-Identifier: MIT
// Inside the stand-in: LoadStringW over a module's string table, whichever way the module holds
// its resources (the program's embedded .res file, or the resource directory of an image the
// test loader mapped).
#include "standin.h"

int standin_load_string(HINSTANCE instance, HMODULE module, standin_string_block_finder find,
                        UINT id, LPWSTR buffer, int buffer_max) {
  // A null instance means the program's own module, as for FindResource.
  if (instance && instance != (HINSTANCE)module) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  if (!buffer || buffer_max < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Strings live in blocks of 16: block (id / 16) + 1 holds entry id % 16.
  const unsigned char* p;
  size_t size;
  if (DWORD error = find((id >> 4) + 1, &p, &size)) {
    SetLastError(error);
    return 0;
  }

  const unsigned char* end = p + size;
  for (UINT k = 0;; k++) {
    if (end - p < 2) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    size_t length = standin_read16(p);
    p += 2;
    if (static_cast<size_t>(end - p) < length * 2) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return 0;
    }
    if (k == (id & 15)) {
      const WCHAR* text = reinterpret_cast<const WCHAR*>(p);
      if (buffer_max == 0) {
        // The caller gets a read-only pointer into the resource itself.
        __builtin_memcpy(buffer, &text, sizeof text);
        return static_cast<int>(length);
      }
      size_t copied = length < static_cast<size_t>(buffer_max - 1) ? length : buffer_max - 1;
      __builtin_memcpy(buffer, text, copied * sizeof(WCHAR));
      buffer[copied] = 0;
      return static_cast<int>(copied);
    }
    p += length * 2;
  }
}
