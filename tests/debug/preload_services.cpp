// SPDX-License-Identifier: MIT
// A layer that exports some of the four debug services, for start run with LD_PRELOAD. Each
// service leaves a mark on standard error (or in the text) so that a test sees which of them
// carried a message; a service not compiled in is left to start's fallback.
//
// PRELOAD_HEADER  __tovo_dbg_header writes "[header <class> <channel> <function>]" and keeps
//                 every class, whatever the control variable says
// PRELOAD_OUTPUT  __tovo_dbg_output writes "[output]<text>[/output]"
// PRELOAD_STRDUP  __tovo_dbg_strdup returns "dup:" and the text
// PRELOAD_FLAGS   __tovo_dbg_get_channel_flags: start 0x0f, pid trace only, any other 0
// PRELOAD_MARKED_STRDUP  __tovo_dbg_strdup writes "[strdup]" and returns the text unchanged:
//                 a test sees each string rendered, even for a message that is dropped
#include <stdio.h>
#include <string.h>
#include <unistd.h>

struct dbg_channel {
  unsigned char flags;
  char name[15];
};

#define EXPORTED extern "C" __attribute__((visibility("default")))

static int write_all(const char* text, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(2, text + done, length - done);
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return (int)length;
}

#ifdef PRELOAD_HEADER
EXPORTED int __tovo_dbg_header(unsigned cls, dbg_channel* channel, const char* function) {
  char header[256];
  int length = snprintf(header, sizeof(header), "[header %u %s %s]", cls, channel->name,
                        function ? function : "(null)");
  return write_all(header, (size_t)length);
}
#endif

#ifdef PRELOAD_OUTPUT
EXPORTED int __tovo_dbg_output(const char* text) {
  write_all("[output]", 8);
  write_all(text, strlen(text));
  write_all("[/output]", 9);
  return (int)strlen(text);
}
#endif

#ifdef PRELOAD_STRDUP
// The copies stay reachable, as the fallback's ring keeps its own.
static char copies[64][400];
static unsigned next_copy;

EXPORTED const char* __tovo_dbg_strdup(const char* text) {
  char* copy = copies[next_copy++ % 64];
  snprintf(copy, sizeof(copies[0]), "dup:%s", text);
  return copy;
}
#endif

#ifdef PRELOAD_MARKED_STRDUP
EXPORTED const char* __tovo_dbg_strdup(const char* text) {
  write_all("[strdup]", 8);
  return strdup(text);
}
#endif

#ifdef PRELOAD_FLAGS
EXPORTED unsigned char __tovo_dbg_get_channel_flags(dbg_channel* channel) {
  if (strcmp(channel->name, "start") == 0) return 0x0f;
  if (strcmp(channel->name, "pid") == 0) return 0x08;
  return 0;
}
#endif
