// SPDX-License-Identifier: MIT
// Fuzz target: the start-up's widening of a vector of UTF-8 strings over any layout of them.
// The input gives a text (its strings end at zero bytes) and a vector of positions in it, so the
// strings may lie in a row as the kernel lays them out, overlap (one a suffix of another, one
// twice), leave gaps, come out of order, or end flush against an inaccessible page; every
// string of the result must be the one standin_utf16_from_utf8 gives on its own (the plain
// form), and nothing may be read past the page.
#include <sys/mman.h>

#include "fuzz_input.h"

namespace {

const size_t page = 4096;

// Two pages of address space once: the text is copied to end where the second, inaccessible,
// begins.
char* guarded_page() {
  static char* base = [] {
    auto pages =
        (char*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages != MAP_FAILED) mprotect(pages + page, page, PROT_NONE);
    return pages == MAP_FAILED ? nullptr : pages;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte: how many strings and how they are laid out; the rest: the text.
  if (size < 1 || size > page - 1) return 0;
  unsigned layout = data[0];
  size_t text_bytes = size - 1;
  char* text = guarded_page() + page - (text_bytes + 1);
  memcpy(text, data + 1, text_bytes);
  text[text_bytes] = 0;  // the last string ends at the page's end

  // The strings in a row: each zero byte starts the next.
  std::vector<char*> starts = {text};
  for (size_t i = 0; i < text_bytes; i++)
    if (!text[i]) starts.push_back(text + i + 1);

  std::vector<char*> vector;
  switch (layout % 6) {
    case 0:  // in a row, as the kernel lays them out
      vector = starts;
      break;
    case 1:  // in a row, but the last one is a suffix of another
      vector = starts;
      vector.push_back(text + (layout / 6) % (text_bytes + 1));
      break;
    case 2:  // every other one: gaps
      for (size_t i = 0; i < starts.size(); i += 2) vector.push_back(starts[i]);
      break;
    case 3:  // reversed
      vector.assign(starts.rbegin(), starts.rend());
      break;
    case 4:  // positions anywhere in the text, chosen by its bytes
      for (size_t i = 0; i < text_bytes && vector.size() < 64; i += 3)
        vector.push_back(text + (unsigned char)text[i] % (text_bytes + 1));
      break;
    default:  // one string twice, then the rest in a row
      vector.push_back(starts[0]);
      vector.insert(vector.end(), starts.begin(), starts.end());
      break;
  }
  vector.push_back(nullptr);
  size_t count = vector.size() - 1;

  WCHAR** wide_vector = standin_utf16_vector_from_utf8(vector.data(), count);
  check(wide_vector != nullptr, "the widening allocates");
  for (size_t i = 0; i < count; i++) {
    size_t units = 0;
    WCHAR* plain = standin_utf16_from_utf8(vector[i], strlen(vector[i]), &units);
    check(plain && std::u16string(wide_vector[i]) == std::u16string(plain, units),
          "each string is its plain widening");
    free(plain);
  }
  check(wide_vector[count] == nullptr, "the vector ends in a null entry");
  // In place, over a copy of the vector: each string the same, the copy given back whole when
  // its slots do not hold the result.
  std::vector<char*> slots(vector);
  WCHAR** in_place = standin_utf16_vector_in_place(slots.data(), count);
  check(in_place != nullptr, "the widening in place allocates");
  for (size_t i = 0; i < count; i++)
    check(std::u16string(in_place[i]) == std::u16string(wide_vector[i]),
          "each string in place is the same");
  check(in_place[count] == nullptr, "the vector in place ends in a null entry");
  if (in_place == (WCHAR**)slots.data()) {
    free(in_place[0]);
  } else {
    check(slots == vector, "slots not taken hold their narrow pointers again");
    free(in_place);
  }
  free(wide_vector);
  return 0;
}
