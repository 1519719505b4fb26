// The message client: dbg_message and dbg_format, over the bound header/output/strdup services.
#include "debug_channel.h"

#include "../platform/win32/windows.h"

const char* const dbg_class_names[4] = {"fixme", "err", "warn", "trace"};

// vsnprintf semantics: a longer text is cut, the last byte is always a terminator, and a
// failed conversion leaves the empty text rather than stack garbage.
static void format_text(char* buffer, SIZE_T size, const char* format, va_list args) {
  buffer[0] = 0;
  crt_vsnprintf(buffer, size, format, args);
  buffer[size - 1] = 0;
}

// The message whose header dbg_wanted had written: its channel and thread.
static dbg_channel* header_written_channel;
static DWORD header_written_thread;

bool dbg_wanted(unsigned cls, dbg_channel* channel, const char* function, const char* format) {
  if ((dbg_get_channel_flags(channel) >> cls) & 1) return true;
  // As dbg_message asks the header service: a leading byte 1 asks for a bare header.
  if (dbg_header(cls, channel, format[0] == '\1' ? nullptr : function) == -1) return false;
  header_written_thread = GetCurrentThreadId();
  __atomic_store_n(&header_written_channel, channel, __ATOMIC_RELEASE);
  return true;
}

// True (once) when dbg_wanted has written this message's header.
static bool header_already_written(dbg_channel* channel) {
  if (__atomic_load_n(&header_written_channel, __ATOMIC_ACQUIRE) != channel) return false;
  if (header_written_thread != GetCurrentThreadId()) return false;
  __atomic_store_n(&header_written_channel, nullptr, __ATOMIC_RELAXED);
  return true;
}

int dbg_message(unsigned cls, dbg_channel* channel, const char* function, const char* format, ...) {
  // A leading byte 1 asks for a bare header (no class, channel or function).
  bool header_written = header_already_written(channel);
  if (format[0] == '\1') {
    function = nullptr;
    format++;
  }
  if (!header_written && dbg_header(cls, channel, function) == -1) return -1;

  char buffer[1024];
  va_list args;
  va_start(args, format);
  format_text(buffer, sizeof(buffer), format, args);
  va_end(args);
  return dbg_output(buffer);
}

const char* dbg_format(const char* format, ...) {
  char buffer[200];
  va_list args;
  va_start(args, format);
  format_text(buffer, sizeof(buffer), format, args);
  va_end(args);
  return dbg_strdup(buffer);
}
