// SPDX-License-Identifier: MIT
// Debug channels: the records program code owns, the inline class test and the message
// client's operations. Messages go to the layer's four debug services exported by ntdll.dll,
// or to the local fallbacks where the layer lacks one.
#pragma once

#include "../platform/win32/win32_types.h"

// One channel: a flags byte (bit n enables class n; bit 7: not yet settled) and its name.
struct dbg_channel {
  unsigned char flags;
  char name[15];
};

#define DBG_FLAGS_UNRESOLVED 0xff

enum dbg_class : unsigned {
  dbg_class_fixme = 0,
  dbg_class_err = 1,
  dbg_class_warn = 2,
  dbg_class_trace = 3,
};

extern const char* const dbg_class_names[4];

// One byte load and one bit test, no call. That holds for a channel TOVODEBUG leaves to the
// default flags: the first lookup stores them in its flags byte. A channel that TOVODEBUG
// names keeps the byte 0xff (unresolved, every class "on"), so each of its messages makes the
// call and dbg_header asks for its flags again; its fast path is the call, not the bit test.
static inline bool dbg_enabled(unsigned cls, const dbg_channel* channel) {
  return (channel->flags >> cls) & 1;
}

// Emits one message: header through dbg_header, text (cut to 1023 bytes) through dbg_output.
// A format whose first byte is 1 gets a header without class, channel and function names.
// Returns -1 when the header service dropped the message, else dbg_output's result.
int dbg_message(unsigned cls, dbg_channel* channel, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Renders a wide string as L"..." with escapes, at most 299 characters; "(null)", "#xxxx" for a
// small integer, "(invalid)" for unreadable memory. The result belongs to dbg_strdup.
const char* dbg_wstr(const WCHAR* str);

// Formats into 200 bytes and returns dbg_strdup's copy.
const char* dbg_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The four entry points, each bound at first use to the layer's service or to the fallback.
const char* dbg_strdup(const char* text);
int dbg_output(const char* text);
unsigned char dbg_get_channel_flags(dbg_channel* channel);
int dbg_header(unsigned cls, dbg_channel* channel, const char* function);

// A message on `channel`, emitted and its arguments evaluated only when the class is enabled.
#define DBG_MESSAGE(cls, channel, ...)                                                         \
  do {                                                                                         \
    if (dbg_enabled((cls), &(channel))) dbg_message((cls), &(channel), __func__, __VA_ARGS__); \
  } while (0)
#define DBG_ERR(channel, ...) DBG_MESSAGE(dbg_class_err, channel, __VA_ARGS__)
#define DBG_TRACE(channel, ...) DBG_MESSAGE(dbg_class_trace, channel, __VA_ARGS__)
