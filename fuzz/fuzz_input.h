// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: reports of violated properties, and turning fuzzer bytes into what
// the code under test takes: wide argument vectors and strings, each in a heap block of exactly its
// size, so that AddressSanitizer sees any read past an end.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../platform/posix/standin.h"

// libFuzzer's -close_fd_mask closes stderr after LLVMFuzzerInitialize; a copy kept there
// still carries the harness's own reports.
static int report_fd = 2;
static inline void keep_report_stream() {
  report_fd = dup(2);
}

// A property of the code under test that failed: said on the kept stream, then a crash that
// libFuzzer records with the input.
static inline void check(bool condition, const char* what) {
  if (condition) return;
  dprintf(report_fd, "property violated: %s\n", what);
  abort();
}

// The input cut at zero bytes into UTF-8 pieces, each turned into UTF-16 as the stand-in's
// entry turns argv (losslessly: stray bytes become U+DC80..U+DCFF).
static inline std::vector<std::u16string> arguments_from_bytes(const uint8_t* data, size_t size) {
  std::vector<std::u16string> arguments;
  size_t start = 0;
  for (size_t i = 0; i <= size; i++) {
    if (i < size && data[i] != 0) continue;
    size_t units = 0;
    WCHAR* wide = standin_utf16_from_utf8((const char*)data + start, i - start, &units);
    if (wide) arguments.emplace_back(wide, units);
    free(wide);
    start = i + 1;
  }
  return arguments;
}

// A null-ended vector of separately allocated copies; free with free_vector.
static inline WCHAR** make_vector(const std::vector<std::u16string>& arguments) {
  WCHAR** vector = new WCHAR*[arguments.size() + 1];
  for (size_t i = 0; i < arguments.size(); i++) {
    vector[i] = new WCHAR[arguments[i].size() + 1];
    memcpy(vector[i], arguments[i].data(), arguments[i].size() * sizeof(WCHAR));
    vector[i][arguments[i].size()] = 0;
  }
  vector[arguments.size()] = nullptr;
  return vector;
}

static inline void free_vector(WCHAR** vector) {
  for (WCHAR** p = vector; *p; p++) delete[] * p;
  delete[] vector;
}

// The input read as little-endian byte pairs, up to the first zero unit: any wide text,
// unpaired surrogates included.
static inline std::u16string wide_text_from_bytes(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t unit = (char16_t)(data[i] | data[i + 1] << 8);
    if (!unit) break;
    text.push_back(unit);
  }
  return text;
}

static inline std::u16string wide(const WCHAR* text) {
  return text ? std::u16string(text) : u"";
}
