// SPDX-License-Identifier: MIT
// Inside the stand-in: lossless conversion between the host's UTF-8 names and the UTF-16
// strings of the Win32 subset, and the case mappings of the case-blind comparisons.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

typedef uint8_t bytes8 __attribute__((vector_size(8)));
typedef int8_t byte_lanes16 __attribute__((vector_size(16)));  // sixteen bytes, or a comparison
typedef int8_t unaligned_byte_lanes16 __attribute__((vector_size(16), aligned(1), may_alias));
typedef uint16_t units8 __attribute__((vector_size(16)));

// Sixteen ASCII bytes as sixteen units at out: each byte interleaved with a zero one is a
// unit (little-endian; punpcklbw and punpckhbw on x86-64, zip1 and zip2 on aarch64).
static inline void widen_ascii(byte_lanes16 bytes, WCHAR* out) {
  byte_lanes16 zero = {};
  units8 units[2] = {(units8)__builtin_shufflevector(bytes, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20,
                                                     5, 21, 6, 22, 7, 23),
                     (units8)__builtin_shufflevector(bytes, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                     28, 13, 29, 14, 30, 15, 31)};
  memcpy(out, units, sizeof units);
}

// A comparison of sixteen bytes as a word with a bit for each flagged byte, the first byte
// lowest: SSE2 gathers the bytes' top bits in one instruction; elsewhere a shift and a
// narrowing keep four bits a byte (of which the top one is kept).
#if defined(__SSE2__)
static const unsigned mask_bits_per_byte = 1;
static inline uint64_t byte_mask(byte_lanes16 lanes) {
  return (unsigned)_mm_movemask_epi8((__m128i)lanes);
}
#else
static const unsigned mask_bits_per_byte = 4;
static inline uint64_t byte_mask(byte_lanes16 lanes) {
  typedef uint16_t pairs8 __attribute__((vector_size(16)));
  bytes8 nibbles = __builtin_convertvector((pairs8)lanes >> 4, bytes8);
  uint64_t word;
  memcpy(&word, &nibbles, sizeof word);
  return word & 0x8888888888888888ull;
}
#endif

// Where the run time's start-up meets them, the kernel's argv strings (and the
// environment's) lie one after another, each after the previous one's terminator. Then the
// whole of them is one stream from the first string's start to the last one's terminator:
// its length sizes the block as the lengths of the strings would, and one pass converts it,
// 64 ASCII bytes at a time, each zero byte in it ending one string and starting the next.
// Each such start is checked against the vector before the pass goes on, so the pass reads
// only the strings' bytes (and, in the page of one, the bytes after it). Strings that do not
// lie so, found at any point, give up the block: the result is null, for the measuring path
// (so it is for a failed allocation: the span may not be what the strings hold). A chunk
// with other bytes, or one that would reach into the next page, leaves the rest of its string
// to widen. The chunks stop short of the last string, which widen converts, so what they
// store lies below the last string's units, and what is written past the last terminator is
// widen's overshoot, as on the measuring path.
__attribute__((no_sanitize("address"))) static WCHAR** widen_strings_in_a_row(char* const* strings,
                                                                              size_t count) {
  const char* in = strings[0];
  const char* last = strings[count - 1];
  if ((uintptr_t)last < (uintptr_t)in) return nullptr;
  const char* end = last + strlen(last) + 1;  // past the last terminator
  size_t bytes = (size_t)(end - in);
  // No string the kernel lays out is longer than 128 KiB: a longer span is strings elsewhere.
  if (bytes / count > 128 * 1024) return nullptr;
  auto vector = static_cast<WCHAR**>(
      malloc((count + 1) * sizeof(WCHAR*) + (bytes + widen_overshoot) * sizeof(WCHAR)));
  if (!vector) return nullptr;
  WCHAR* out = reinterpret_cast<WCHAR*>(vector + count + 1);
  vector[0] = out;
  size_t i = 0;  // the string that holds `in`
  while ((size_t)(last - in) >= 64) {
    // The chunks from `in` that lie in its page and before the last string.
    size_t in_page = 4096 - ((uintptr_t)in & 4095), before_last = (size_t)(last - in);
    size_t chunks = (in_page < before_last ? in_page : before_last) / 64;
    for (; chunks; chunks--, in += 64, out += 64) {
      // Plain loads: a memcpy call of this size would reach the sanitizer's interceptor.
      byte_lanes16 quarters[4];
      for (int q = 0; q < 4; q++) quarters[q] = ((const unaligned_byte_lanes16*)in)[q];
      if (byte_mask((quarters[0] | quarters[1] | quarters[2] | quarters[3]) < 0)) break;
      uint64_t zeros[4];
      for (int q = 0; q < 4; q++) {
        widen_ascii(quarters[q], out + 16 * q);
        zeros[q] = byte_mask(quarters[q] == 0);
      }
      if (mask_bits_per_byte == 1) {  // one word holds all four
        zeros[0] |= zeros[1] << 16 | zeros[2] << 32 | zeros[3] << 48;
        zeros[1] = zeros[2] = zeros[3] = 0;
      }
      // Each zero ends a string before the last one, so the next one is in the vector.
      for (size_t q = 0; q < 4; q++) {
        for (uint64_t z = zeros[q]; z; z &= z - 1) {
          size_t at = q * 16 + (size_t)__builtin_ctzll(z) / mask_bits_per_byte;
          if (strings[++i] != in + 1 + at) goto not_in_a_row;
          vector[i] = out + 1 + at;
        }
      }
    }
    if ((size_t)(last - in) < 64) break;
    size_t rest = strlen(in);  // in lies in string i, which is not the last
    if (rest >= (size_t)(end - in)) goto not_in_a_row;
    out += widen(in, rest, out) + 1;
    in += rest + 1;
    if (strings[++i] != in) goto not_in_a_row;
    vector[i] = out;
  }
  for (;;) {
    size_t rest = strlen(in);
    if (rest >= (size_t)(end - in)) goto not_in_a_row;
    out += widen(in, rest, out) + 1;
    in += rest + 1;
    if (++i == count) break;
    if (strings[i] != in) goto not_in_a_row;
    vector[i] = out;
  }
  vector[count] = nullptr;
  return vector;
not_in_a_row:
  free(vector);
  return nullptr;
}

// One block: the pointers, then the strings (no byte yields more than one unit). A command
// line of megabytes of small arguments would otherwise cost an allocation and its overhead
// an argument, and a failure half-way would leave the earlier copies behind. Strings in a
// row take widen_strings_in_a_row; others are measured once, the pointers' slots holding the
// lengths until the block has room for the strings.
WCHAR** standin_utf16_vector_from_utf8(char* const* strings, size_t count) {
  static_assert(sizeof(size_t) == sizeof(WCHAR*), "a slot holds a length, then a pointer");
  if (count) {
    WCHAR** in_a_row = widen_strings_in_a_row(strings, count);
    if (in_a_row) return in_a_row;
  }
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

// Names, wildcards and environment names compare uppercased, unit by unit over the Basic
// Multilingual Plane, as NTFS compares names through its table of 65,536 units.
WCHAR standin_upper_case(WCHAR c) {
  if (c < 0x80) return standin_upper_ascii(c);
  return static_cast<WCHAR>(c + standin_upper_deltas[standin_upper_pages[c >> 8]][c & 0xFF]);
}

bool standin_uppercased_from_beyond_ascii(WCHAR ascii) {
  return ascii < 0x80 && (standin_upper_ascii_targets[ascii >> 6] >> (ascii & 63)) & 1;
}

WCHAR standin_fold_case(WCHAR c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 0x20) : c;
  return static_cast<WCHAR>(c + standin_fold_deltas[standin_fold_pages[c >> 8]][c & 0xFF]);
}
