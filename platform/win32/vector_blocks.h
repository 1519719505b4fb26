// SPDX-License-Identifier: MIT
// Sixteen-byte vectors for the fast string scans, their loads, and the one rule those keep.
//
// It lives here, beside the Win32 types, because the launcher includes nothing below it but
// platform/win32/ and the stand-in includes that folder already; it holds no platform call,
// only the compiler's vector extensions (GCC and Clang), so every build compiles it as is.
//
// The rule: a read past a unit the code needs stays within that unit's aligned 16-byte block.
// Such a block never crosses a page nor a memory-tag granule (16 bytes on Arm), so whatever
// makes the needed unit readable makes the whole block readable: a string may end anywhere,
// even flush against an unmapped page or a differently tagged neighbour, as the C library's
// own string functions assume. Every loader below reads one aligned block (or, for
// load_units_across, parts of two that each hold a needed unit), and only a loader is excused
// from AddressSanitizer (which calls a read past a string's end an overflow); a function that
// stores never is. A block is read only once the code knows it holds a unit it needs: the one
// a pointer points at, or the next one of a string whose end is not yet found. Strings of UTF-16
// units are 2-byte aligned (as char16_t is), so a block holds whole units.
#pragma once

#include "win32_types.h"

// Eight UTF-16 units; a comparison of them (0 or -1 a lane); sixteen bytes or a comparison of
// them; eight bytes.
typedef unsigned short vector_units __attribute__((vector_size(16)));
typedef short vector_unit_flags __attribute__((vector_size(16)));
typedef signed char vector_bytes __attribute__((vector_size(16)));
typedef unsigned char vector_narrow __attribute__((vector_size(8)));
static const SIZE_T block_bytes = 16;
static const SIZE_T block_units = 8;

// The aligned block that holds p, and p's lane in it.
static inline const WCHAR* block_of(const WCHAR* p) {
  return (const WCHAR*)((ULONG_PTR)p & ~(ULONG_PTR)(block_bytes - 1));
}
static inline const char* block_of(const char* p) {
  return (const char*)((ULONG_PTR)p & ~(ULONG_PTR)(block_bytes - 1));
}
static inline unsigned lane_of(const WCHAR* p) {
  return (unsigned)((ULONG_PTR)p & (block_bytes - 1)) / 2;
}
static inline unsigned lane_of(const char* p) {
  return (unsigned)((ULONG_PTR)p & (block_bytes - 1));
}

// The loaders: the whole aligned block that holds p (see the rule above).
__attribute__((no_sanitize("address"))) static inline vector_units load_unit_block(const WCHAR* p) {
  vector_units v;
  __builtin_memcpy(&v, block_of(p), sizeof v);
  return v;
}
__attribute__((no_sanitize("address"))) static inline vector_bytes load_byte_block(const char* p) {
  vector_bytes v;
  __builtin_memcpy(&v, block_of(p), sizeof v);
  return v;
}

// The same for a pointer known to be a block's start, which saves the rounding down.
__attribute__((no_sanitize("address"))) static inline vector_units load_aligned_block(
    const WCHAR* block) {
  vector_units v;
  __builtin_memcpy(&v, __builtin_assume_aligned(block, block_bytes), sizeof v);
  return v;
}

// The eight units at p, which reach into the next block: only for a caller that knows both
// blocks hold units it needs (a string that goes on past p's block).
__attribute__((no_sanitize("address"))) static inline vector_units load_units_across(
    const WCHAR* p) {
  vector_units v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

static inline vector_units all_units(WCHAR c) {
  return vector_units{} + (unsigned short)c;
}

// A comparison of eight units as a word, a byte a lane, the first lane lowest: 0xff where the
// lane is flagged (one narrowing: packsswb on x86-64, xtn on aarch64).
static inline unsigned long long unit_flags(vector_unit_flags flags) {
  typedef signed char narrow_flags __attribute__((vector_size(8)));
  narrow_flags narrow = __builtin_convertvector(flags, narrow_flags);
  unsigned long long word;
  __builtin_memcpy(&word, &narrow, sizeof word);
  return word;
}

// The lanes from `lane` up, as a mask of unit_flags' words; the first flagged lane of one.
static inline unsigned long long lanes_from(unsigned lane) {
  return ~0ull << (8 * lane);
}
static inline unsigned first_lane(unsigned long long flags) {
  return (unsigned)__builtin_ctzll(flags) / 8;
}

// The units of v from `lane` on, moved down to the first lanes; the lanes above are zero. A
// vector shift by a variable count of bytes is not in SSE2, but a shift of both 64-bit halves
// by a count in a register is (and a count of 64 or more gives zero): the low half gets its
// own bits shifted down and the high half's shifted in, the high half its own. Elsewhere the
// block is shifted as one 128-bit number.
static inline vector_units units_from(vector_units v, unsigned lane) {
#if defined(__SSE2__)
  typedef long long halves __attribute__((vector_size(16)));
  halves x = (halves)v, zero = {};
  long long bits = 16 * (long long)lane;
  halves high = __builtin_shufflevector(x, zero, 1, 2);  // the high half alone, moved down
  halves moved =
      __builtin_ia32_psrlq128(x, (halves){bits, 0}) |
      __builtin_shufflevector(__builtin_ia32_psllq128(x, (halves){64 - bits, 0}), zero, 1, 2) |
      __builtin_ia32_psrlq128(high, (halves){bits - 64, 0});
  return (vector_units)moved;
#else
  unsigned __int128 whole;
  __builtin_memcpy(&whole, &v, sizeof whole);
  whole >>= 16 * lane;
  __builtin_memcpy(&v, &whole, sizeof v);
  return v;
#endif
}

// The eight units as bytes (each unit's low byte), the first lowest in the word.
static inline unsigned long long narrowed(vector_units v) {
  vector_narrow narrow = __builtin_convertvector(v, vector_narrow);
  unsigned long long word;
  __builtin_memcpy(&word, &narrow, sizeof word);
  return word;
}

// A comparison of sixteen bytes as a word with byte_flag_bits bits a byte, the first byte
// lowest, the top one of each set where the byte is flagged: SSE2 gathers the bytes' top bits
// in one instruction; elsewhere a shift and a narrowing keep four bits a byte.
#if defined(__SSE2__)
static const unsigned byte_flag_bits = 1;
static inline unsigned long long byte_flags(vector_bytes flags) {
  typedef char sse_bytes __attribute__((vector_size(16)));
  return (unsigned)__builtin_ia32_pmovmskb128((sse_bytes)flags);
}
#else
static const unsigned byte_flag_bits = 4;
static inline unsigned long long byte_flags(vector_bytes flags) {
  typedef unsigned short pairs __attribute__((vector_size(16)));
  vector_narrow nibbles = __builtin_convertvector((pairs)flags >> 4, vector_narrow);
  unsigned long long word;
  __builtin_memcpy(&word, &nibbles, sizeof word);
  return word & 0x8888888888888888ull;
}
#endif

// Whether the block v that holds p flags a lane at or after p's (one instruction fewer than
// unit_flags and lanes_from where SSE2 gathers the flags' top bits).
static inline bool flagged_from(vector_unit_flags flags, const WCHAR* p) {
#if defined(__SSE2__)
  unsigned bits = (unsigned)byte_flags((vector_bytes)flags);
  return (bits >> ((ULONG_PTR)p & (block_bytes - 1))) != 0;
#else
  return (unit_flags(flags) & lanes_from(lane_of(p))) != 0;
#endif
}

// Sixteen bytes below 0x80 as sixteen units at out: each byte interleaved with a zero one is a
// unit (little-endian; punpcklbw and punpckhbw on x86-64, zip1 and zip2 on aarch64).
static inline void store_widened(WCHAR* out, vector_bytes bytes) {
  vector_bytes zero = {};
  vector_units units[2] = {
      (vector_units)__builtin_shufflevector(bytes, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21,
                                            6, 22, 7, 23),
      (vector_units)__builtin_shufflevector(bytes, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                            29, 14, 30, 15, 31)};
  __builtin_memcpy(out, units, sizeof units);
}

// Number of units before a string's terminating null, a block at a time: the block that holds
// the first unit, its lanes before the string left out, then each next block while no
// terminator was found (so it holds a unit the string needs). The launcher's wide_length and
// the stand-in's are this. Its plain form is the loop that counts units up to the zero.
static inline SIZE_T wide_length_by_blocks(const WCHAR* text) {
  const WCHAR* block = block_of(text);
  unsigned long long zeros =
      unit_flags((vector_unit_flags)(load_unit_block(block) == 0)) & lanes_from(lane_of(text));
  while (!zeros) {
    block += block_units;
    zeros = unit_flags((vector_unit_flags)(load_aligned_block(block) == 0));
  }
  return (SIZE_T)(block + first_lane(zeros) - text);
}
