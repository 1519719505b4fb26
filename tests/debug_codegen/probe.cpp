// SPDX-License-Identifier: MIT
// Functions whose machine code the codegen check reads: a trace message with a rendered wide
// argument, as the launcher writes them, and a counter-example that renders first.
#include "../../debug/debug_channel.h"

extern dbg_channel probe_channel;

// The form every message takes: the flags byte is tested before anything else runs.
extern "C" void probe_guarded_message(const WCHAR* name) {
  DBG_TRACE(probe_channel, "Searching for '%s'\n", dbg_wstr(name));
}

// Renders before the test: the check must reject this one, or it proves nothing.
extern "C" void probe_eager_message(const WCHAR* name) {
  const char* rendered = dbg_wstr(name);
  if (dbg_enabled(dbg_class_trace, &probe_channel))
    dbg_message(dbg_class_trace, &probe_channel, __func__, "Searching for '%s'\n", rendered);
}
