// SPDX-License-Identifier: MIT
#include "clock_set_back.h"

// Adds clock_ahead seconds to successful coarse real-time readings; failed calls and other clocks
// pass through unchanged.
time_t clock_ahead;

extern "C" {
int __real_clock_gettime(clockid_t clock, struct timespec* now);

int __wrap_clock_gettime(clockid_t clock, struct timespec* now) {
  int result = __real_clock_gettime(clock, now);
  if (result == 0 && clock == CLOCK_REALTIME_COARSE) now->tv_sec += clock_ahead;
  return result;
}
}
