// SPDX-License-Identifier: MIT
// A wmain that prints what the entry gave it: each argument as hex UTF-16 units on a line,
// then the value of PROBE as GetEnvironmentVariableW reads it.
#include <stdio.h>

#include "../../platform/win32/win32_api.h"

static void print_units(const WCHAR* text) {
  for (const WCHAR* p = text; *p; p++) printf("%s%04x", p == text ? "" : " ", (unsigned)*p);
  printf("\n");
}

extern "C" int wmain(int argc, WCHAR** argv) {
  for (int i = 1; i < argc; i++) print_units(argv[i]);
  WCHAR value[64];
  DWORD length = GetEnvironmentVariableW(u"PROBE", value, 64);
  if (length > 0 && length < 64) {
    printf("PROBE ");
    print_units(value);
  }
  return argc == 0 ? 99 : 42;
}
