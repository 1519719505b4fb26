// SPDX-License-Identifier: MIT
// GetModuleHandleW and GetProcAddress: "ntdll.dll" is the process's global symbol scope.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "../../platform/win32/win32_api.h"

// Checks that module names match without regard to case, that the program's own handle differs
// from ntdll's, and that a symbol looked up through ntdll has the address dlsym finds globally.
// Unknown modules and symbols give null, each with its own error code.
TEST(Modules, NtdllIsTheGlobalScope) {
  EXPECT_NE(GetModuleHandleW(u"NTDLL.Dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"ntdll.dll"), GetModuleHandleW(u"NTDLL.DLL"));
  EXPECT_NE(GetModuleHandleW(nullptr), GetModuleHandleW(u"ntdll.dll"));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(u"kernel32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
  HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
  EXPECT_EQ((void*)GetProcAddress(ntdll, "getpid"), dlsym(RTLD_DEFAULT, "getpid"));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(ntdll, "__tovo_dbg_header"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
}
