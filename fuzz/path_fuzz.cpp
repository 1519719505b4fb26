// SPDX-License-Identifier: MIT
// Fuzz target: the stand-in's path resolution. The input is a wide path (little-endian unit
// pairs, any units). GetFullPathNameW must report the size it needs, then fill exactly that
// within the buffer (a heap block of that size, so a write past it is caught) with a file
// part inside it, and refuse a buffer one unit short without writing past it. The Windows
// name's mapping to a Unix path gives an absolute path or an error code; a mapped drive path
// holds no "." or ".." parts and reads back as a name on drive Z:.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  return 0;
}

static void check_full_path(const WCHAR* name) {
  DWORD needed = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (needed == 0) return;  // refused (an empty name)
  WCHAR* buffer = new WCHAR[needed];
  WCHAR* file_part = nullptr;
  DWORD length = GetFullPathNameW(name, needed, buffer, &file_part);
  check(length + 1 == needed, "the size asked for is the length and a terminator");
  check(buffer[length] == 0 && standin_wide_length(buffer) == length, "terminated at its length");
  check(!file_part || (file_part > buffer && file_part < buffer + length),
        "the file part lies inside the result");
  delete[] buffer;
  if (needed > 1) {
    WCHAR* short_buffer = new WCHAR[needed - 1];
    check(GetFullPathNameW(name, needed - 1, short_buffer, nullptr) == needed,
          "a buffer one short gets the size again");
    delete[] short_buffer;
  }
}

static bool starts_with(const std::u16string& text, const char16_t* prefix) {
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

static void check_unix_path(const WCHAR* name, const std::u16string& text) {
  DWORD error = ERROR_SUCCESS;
  char* path = standin_unix_path(name, &error);
  if (!path) {
    check(error != ERROR_SUCCESS, "a failure names its error");
    return;
  }
  check(path[0] == '/', "a mapped path is absolute");
  std::u16string lower;
  for (char16_t c : text) lower += c >= u'A' && c <= u'Z' ? c + 32 : c;
  bool verbatim = starts_with(lower, u"\\\\?\\unix") || starts_with(lower, u"//?/unix") ||
                  starts_with(lower, u"\\\\?/unix") || starts_with(lower, u"//?\\unix") ||
                  starts_with(lower, u"/\\?\\unix") || starts_with(lower, u"\\/?\\unix") ||
                  starts_with(lower, u"/\\?/unix") || starts_with(lower, u"\\/?/unix");
  if (!verbatim) {
    std::string p = std::string(path) + "/";
    check(p.find("//") == std::string::npos || p == "//", "no empty part");
    check(p.find("/./") == std::string::npos && p.find("/../") == std::string::npos,
          "no . or .. part");
    WCHAR* back = standin_windows_path(path);
    check(back && back[0] == u'Z' && back[1] == u':' && back[2] == u'\\', "reads back on Z:");
    free(back);
  }
  free(path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text = wide_text_from_bytes(data, size);
  WCHAR* name = new WCHAR[text.size() + 1];  // exactly the text: reads past it are caught
  memcpy(name, text.data(), text.size() * sizeof(WCHAR));
  name[text.size()] = 0;
  check_full_path(name);
  check_unix_path(name, text);
  delete[] name;
  return 0;
}
