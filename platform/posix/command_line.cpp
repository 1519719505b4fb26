// The C run time's splitting of a Windows command line into an argument vector, which
// CreateProcessW and ShellExecuteExW apply to hand a child its argv.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "standin.h"

static bool is_blank(WCHAR c) {
  return c == u' ' || c == u'\t';
}

// The program name: up to the first blank outside double quotes, the quotes dropped, no
// backslash escapes (a path may end in a backslash).
static const WCHAR* split_program_name(const WCHAR* p, std::u16string* out) {
  bool in_quotes = false;
  for (; *p; p++) {
    if (*p == u'"') {
      in_quotes = !in_quotes;
      continue;
    }
    if (!in_quotes && is_blank(*p)) return p + 1;
    out->push_back(*p);
  }
  return p;
}

// One argument by the run time's rules: 2n backslashes and a quote give n backslashes and
// toggle quoting; 2n+1 give n and a literal quote; other backslashes are literal; a doubled
// quote inside quotes is a literal quote.
static const WCHAR* split_argument(const WCHAR* p, std::u16string* out) {
  bool in_quotes = false;
  for (;;) {
    bool copy = true;
    size_t backslashes = 0;
    while (*p == u'\\') p++, backslashes++;
    if (*p == u'"') {
      if (backslashes % 2 == 0) {
        if (in_quotes && p[1] == u'"') {
          p++;
        } else {
          copy = false;
          in_quotes = !in_quotes;
        }
      }
      backslashes /= 2;
    }
    out->append(backslashes, u'\\');
    if (*p == 0 || (!in_quotes && is_blank(*p))) return p;
    if (copy) out->push_back(*p);
    p++;
  }
}

WCHAR** standin_split_command_line(const WCHAR* command_line, bool program_name, size_t* count) {
  std::vector<std::u16string> args;
  const WCHAR* p = command_line;
  if (program_name) {
    args.emplace_back();
    p = split_program_name(p, &args.back());
  }
  for (;;) {
    while (is_blank(*p)) p++;
    if (!*p) break;
    args.emplace_back();
    p = split_argument(p, &args.back());
  }

  // One block: the pointers with their null entry, then the strings.
  size_t bytes = (args.size() + 1) * sizeof(WCHAR*);
  for (const auto& arg : args) bytes += (arg.size() + 1) * sizeof(WCHAR);
  auto vector = (WCHAR**)malloc(bytes);
  if (!vector) return nullptr;
  auto text = (WCHAR*)(vector + args.size() + 1);
  for (size_t i = 0; i < args.size(); i++) {
    vector[i] = text;
    memcpy(text, args[i].data(), args[i].size() * sizeof(WCHAR));
    text += args[i].size();
    *text++ = 0;
  }
  vector[args.size()] = nullptr;
  if (count) *count = args.size();
  return vector;
}
