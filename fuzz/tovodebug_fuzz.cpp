// SPDX-License-Identifier: MIT
// Fuzz target: the TOVODEBUG parser. Each input is a fresh parse: the harness resets the
// fallback's process-wide state (declared in debug/fallback.h) and sets the variable. The
// resulting table must be sorted without duplicates, hold names of 1 to 14 characters, and
// agree with a model of the items' rules; lookups must find every entry.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../tests/support/tovodebug_model.h"
#include "fuzz_input.h"

#include "../tests/support/host_includes.h"

#include "../tests/support/fallback_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The variable cannot hold a zero byte; a zero stands for an item separator instead.
  std::string value((const char*)data, size);
  for (char& c : value)
    if (c == 0) c = ',';
  setenv("TOVODEBUG", value.c_str(), 1);
  reset_fallback_state();

  dbg_channel probe = {DBG_FLAGS_UNRESOLVED, "start"};
  unsigned char flags = fallback_get_channel_flags(&probe);
  tovodebug_model expected = parse_tovodebug_model(value);

  check(dbg_option_count >= 0 && dbg_option_count <= dbg_option_capacity, "count within capacity");
  check(dbg_option_count == (int)expected.entries.size(), "one entry per distinct name");
  check(dbg_default_flags == expected.defaults, "default flags as the items say");
  auto next = expected.entries.begin();
  for (int i = 0; i < dbg_option_count; i++, ++next) {
    const dbg_channel& entry = dbg_options[i];
    size_t length = strnlen(entry.name, sizeof(entry.name));
    check(length >= 1 && length <= 14, "names of 1 to 14 characters, NUL-terminated");
    if (i > 0) check(strcmp(dbg_options[i - 1].name, entry.name) < 0, "sorted, no duplicates");
    check(next->first == entry.name && next->second == entry.flags, "entry as the items say");
  }
  // Every entry is found by the lookup; an unnamed channel gets the defaults and is settled.
  for (const auto& [name, entry_flags] : expected.entries) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, {}};
    memcpy(channel.name, name.data(), name.size());
    check(fallback_get_channel_flags(&channel) == entry_flags, "lookup finds the entry");
    check(channel.flags == DBG_FLAGS_UNRESOLVED, "a named channel keeps its byte");
  }
  auto start_entry = expected.entries.find("start");
  if (start_entry != expected.entries.end()) {
    check(flags == start_entry->second, "named channel: its entry's flags");
  } else {
    check(flags == expected.defaults, "unnamed channel: the default flags");
    check(probe.flags == expected.defaults, "unnamed channel: settled to the defaults");
  }
  return 0;
}
