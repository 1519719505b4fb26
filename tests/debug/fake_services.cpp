// SPDX-License-Identifier: MIT
// A stand-in for a layer that exports only two of the four debug services (header and
// output). Loaded with dlopen(RTLD_GLOBAL) by the binding tests; records what it was given.
#include <string.h>

struct dbg_channel;

extern "C" {

int fake_header_calls;
unsigned fake_header_class;
const dbg_channel* fake_header_channel;
const char* fake_header_function;
int fake_output_calls;
char fake_output_text[2048];

// Drops class warn (2), writes nothing itself.
__attribute__((visibility("default"))) int __tovo_dbg_header(unsigned cls, dbg_channel* channel,
                                                             const char* function) {
  fake_header_calls++;
  fake_header_class = cls;
  fake_header_channel = channel;
  fake_header_function = function;
  return cls == 2 ? -1 : 0;
}

__attribute__((visibility("default"))) int __tovo_dbg_output(const char* text) {
  fake_output_calls++;
  strncpy(fake_output_text, text, sizeof(fake_output_text) - 1);
  return 4242;
}
}
