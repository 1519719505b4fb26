// SPDX-License-Identifier: MIT
// A slow, plainly recursive matcher for Windows wildcards, the reference the stand-in's
// linear matcher is checked against (in tests and in the fuzz target): exponential in the
// number of stars, so only for short inputs.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "../../platform/posix/standin.h"

namespace wildcard_reference {

// '?' matches one unit, or nothing at a dot or at the end; a dot before '?' or '*' (or
// ending the pattern) matches a dot or the end; '*' matches any units, but a '*' followed by
// a dot never takes the name's last dot; '<', '>' and '"' are those three DOS wildcards as the
// file systems take them; other units match themselves, case-blind.
enum kind { literal, star, dos_star, dos_qm, dos_dot };

struct token {
  kind what;
  char16_t unit;  // upcased, for literals
};

inline std::vector<token> tokens_of(const std::u16string& pattern) {
  std::vector<token> out;
  for (size_t i = 0; i < pattern.size(); i++) {
    char16_t c = pattern[i];
    bool last = i + 1 == pattern.size();
    char16_t next = last ? 0 : pattern[i + 1];
    if (c == u'?')
      out.push_back({dos_qm, 0});
    else if (c == u'*')
      out.push_back({!last && next == u'.' ? dos_star : star, 0});
    else if (c == u'.' && (last || next == u'?' || next == u'*'))
      out.push_back({dos_dot, 0});
    else if (c == u'<')
      out.push_back({dos_star, 0});
    else if (c == u'>')
      out.push_back({dos_qm, 0});
    else if (c == u'"')
      out.push_back({dos_dot, 0});
    else
      out.push_back({literal, standin_upper_case(c)});
  }
  return out;
}

inline bool match_from(const std::vector<token>& p, size_t i, const std::u16string& name,
                       size_t n) {
  if (i == p.size()) return n == name.size();
  switch (p[i].what) {
    case star:
      for (size_t k = n; k <= name.size(); k++)
        if (match_from(p, i + 1, name, k)) return true;
      return false;
    case dos_star: {
      size_t last_dot = name.find_last_of(u'.');
      size_t limit = last_dot != std::u16string::npos && last_dot >= n ? last_dot : name.size();
      for (size_t k = n; k <= limit; k++)
        if (match_from(p, i + 1, name, k)) return true;
      return false;
    }
    case dos_qm:
      if (n == name.size() || name[n] == u'.') return match_from(p, i + 1, name, n);
      return match_from(p, i + 1, name, n + 1);
    case dos_dot:
      if (n == name.size()) return match_from(p, i + 1, name, n);
      return name[n] == u'.' && match_from(p, i + 1, name, n + 1);
    case literal:
      return n < name.size() && standin_upper_case(name[n]) == p[i].unit &&
             match_from(p, i + 1, name, n + 1);
  }
  return false;
}

inline bool matches(const std::u16string& pattern, const std::u16string& name) {
  return match_from(tokens_of(pattern), 0, name, 0);
}

}  // namespace wildcard_reference
