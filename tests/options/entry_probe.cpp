// SPDX-License-Identifier: MIT
// A wmain that prints what the entry gave it: each argument as hex UTF-16 units on a line,
// then the value of PROBE from the wide environment.
#include <stdio.h>
#include <string.h>

typedef char16_t WCHAR;

static void print_units(const WCHAR* text) {
  for (const WCHAR* p = text; *p; p++) printf("%s%04x", p == text ? "" : " ", (unsigned)*p);
  printf("\n");
}

extern "C" int wmain(int argc, WCHAR** argv, WCHAR** envp) {
  for (int i = 1; i < argc; i++) print_units(argv[i]);
  static const WCHAR name[] = u"PROBE=";
  for (WCHAR** e = envp; *e; e++)
    if (memcmp(*e, name, sizeof name - sizeof(WCHAR)) == 0) {
      printf("PROBE ");
      print_units(*e + 6);
    }
  return argc == 0 ? 99 : 42;
}
