// SPDX-License-Identifier: MIT
// ExitProcess and fatal_string_error for the tests that compile the launcher's steps over
// fakes: each throws its ending (fake_endings.h).
#include "fake_endings.h"

extern "C" void WINAPI ExitProcess(UINT code) {
  throw process_ended{code};
}

void fatal_string_error(UINT id, DWORD error, const WCHAR* name) {
  throw fatal_ended{id, error, name};
}
