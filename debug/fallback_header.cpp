// SPDX-License-Identifier: MIT
// fallback_header: decides whether a message is wanted and writes its header to standard
// error: [time stamp:][process id:]thread id:[class:channel:function ].
#include "fallback.h"

#include "../platform/win32/windows.h"

dbg_channel timestamp = {DBG_FLAGS_UNRESOLVED, "timestamp"};
dbg_channel pid = {DBG_FLAGS_UNRESOLVED, "pid"};

static const unsigned trace_bit = 1u << dbg_class_trace;

// A control channel is on when its own byte and its effective flags both have trace.
static bool control_enabled(dbg_channel* channel) {
  return (channel->flags & trace_bit) && (dbg_get_channel_flags(channel) & trace_bit);
}

// ntdll's _vsnprintf: -1 and no terminator when the text does not fit in `room`.
static int format_piece(char* out, SIZE_T room, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = _vsnprintf(out, room, format, args);
  va_end(args);
  return written;
}

int fallback_header(unsigned cls, dbg_channel* channel, const char* function) {
  if (!((dbg_get_channel_flags(channel) >> cls) & 1)) return -1;
  // This thread's last line is unfinished: the message continues it.
  if (__atomic_load_n(&partial_line_tid, __ATOMIC_RELAXED) == GetCurrentThreadId()) return 0;

  char header[200];
  int length = 0;
  // The first three pieces together take at most 30 characters, far below the buffer.
  if (control_enabled(&timestamp)) {
    DWORD ticks = GetTickCount();
    length += format_piece(header + length, 0x7fffffff, "%3u.%03u:", ticks / 1000, ticks % 1000);
  }
  if (control_enabled(&pid))
    length += format_piece(header + length, 0x7fffffff, "%04x:", GetCurrentProcessId());
  length += format_piece(header + length, 0x7fffffff, "%04x:", GetCurrentThreadId());

  if (function && cls <= dbg_class_trace) {
    // Room for the names, one byte kept for the NUL; a cut or exact fit leaves none.
    int room = (int)sizeof(header) - 1 - length;
    int written = format_piece(header + length, room, "%s:%s:%s ", dbg_class_names[cls],
                               channel->name, function);
    length = (written < 0 || written > room) ? (int)sizeof(header) - 1 : length + written;
    header[length] = 0;
  }
  return (int)fwrite(header, 1, length, __acrt_iob_func(2));
}
