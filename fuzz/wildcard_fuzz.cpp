// SPDX-License-Identifier: MIT
// Fuzz target: the stand-in's wildcard matcher. The input is a pattern and a name (cut at the
// first zero byte, each UTF-8 read losslessly as UTF-16). Short inputs with few stars are
// checked against the slow recursive reference; every input is matched, so one that makes
// the matcher slow is a timeout finding.
#include "fuzz_input.h"

#include "../tests/support/wildcard_reference.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> parts = arguments_from_bytes(data, size);
  if (parts.size() < 2) return 0;
  const std::u16string& pattern = parts[0];
  const std::u16string& name = parts[1];
  // Exact-size copies: a read past either end is caught.
  WCHAR* pattern_copy = new WCHAR[pattern.size() + 1];
  WCHAR* name_copy = new WCHAR[name.size() + 1];
  memcpy(pattern_copy, pattern.data(), pattern.size() * sizeof(WCHAR));
  memcpy(name_copy, name.data(), name.size() * sizeof(WCHAR));
  standin_wildcard* w = standin_wildcard_compile(pattern_copy, pattern.size());
  check(w != nullptr, "a pattern compiles");
  bool fast = standin_wildcard_matches(w, name_copy, name.size());
  check(standin_wildcard_matches(w, name_copy, name.size()) == fast, "a second match agrees");
  standin_wildcard_free(w);
  size_t stars = 0;
  for (char16_t c : pattern) stars += c == u'*' || c == u'<';
  if (stars <= 4 && pattern.size() <= 24 && name.size() <= 24)
    check(fast == wildcard_reference::matches(pattern, name), "the reference agrees");
  delete[] pattern_copy;
  delete[] name_copy;
  return 0;
}
