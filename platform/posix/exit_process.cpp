// SPDX-License-Identifier: MIT
// Stand-in for: ExitProcess. Ends the process at once with the given code, after flushing
// stdio.
#include <stdio.h>
#include <unistd.h>

#include "standin.h"

extern "C" void WINAPI ExitProcess(UINT exit_code) {
  fflush(nullptr);
  _exit(static_cast<int>(exit_code));
}
