// SPDX-License-Identifier: MIT
// The endings of the launcher for the tests that compile its steps over fakes: ExitProcess and
// fatal_string_error (fake_endings.cpp) throw these instead of ending the process, so that a
// test sees how a step ended and goes on.
#pragma once

#include <string>

#include "../support/host_includes.h"

struct process_ended {
  unsigned exit_code;
};

struct fatal_ended {
  UINT id;
  DWORD error;
  std::u16string name;
};
