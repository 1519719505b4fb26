// Fuzz target: the TOVODEBUG parser. Each input is a fresh parse: the harness resets the
// fallback's process-wide state (declared in debug/fallback.h) and sets the variable. The
// resulting table must be sorted without duplicates, hold names of 1 to 14 characters, and
// agree with a model of the items' rules; lookups must find every entry.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "fuzz_input.h"

#include "../platform/posix/host_includes.h"

// The rules, written plainly over the standard library.
struct model {
  unsigned char defaults = 0x03;
  std::map<std::string, unsigned char> entries;
};

static model parse_model(const std::string& value) {
  static const char* const classes[] = {"fixme", "err", "warn", "trace"};
  model m;
  size_t start = 0;
  for (;;) {
    size_t end = value.find(',', start);
    std::string item = value.substr(start, end == std::string::npos ? end : end - start);
    size_t sign = item.find_first_of("+-");
    unsigned char set = 0xff, clear = 0;
    std::string name = item;
    bool ignored = false;
    if (sign != std::string::npos) {
      unsigned char bits = 0xff;
      if (sign > 0) {
        int cls = -1;
        for (int c = 0; c < 4; c++)
          if (item.substr(0, sign) == classes[c]) cls = c;
        if (cls < 0) ignored = true;
        bits = (unsigned char)(1u << (cls < 0 ? 0 : cls));
      }
      set = item[sign] == '+' ? bits : 0;
      clear = item[sign] == '+' ? 0 : bits;
      name = item.substr(sign + 1);
    }
    if (!ignored && !name.empty()) {
      if (name == "all") {
        m.defaults = (unsigned char)((m.defaults & ~clear) | set);
      } else if (name.size() <= 14) {
        auto found = m.entries.find(name);
        unsigned char from = found == m.entries.end() ? m.defaults : found->second;
        m.entries[name] = (unsigned char)((from & ~clear) | set);
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return m;
}

static void reset_fallback_state() {
  if (dbg_options) HeapFree(GetProcessHeap(), 0, dbg_options);
  dbg_options = nullptr;
  dbg_option_count = -1;
  dbg_option_capacity = 0;
  dbg_default_flags = 0x03;
}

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
  model expected = parse_model(value);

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
