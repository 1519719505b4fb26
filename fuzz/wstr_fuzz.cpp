// SPDX-License-Identifier: MIT
// Fuzz target: dbg_wstr. The input's byte pairs are the UTF-16 units of a string (up to the
// first zero unit). The rendering is at most 299 characters, L"...", its escapes decode back
// to a prefix of the input, and it is cut, and marked with "...", only where the bound says.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"

#include "../tests/support/host_includes.h"

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not the rendering's form either
}

// Decodes the text between L" and the closing quote; each unit has one form only. Returns the
// position after the closing quote, with the rendering length before each unit in `starts`.
static size_t decode(const std::string& r, std::u16string* units, std::vector<size_t>* starts) {
  size_t at = 2;
  for (;;) {
    check(at < r.size(), "the closing quote is there");
    char c = r[at];
    if (c == '"') return at + 1;
    starts->push_back(at);
    if (c != '\\') {
      check(c >= 0x20 && c <= 0x7e, "plain characters are printable ASCII");
      units->push_back((char16_t)c);
      at++;
      continue;
    }
    check(at + 1 < r.size(), "an escape is complete");
    char e = r[at + 1];
    const char* simple = "nrt\"\\";
    const char16_t values[] = {u'\n', u'\r', u'\t', u'"', u'\\'};
    const char* hit = strchr(simple, e);
    if (e && hit) {
      units->push_back(values[hit - simple]);
      at += 2;
      continue;
    }
    check(at + 5 <= r.size(), "a numeric escape has four digits");
    unsigned value = 0;
    for (int k = 1; k <= 4; k++) {
      int d = hex_digit(r[at + k]);
      check(d >= 0, "numeric escapes are lowercase hexadecimal");
      value = value * 16 + (unsigned)d;
    }
    bool printable = value >= 0x20 && value <= 0x7e;
    bool named = value == '\n' || value == '\r' || value == '\t';
    check(!printable && !named, "a unit with a short form is not written as a number");
    units->push_back((char16_t)value);
    at += 5;
  }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string input = wide_text_from_bytes(data, size);
  // A block of exactly the string's size: reading past its terminator is caught.
  WCHAR* text = new WCHAR[input.size() + 1];
  memcpy(text, input.data(), input.size() * sizeof(WCHAR));
  text[input.size()] = 0;

  std::string r = dbg_wstr(text);
  check(r.size() <= 299, "at most 299 characters");
  check(r.size() >= 3 && r[0] == 'L' && r[1] == '"', "begins with L and a quote");
  std::u16string decoded;
  std::vector<size_t> starts;
  size_t after = decode(r, &decoded, &starts);
  check(input.compare(0, decoded.size(), decoded) == 0, "decodes to a prefix of the input");
  std::string rest = r.substr(after);
  if (decoded.size() == input.size()) {
    check(rest.empty(), "a whole rendering has nothing after the quote");
  } else {
    check(rest == "...", "a cut rendering ends in ...");
    // Cut at the bound: the last unit was begun at 290 bytes or less, the next one would not be.
    check(starts.empty() || starts.back() <= 290, "each unit begun within the bound");
    check(after - 1 > 290, "cut only once the bound is passed");
  }
  delete[] text;
  return 0;
}
