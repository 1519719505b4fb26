// SPDX-License-Identifier: MIT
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

int dbg_message(unsigned cls, dbg_channel* channel, const char* function, const char* format, ...) {
  // A leading byte 1 asks for a bare header (no class, channel or function).
  if (format[0] == '\1') {
    function = nullptr;
    format++;
  }
  if (dbg_header(cls, channel, function) == -1) return -1;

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
