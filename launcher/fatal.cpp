// SPDX-License-Identifier: MIT
// The fatal operations: the only way out on failure. Each writes its text to standard output
// and ends the process with exit code 1.
#include "launch_settings.h"

// Room for the longest string of the table, the usage; a longer one would be cut.
#define STRING_BUFFER_CHARS 2048

// Loads string `id` of the program's table into `text`; false, with the text empty and the
// load's error as the last error, when that yields no characters.
static bool load_string(UINT id, WCHAR (&text)[STRING_BUFFER_CHARS]) {
  if (LoadStringW(GetModuleHandleW(nullptr), id, text, STRING_BUFFER_CHARS) > 0) return true;
  text[0] = 0;
  return false;
}

void fatal_string(UINT id) {
  WCHAR text[STRING_BUFFER_CHARS];
  if (!load_string(id, text))
    DBG_ERR(start_channel, "LoadString failed, error %ld\n", (long)GetLastError());
  output(text);
  ExitProcess(1);
}

void fatal_string_error(UINT id, DWORD error, const WCHAR* name) {
  WCHAR text[STRING_BUFFER_CHARS];
  if (!load_string(id, text))
    DBG_ERR(start_channel, "LoadString failed, error %ld\n", (long)GetLastError());
  fatal_error(text, error, name);
}

// The text, ": ", and the system's message for `error` with its first insert filled by
// `name`. Without a system message the output stops after ": ".
void fatal_error(const WCHAR* text, DWORD error, const WCHAR* name) {
  output(text);
  output(u": ");
  WCHAR* message = nullptr;
  ULONG_PTR inserts[1] = {(ULONG_PTR)name};
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                         FORMAT_MESSAGE_ARGUMENT_ARRAY,
                     nullptr, error, 0, (LPWSTR)&message, 0, inserts) &&
      message) {
    output(message);
    LocalFree(message);
    output(u"\n");
  } else {
    DBG_ERR(start_channel, "FormatMessage failed\n");
  }
  ExitProcess(1);
}
