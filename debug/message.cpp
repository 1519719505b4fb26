// The message client: dbg_message and dbg_format, over the bound header/output/strdup services.
#include "debug_channel.h"

#include "../platform/win32/windows.h"

const char* const dbg_class_names[4] = {"fixme", "err", "warn", "trace"};

int dbg_message(unsigned cls, dbg_channel* channel, const char* function, const char* format,
                ...) {
  // A leading byte 1 asks for a bare header (no class, channel or function).
  if (format[0] == '\1') {
    function = nullptr;
    format++;
  }
  if (dbg_header(cls, channel, function) == -1) return -1;

  char buffer[1024];
  buffer[0] = 0;  // a failed conversion writes nothing rather than stack garbage
  va_list args;
  va_start(args, format);
  crt_vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  buffer[sizeof(buffer) - 1] = 0;
  return dbg_output(buffer);
}

const char* dbg_format(const char* format, ...) {
  char buffer[200];
  buffer[0] = 0;
  va_list args;
  va_start(args, format);
  crt_vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  buffer[sizeof(buffer) - 1] = 0;
  return dbg_strdup(buffer);
}
