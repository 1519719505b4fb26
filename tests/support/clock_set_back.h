// SPDX-License-Identifier: MIT
// The coarse system clock, wrapped by the linker (--wrap=clock_gettime), runs clock_ahead
// seconds ahead of the true one (the monotonic clocks do not); setting clock_ahead back to 0
// sets the system clock back, as an administrator or a time daemon can. Only the coarse clock,
// which the stand-in judges its kept listings by, is moved: the fine one, which test and fuzz
// harnesses time themselves by, stays true.
#pragma once

#include <time.h>

extern time_t clock_ahead;
