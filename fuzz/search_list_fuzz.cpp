// SPDX-License-Identifier: MIT
// Fuzz target: the cutting of a search list (".;" and PATH) into elements. The elements and
// the semicolons consumed between them give back the list exactly; an element ends at the
// first semicolon outside double quotes and at no other; every call makes progress.
#include "fuzz_input.h"

#include "../tests/support/host_includes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string list = wide_text_from_bytes(data, size);
  WCHAR* text = new WCHAR[list.size() + 1];  // exactly the list: reads past it are caught
  memcpy(text, list.data(), list.size() * sizeof(WCHAR));
  text[list.size()] = 0;

  std::u16string rebuilt;
  const WCHAR* position = text;
  while (*position) {
    SIZE_T length = 0;
    const WCHAR* next = next_search_element(position, &length);
    check(next > position, "each element moves the position on");
    check(next <= text + list.size(), "the position stays inside the list");
    bool quoted = false;
    for (SIZE_T i = 0; i < length; i++) {
      if (position[i] == u'"') quoted = !quoted;
      check(quoted || position[i] != u';', "no semicolon outside quotes inside an element");
    }
    const WCHAR* after = position + length;
    if (*after) {
      check(*after == u';' && !quoted, "an element ends at a semicolon outside quotes");
      check(next == after + 1, "the semicolon is consumed, and nothing more");
    } else {
      check(next == after, "the last element runs to the end");
    }
    rebuilt.append(position, length);
    if (*after) rebuilt.push_back(u';');
    position = next;
  }
  check(rebuilt == list, "elements and separators give back the list");
  delete[] text;
  return 0;
}
