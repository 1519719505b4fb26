// SPDX-License-Identifier: MIT
// GetModuleHandleW and GetProcAddress as the image sees them: its own module is the mapped
// image, and what GetProcAddress finds is Linux code, so the image gets a thunk of it.
#include "peload.h"

extern "C" HMODULE peload_GetModuleHandleW(LPCWSTR module_name) {
  if (!module_name) return (HMODULE)loaded_image.base;
  return GetModuleHandleW(module_name);
}

extern "C" FARPROC peload_GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (module == (HMODULE)loaded_image.base) {
    SetLastError(ERROR_PROC_NOT_FOUND);  // the image exports nothing
    return nullptr;
  }
  FARPROC found = GetProcAddress(module, proc_name);
  if (!found) return nullptr;
  return (FARPROC)thunk_for((void*)found, proc_name);
}
