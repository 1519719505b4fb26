// SPDX-License-Identifier: MIT
// The local fallbacks of the four debug services and their process-wide state. Only the
// binding (binding.cpp) calls the fallbacks; the state is declared here for the fallbacks'
// own files and for tests that inspect it.
#pragma once

#include "debug_channel.h"

const char* fallback_strdup(const char* text);
int fallback_output(const char* text);
unsigned char fallback_get_channel_flags(dbg_channel* channel);
int fallback_header(unsigned cls, dbg_channel* channel, const char* function);

// fallback_strdup: the last 32 copies, each owned by its slot; the counter picks the slot.
extern char* strdup_ring[32];
extern unsigned strdup_ring_counter;

// fallback_output: the thread whose last output did not end in a newline (0: none).
extern DWORD partial_line_tid;

// The TOVODEBUG option table, sorted by name in strcmp order. dbg_option_count is -1 until
// the variable has been read.
extern unsigned char dbg_default_flags;
extern int dbg_option_count;
extern dbg_channel* dbg_options;
extern int dbg_option_capacity;

// Control channels of the fallback header: trace enables the time stamp / process id piece.
extern dbg_channel timestamp;
extern dbg_channel pid;
