// SPDX-License-Identifier: MIT
// The TOVODEBUG rules written plainly over the standard library: the reference the fuzz
// oracle checks the fallback's table against, and the peer the benchmark measures it beside.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct tovodebug_model {
  unsigned char defaults = 0x03;  // fixme and err, until an "all" item changes them
  std::map<std::string, unsigned char, std::less<>> entries;
};

// Items are separated by commas: `[class]+name`, `[class]-name` or `name`. An unknown class
// drops the item; `all` changes the defaults; names longer than 14 characters are dropped; a
// name's first item starts from the defaults as they stand then.
inline tovodebug_model parse_tovodebug_model(std::string_view text) {
  static const char* const classes[] = {"fixme", "err", "warn", "trace"};
  tovodebug_model m;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(',', start);
    std::string_view item = text.substr(start, end == std::string_view::npos ? end : end - start);
    size_t sign = item.find_first_of("+-");
    unsigned char set = 0xff, clear = 0;
    std::string_view name = item;
    bool ignored = false;
    if (sign != std::string_view::npos) {
      unsigned char bits = 0xff;
      if (sign > 0) {
        int cls = -1;
        for (int c = 0; c < 4; c++)
          if (item.substr(0, sign) == classes[c]) cls = c;
        ignored = cls < 0;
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
        if (found == m.entries.end())
          m.entries.emplace(std::string(name), (unsigned char)((m.defaults & ~clear) | set));
        else
          found->second = (unsigned char)((found->second & ~clear) | set);
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return m;
}
