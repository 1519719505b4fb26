// SPDX-License-Identifier: MIT
// Inside the stand-in: lossless conversion between the host's UTF-8 names and the UTF-16
// strings of the Win32 subset, and the case mappings of the case-blind comparisons.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../win32/vector_blocks.h"
#include "standin.h"

size_t standin_wide_length(const WCHAR* text) {
  return wide_length_by_blocks(text);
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

// Stores a unit when there is an output, and counts it either way: one pass both measures and
// converts.
static void put_unit(WCHAR* out, size_t* o, WCHAR unit) {
  if (out) out[*o] = unit;
  ++*o;
}

size_t standin_utf16_decode(const char* text, size_t bytes, WCHAR* out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t o = 0;
  for (size_t i = 0; i < bytes;) {
    // Sixteen ASCII bytes at a time, all of them the text's: arguments and names are mostly
    // ASCII.
    while (i + block_bytes <= bytes) {
      vector_bytes chunk;
      memcpy(&chunk, s + i, sizeof chunk);
      if (byte_flags(chunk < 0)) break;
      if (out) store_widened(out + o, chunk);
      i += block_bytes, o += block_bytes;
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

// The units a row's widening may write past the last terminator: the rest of its block.
static const size_t row_overshoot = block_bytes - 1;

// A wide string's pointer into slot i, which may hold a narrow string's pointer until then:
// stored by its bytes, so that no access of the other type is assumed apart from it.
static inline void put_slot(void* slots, size_t i, WCHAR* string) {
  memcpy(static_cast<char*>(slots) + i * sizeof string, &string, sizeof string);
}

// Where the run time's start-up meets them, the kernel's argv strings (and the
// environment's) lie one after another, each right after the previous one's terminator. Then
// the whole of them is one stream from the first string's start to the last one's
// terminator: its length sizes the block as the strings' lengths would, and one pass converts
// it, an aligned block of 16 bytes at a time, each zero byte in it ending one string and
// starting the next.
//
// The precondition, proved as the pass goes: every string ends before the next begins, right
// behind its terminator, and each before the last begins no later than the last (so the pass
// never leaves the span it sized, whatever the pointers share or skip). Each start is checked
// against the vector where the pass reaches it, before any byte after it is read, so every
// block read holds a byte of the string the pass is in (see vector_blocks.h). A vector found
// not to lie so gives up the block: the result is null, and the caller takes the plain path
// (so it does for a failed allocation). Bytes above ASCII take the plain decoder for the rest
// of their string. What the last block stores past the last terminator is row_overshoot.
//
// The pointers go to `slots` (count + 1 of them), which may be the vector's own: each slot is
// written only after the string it held was read, and the first one last. Returns the number
// of slots written, count + 1 when the vector was in a row; fewer (the first never among them)
// when it was found not to be.
static size_t widen_strings_in_a_row(char* const* strings, size_t count, void* slots, WCHAR* out) {
  const char* in = strings[0];
  const char* last = strings[count - 1];
  WCHAR* first = out;
  size_t i = 0;  // the string that holds `in`
  for (;;) {
    if (lane_of(in) == 0) {
      // The block's bytes up to its first above ASCII (all sixteen without one) are units as
      // they stand: the block is stored widened whole (what follows that byte is written over
      // after it), and each terminator among them ends a string.
      vector_bytes v = load_byte_block(in);
      unsigned long long high = byte_flags(v < 0);
      unsigned long long before = high ? (high & (0 - high)) - 1 : ~0ull;
      store_widened(out, v);
      for (unsigned long long z = byte_flags(v == 0) & before; z; z &= z - 1) {
        size_t at = (size_t)__builtin_ctzll(z) / byte_flag_bits;
        if (i + 1 == count) goto done;  // the last terminator: the rest is overshoot
        const char* next = in + at + 1;
        if (strings[++i] != next || next > last) return i;
        put_slot(slots, i, out + at + 1);
      }
      if (!high) {
        in += block_bytes, out += block_bytes;
        continue;
      }
      size_t ascii = (size_t)__builtin_ctzll(high) / byte_flag_bits;
      in += ascii, out += ascii;
    }
    // One byte or one sequence, up to the next block. The sequence's reads end at its
    // string's terminator, which no sequence takes (see utf8_sequence).
    unsigned char c = (unsigned char)*in;
    if (c >= 0x80) {
      // Two bytes, the common sequence (accented Latin, Greek, Cyrillic), as utf8_sequence
      // takes them: a lead from 0xC2 to 0xDF and a continuation byte.
      unsigned char next = (unsigned char)in[1];
      if (c >= 0xC2 && c <= 0xDF && (next & 0xC0) == 0x80) {
        *out++ = (WCHAR)(((c & 0x1F) << 6) | (next & 0x3F));
        in += 2;
        continue;
      }
      uint32_t value;
      size_t n = utf8_sequence((const unsigned char*)in, 4, &value);
      if (n == 0) {
        *out++ = (WCHAR)(0xDC00 | c);
        in++;
      } else if (value >= 0x10000) {
        value -= 0x10000;
        *out++ = (WCHAR)(0xD800 | (value >> 10));
        *out++ = (WCHAR)(0xDC00 | (value & 0x3FF));
        in += n;
      } else {
        *out++ = (WCHAR)value;
        in += n;
      }
      continue;
    }
    *out++ = c;
    if (!c) {
      if (i + 1 == count) goto done;
      const char* next = in + 1;
      if (strings[++i] != next || next > last) return i;
      put_slot(slots, i, out);
    }
    in++;
  }
done:
  put_slot(slots, count, nullptr);
  put_slot(slots, 0, first);
  return count + 1;
}

// The bytes from the first string's start to the last one's terminator, or 0 when the
// vector cannot lie in a row (its last string before its first, or a span longer than the
// kernel lays out).
static size_t row_span(char* const* strings, size_t count) {
  const char* in = strings[0];
  const char* last = strings[count - 1];
  if ((uintptr_t)last < (uintptr_t)in) return 0;
  size_t bytes = (size_t)(last + strlen(last) + 1 - in);
  // No string the kernel lays out is longer than 128 KiB: a longer span is strings elsewhere.
  return bytes / count > 128 * 1024 ? 0 : bytes;
}

// The widened row in one block, its pointers first; null when the strings are not in a row.
static WCHAR** widen_row_block(char* const* strings, size_t count) {
  size_t bytes = row_span(strings, count);
  if (!bytes) return nullptr;
  auto vector = static_cast<WCHAR**>(
      malloc((count + 1) * sizeof(WCHAR*) + (bytes + row_overshoot) * sizeof(WCHAR)));
  if (!vector) return nullptr;
  if (widen_strings_in_a_row(strings, count, vector,
                             reinterpret_cast<WCHAR*>(vector + count + 1)) == count + 1)
    return vector;
  free(vector);
  return nullptr;
}

// One block: the pointers, then the strings (no byte yields more than one unit). A command
// line of megabytes of small arguments would otherwise cost an allocation and its overhead
// an argument, and a failure half-way would leave the earlier copies behind. Strings in a
// row take widen_strings_in_a_row; others, and any vector found not to lie so, the plain
// path: each string measured once, the pointers' slots holding the lengths until the block
// has room for the strings, then decoded, which reads no byte past a terminator.
WCHAR** standin_utf16_vector_from_utf8(char* const* strings, size_t count) {
  static_assert(sizeof(size_t) == sizeof(WCHAR*), "a slot holds a length, then a pointer");
  if (count) {
    WCHAR** in_a_row = widen_row_block(strings, count);
    if (in_a_row) return in_a_row;
  }
  auto slots = static_cast<WCHAR**>(malloc((count + 1) * sizeof(WCHAR*)));
  if (!slots) return nullptr;
  size_t units = 0;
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
    text += standin_utf16_decode(strings[i], bytes, text);
    *text++ = 0;
  }
  vector[count] = nullptr;
  return vector;
}

// The kernel's argv in the start-up: its strings in a row, its slots free once read. Only the
// strings take a block; a pointer array as long as the vector (some 8 bytes an argument) is
// not written into fresh pages. Slots a row pass wrote before it found the vector not in a
// row get their narrow pointers back (each was checked to lie right behind the one before).
WCHAR** standin_utf16_vector_in_place(char** strings, size_t count) {
  size_t bytes = count ? row_span(strings, count) : 0;
  WCHAR* text =
      bytes ? static_cast<WCHAR*>(malloc((bytes + row_overshoot) * sizeof(WCHAR))) : nullptr;
  if (text) {
    size_t written = widen_strings_in_a_row(strings, count, strings, text);
    if (written == count + 1) return reinterpret_cast<WCHAR**>(strings);
    for (size_t i = 1; i < written; i++) strings[i] = strings[i - 1] + strlen(strings[i - 1]) + 1;
    free(text);
  }
  return standin_utf16_vector_from_utf8(strings, count);
}

size_t standin_utf8_encode(const WCHAR* text, size_t units, char* out) {
  size_t o = 0;
  unsigned char counted[4];
  for (size_t i = 0; i < units; i++) {
    uint32_t v = text[i];
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if (v >= 0xDC80 && v <= 0xDCFF) {
      if (out) out[o] = static_cast<char>(v & 0xFF);  // a stray byte of a host name
      o++;
      continue;
    }
    o += standin_utf8_put(v, out ? reinterpret_cast<unsigned char*>(out) + o : counted);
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
