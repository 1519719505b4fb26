// SPDX-License-Identifier: MIT
// Inside the stand-in: lossless conversion between the host's UTF-8 names and the UTF-16
// strings of the Win32 subset, and the case folding used by the case-blind comparisons.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

// Eight units at a time, as the launcher's wide_length (its comment says why the read of the
// terminator's whole aligned block is sound).
__attribute__((no_sanitize("address"))) size_t standin_wide_length(const WCHAR* text) {
  typedef uint16_t units_8 __attribute__((vector_size(16)));
  typedef int8_t lanes_8 __attribute__((vector_size(8)));
  const WCHAR* p = text;
  while (((uintptr_t)p & 15) != 0) {
    if (*p == 0) return (size_t)(p - text);
    p++;
  }
  for (;; p += 8) {
    units_8 units;
    memcpy(&units, p, sizeof units);
    lanes_8 zero = __builtin_convertvector(units == 0, lanes_8);  // 0xFF a zero unit
    uint64_t lanes;
    memcpy(&lanes, &zero, sizeof lanes);
    if (lanes) return (size_t)(p - text) + (size_t)(__builtin_ctzll(lanes) / 8);
  }
}

// Length of the well-formed UTF-8 sequence at s (at most `left` bytes), or 0 when the byte at
// s does not start one. Overlong forms, surrogates and values above U+10FFFF are not
// well-formed, so each of their bytes stays a stray byte.
static size_t utf8_sequence(const unsigned char* s, size_t left, uint32_t* value) {
  unsigned char b = s[0];
  size_t n;
  uint32_t v, min;
  if (b < 0x80) {
    *value = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = 2, v = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, v = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, v = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *value = v;
  return n;
}

// Stores a unit (or byte) when there is an output, and counts it either way: one pass both
// measures and converts.
static void put_unit(WCHAR* out, size_t* o, WCHAR unit) {
  if (out) out[*o] = unit;
  ++*o;
}

static void put_byte(char* out, size_t* o, char byte) {
  if (out) out[*o] = byte;
  ++*o;
}

size_t standin_utf16_decode(const char* text, size_t bytes, WCHAR* out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t o = 0;
  for (size_t i = 0; i < bytes;) {
    // Eight ASCII bytes at a time: arguments and names are mostly ASCII.
    while (i + 8 <= bytes) {
      uint64_t chunk;
      memcpy(&chunk, s + i, 8);
      if (chunk & 0x8080808080808080ull) break;
      if (out)
        for (int k = 0; k < 8; k++) out[o + k] = s[i + k];
      i += 8, o += 8;
    }
    // The ASCII bytes short of a chunk, one at a time.
    while (i < bytes && s[i] < 0x80) put_unit(out, &o, s[i++]);
    if (i == bytes) break;
    uint32_t v;
    size_t n = utf8_sequence(s + i, bytes - i, &v);
    if (n == 0) {
      put_unit(out, &o, static_cast<WCHAR>(0xDC00 | s[i]));
      i++;
      continue;
    }
    if (v >= 0x10000) {
      v -= 0x10000;
      put_unit(out, &o, static_cast<WCHAR>(0xD800 | (v >> 10)));
      put_unit(out, &o, static_cast<WCHAR>(0xDC00 | (v & 0x3FF)));
    } else {
      put_unit(out, &o, static_cast<WCHAR>(v));
    }
    i += n;
  }
  return o;
}

WCHAR* standin_utf16_from_utf8(const char* text, size_t bytes, size_t* units) {
  // Every byte yields at most one unit, except four-byte sequences, which yield two.
  WCHAR* out = static_cast<WCHAR*>(malloc((bytes + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  size_t o = standin_utf16_decode(text, bytes, out);
  out[o] = 0;
  if (units) *units = o;
  return out;
}

// Four bytes (the low 32 bits) as four 16-bit units, the first byte lowest (little-endian).
static inline uint64_t spread(uint64_t four) {
  four = (four | (four << 16)) & 0x0000FFFF0000FFFFull;
  return (four | (four << 8)) & 0x00FF00FF00FF00FFull;
}

// The units a widening may write past a string's terminator (see widen).
static const size_t widen_overshoot = 7;

// The `bytes` of text and its terminator as UTF-16 at out; returns the units before the
// terminator. ASCII, which arguments and variables mostly are, is widened eight bytes at a
// time, the terminator with it: a chunk read whole stays within its page, but may hold bytes
// past the terminator, and its units past the terminator are written too (up to
// widen_overshoot of them). The sanitizer would call that read an overflow. The rest goes
// through the general decoder.
__attribute__((no_sanitize("address"))) static size_t widen(const char* text, size_t bytes,
                                                            WCHAR* out) {
  size_t i = 0;
  for (; i <= bytes; i += 8) {
    if (((uintptr_t)(text + i) & 4095) > 4096 - 8) break;
    uint64_t chunk;
    memcpy(&chunk, text + i, sizeof chunk);
    if (chunk & 0x8080808080808080ull) break;
    uint64_t units[2] = {spread(chunk & 0xFFFFFFFFu), spread(chunk >> 32)};
    memcpy(out + i, units, sizeof units);
  }
  if (i > bytes) return bytes;
  size_t units = i + standin_utf16_decode(text + i, bytes - i, out + i);
  out[units] = 0;
  return units;
}

// One block: the pointers, then the strings (no byte yields more than one unit). A command
// line of megabytes of small arguments would otherwise cost an allocation and its overhead
// an argument, and a failure half-way would leave the earlier copies behind. Each string is
// measured once: the pointers' slots hold the lengths until the block has room for the
// strings.
WCHAR** standin_utf16_vector_from_utf8(char* const* strings, size_t count) {
  static_assert(sizeof(size_t) == sizeof(WCHAR*), "a slot holds a length, then a pointer");
  auto slots = static_cast<WCHAR**>(malloc((count + 1) * sizeof(WCHAR*)));
  if (!slots) return nullptr;
  size_t units = widen_overshoot;  // room for the last string's widening
  for (size_t i = 0; i < count; i++) {
    size_t bytes = strlen(strings[i]);
    memcpy(&slots[i], &bytes, sizeof bytes);
    units += bytes + 1;
  }
  auto vector =
      static_cast<WCHAR**>(realloc(slots, (count + 1) * sizeof(WCHAR*) + units * sizeof(WCHAR)));
  if (!vector) {
    free(slots);
    return nullptr;
  }
  auto text = reinterpret_cast<WCHAR*>(vector + count + 1);
  for (size_t i = 0; i < count; i++) {
    size_t bytes;
    memcpy(&bytes, &vector[i], sizeof bytes);
    vector[i] = text;
    // What a widening writes past the terminator lies where the next string goes.
    text += widen(strings[i], bytes, text) + 1;
  }
  vector[count] = nullptr;
  return vector;
}

size_t standin_utf8_encode(const WCHAR* text, size_t units, char* out) {
  size_t o = 0;
  for (size_t i = 0; i < units; i++) {
    uint32_t v = text[i];
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if (v >= 0xDC80 && v <= 0xDCFF) {
      put_byte(out, &o, static_cast<char>(v & 0xFF));  // a stray byte of a host name
      continue;
    }
    if (v < 0x80) {
      put_byte(out, &o, static_cast<char>(v));
    } else if (v < 0x800) {
      put_byte(out, &o, static_cast<char>(0xC0 | (v >> 6)));
      put_byte(out, &o, static_cast<char>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
      put_byte(out, &o, static_cast<char>(0xE0 | (v >> 12)));
      put_byte(out, &o, static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
      put_byte(out, &o, static_cast<char>(0x80 | (v & 0x3F)));
    } else {
      put_byte(out, &o, static_cast<char>(0xF0 | (v >> 18)));
      put_byte(out, &o, static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
      put_byte(out, &o, static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
      put_byte(out, &o, static_cast<char>(0x80 | (v & 0x3F)));
    }
  }
  return o;
}

char* standin_utf8_from_utf16(const WCHAR* text, size_t units, size_t* bytes) {
  char* out = static_cast<char*>(malloc(units * 3 + 1));
  if (!out) return nullptr;
  size_t o = standin_utf8_encode(text, units, out);
  out[o] = 0;
  if (bytes) *bytes = o;
  return out;
}

// Names and wildcards compare through Unicode's simple case folding, unit by unit over the
// Basic Multilingual Plane, as NTFS compares names through its table of 65,536 units.
WCHAR standin_fold_case(WCHAR c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 0x20) : c;
  return static_cast<WCHAR>(c + standin_fold_deltas[standin_fold_pages[c >> 8]][c & 0xFF]);
}

bool standin_folded_from_beyond_ascii(WCHAR ascii) {
  return ascii < 0x80 && (standin_fold_ascii_targets[ascii >> 6] >> (ascii & 63)) & 1;
}
