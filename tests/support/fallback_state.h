// SPDX-License-Identifier: MIT
// Puts the fallback's TOVODEBUG state back to its values at process start, so that the next
// lookup reads and parses the variable again (the fallback itself reads it once a process).
#pragma once

#include "host_includes.h"

inline void reset_fallback_state() {
  if (dbg_options) HeapFree(GetProcessHeap(), 0, dbg_options);
  dbg_options = nullptr;
  dbg_option_count = -1;
  dbg_option_capacity = 0;
  dbg_default_flags = 0x03;
}
