// SPDX-License-Identifier: MIT
// Stand-in for: GetModuleHandleW, GetProcAddress. "ntdll.dll" stands for the process's
// global symbol scope, so whatever the process carries (the program, a preloaded library)
// exports through it; the program itself exports nothing.
#include <dlfcn.h>

#include "standin.h"

static char main_module_marker;
static char ntdll_marker;

const HMODULE standin_main_module = (HMODULE)&main_module_marker;
static const HMODULE ntdll_module = (HMODULE)&ntdll_marker;

static bool equal_case_blind(const WCHAR* name, const char* ascii) {
  for (;; name++, ascii++) {
    if (standin_upper_case(*name) != standin_upper_case((WCHAR)(unsigned char)*ascii)) return false;
    if (!*name) return true;
  }
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
  if (!module_name) return standin_main_module;
  if (equal_case_blind(module_name, "ntdll.dll")) return ntdll_module;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (module != ntdll_module && module != standin_main_module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Ordinals (values below 0x10000) name nothing here.
  void* address = nullptr;
  if (module == ntdll_module && (ULONG_PTR)proc_name >= 0x10000)
    address = dlsym(RTLD_DEFAULT, proc_name);
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return (FARPROC)address;
}
