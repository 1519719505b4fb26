// SPDX-License-Identifier: MIT
// The parameter string: the arguments after the target, quoted for the child's run time.
#include "../platform/win32/vector_blocks.h"
#include "launch_settings.h"

// The quoting rule, the inverse of the run time's splitting of a command line. An argument is
// enclosed in double quotes only when it is empty or holds a blank or a tab; a double quote is
// escaped by doubling the backslashes before it and adding one; the backslashes before the
// closing quote are doubled. Anything else (a line feed included) is copied as it stands.
//
//   argument            form
//   a                   a
//   a b                 "a b"
//   (empty)             ""
//   a"b                 a\"b
//   a\"b                a\\\"b
//   C:\dir\             C:\dir\                (unquoted: trailing backslash stays single)
//   C:\my dir\          "C:\my dir\\"
//   say "hi there"      "say \"hi there\""
//   a<LF>b              a<LF>b
//
// No character yields more than two characters of output, so 2L + 2 quotes bounds one form.
//
// Each argument is read twice in all, a block of eight units (16 bytes) at a time (see
// vector_blocks.h for the rule its reads keep): the sizing pass for its length and for whether
// it holds a blank or a tab, an answer it records; the copy then moves it in whole vectors and
// stops only at a double quote or at its end. Stores are whole vectors, up to seven units past
// what they keep; the last two arguments, whose stores could pass the buffer's end, take the
// plain form instead (see build_parameters), which also serves as the reference of the fuzz
// target that compares the two.

// The answers of the sizing pass, a bit an argument. Arguments past the first
// `recorded_arguments` (more than any command line Windows takes) are asked again.
static const SIZE_T recorded_arguments = 65536;

static inline unsigned long long blanks_in(vector_units v) {
  return unit_flags((vector_unit_flags)((v == all_units(u' ')) | (v == all_units(u'\t'))));
}

// Measures arg: stores its length and returns whether it is quoted (empty, or holding a blank
// or a tab). The block that holds arg's first unit, its lanes before arg left out, then each
// next block while no terminator was found.
__attribute__((always_inline)) static inline unsigned measure(const WCHAR* arg, SIZE_T* length) {
  const WCHAR* block = block_of(arg);
  unsigned long long own = lanes_from(lane_of(arg));
  vector_units v = load_unit_block(block);
  unsigned long long end = unit_flags((vector_unit_flags)(v == 0)) & own;
  unsigned long long blanks = 0;
  while (!end) {
    blanks |= blanks_in(v) & own;
    own = ~0ull;
    block += block_units;
    v = load_aligned_block(block);
    end = unit_flags((vector_unit_flags)(v == 0));
  }
  // Only the lanes before the first zero count. No lane is both a zero and a blank, so
  // end - 1 (all ones below the first zero, the other zero lanes above it) keeps just those.
  blanks |= blanks_in(v) & own & (end - 1);
  *length = (SIZE_T)(block + first_lane(end) - arg);
  return blanks != 0 || *length == 0;
}

// The plain form of measure: the rule's test unit by unit.
static unsigned measure_plain(const WCHAR* arg, SIZE_T* length) {
  unsigned quoted = *arg == 0;
  const WCHAR* p = arg;
  for (; *p; p++) quoted |= *p == u' ' || *p == u'\t';
  *length = (SIZE_T)(p - arg);
  return quoted;
}

static inline void store_units(WCHAR* out, vector_units v) {
  __builtin_memcpy(out, &v, sizeof v);
}

// The backslashes in a row that end [start, at), counted back one by one: runs are short, and
// each backslash is counted once for the quote after it.
static inline SIZE_T backslashes_before(const WCHAR* start, const WCHAR* at) {
  const WCHAR* p = at;
  while (p != start && p[-1] == u'\\') p--;
  return (SIZE_T)(at - p);
}

// Writes n backslashes at out and returns the end of them; a whole vector is stored first, so
// up to seven units past them are written too.
__attribute__((always_inline)) static inline WCHAR* put_backslashes(WCHAR* out, SIZE_T n) {
  store_units(out, all_units(u'\\'));
  for (SIZE_T i = block_units; i < n; i++) out[i] = u'\\';
  return out + n;
}

// Appends arg's form at out and returns the end of it. Whether an argument is quoted follows
// no pattern a branch predictor could learn, so the quotes are written either way and kept
// only when they belong. The copy stores eight units at a time from the unit it has reached,
// so up to seven units past the form are written too.
__attribute__((always_inline)) static inline WCHAR* append_form(WCHAR* out, const WCHAR* arg,
                                                                unsigned quoted) {
  *out = u'"';
  out += quoted;
  const WCHAR* run = arg;
  const WCHAR* p = arg;
  for (;;) {
    // Eight units from p a store: read whole when p's block holds no terminator at or after p
    // (so the next block holds units the argument needs); else the units of p's block from p,
    // the rest zero, which the terminator before them stops at.
    vector_units v;
    unsigned long long stops;
    for (;;) {
      unsigned lane = lane_of(p);
      vector_units head = load_unit_block(p);
      bool ends_here = flagged_from((vector_unit_flags)(head == 0), p);
      v = ends_here ? units_from(head, lane) : load_units_across(p);
      store_units(out, v);
      stops = unit_flags((vector_unit_flags)((v == 0) | (v == all_units(u'"'))));
      if (stops) break;
      p += block_units;
      out += block_units;
    }
    SIZE_T kept = first_lane(stops);
    p += kept;
    out += kept;
    if (!*p) break;
    // A double quote: the n backslashes before it, already copied, become 2n + 1.
    out = put_backslashes(out, backslashes_before(run, p) + 1);
    *out++ = u'"';
    run = ++p;
  }
  // A closing run of n backslashes becomes 2n before the closing quote. The unit before out
  // is the argument's last one, or for an empty argument its opening quote: only a quoted
  // argument that ends in a backslash has a run to double.
  if (quoted & (out[-1] == u'\\')) out = put_backslashes(out, backslashes_before(run, p));
  *out = u'"';
  return out + quoted;
}

// The plain form of append_form: the rule's steps, a unit at a time, writing nothing past the
// form.
static WCHAR* append_form_plain(WCHAR* out, const WCHAR* arg, unsigned quoted) {
  SIZE_T n = 0;  // backslashes in a row
  if (quoted) *out++ = u'"';
  for (const WCHAR* p = arg; *p; p++) {
    if (*p == u'"')
      for (SIZE_T i = 0; i <= n; i++) *out++ = u'\\';
    n = *p == u'\\' ? n + 1 : 0;
    *out++ = *p;
  }
  if (quoted) {
    for (SIZE_T i = 0; i < n; i++) *out++ = u'\\';
    *out++ = u'"';
  }
  return out;
}

WCHAR* build_parameters(WCHAR** following) {
  // The bound: each argument's 2L + 2 plus its separator, and the terminator.
  // The answers are gathered in a register and stored a whole word of 64 at a time, so only
  // the words the arguments fill are written (the table is 8 KiB of stack). The first
  // argument of a word is its lowest bit.
  unsigned long long quoted[recorded_arguments / 64];
  unsigned long long bits = 0;
  SIZE_T size = 1, count = 0;
  for (WCHAR** arg = following; *arg; arg++, count++) {
    SIZE_T length;
    bits = (bits >> 1) | ((unsigned long long)measure(*arg, &length) << 63);
    size += 2 * length + 3;
    if (count % 64 == 63) {
      if (count < recorded_arguments) quoted[count / 64] = bits;
      bits = 0;
    }
  }
  if (count % 64 != 0 && count < recorded_arguments) quoted[count / 64] = bits >> (64 - count % 64);
  // A store begins at least three units before the end of its argument's bound (having read c
  // of the argument's L units, the form so far takes at most 2c units, or 2c + 1 with an
  // opening quote while the blank that asks for it is still ahead, of its 2L + 3), so a whole
  // vector reaches at most five units past that end. The bounds of two more arguments and the
  // terminator (seven units or more) take that; the last two arguments take the plain form.
  WCHAR* text = (WCHAR*)malloc(size * sizeof(WCHAR));
  if (!text) return nullptr;
  SIZE_T plain_from = count < 2 ? 0 : count - 2;
  WCHAR* out = text;
  SIZE_T recorded = count < recorded_arguments ? count : recorded_arguments;
  for (SIZE_T k = 0; k < recorded; k += 64) {
    unsigned long long word = quoted[k / 64];
    SIZE_T group_end = recorded - k < 64 ? recorded : k + 64;
    for (SIZE_T j = k; j < group_end; j++, word >>= 1) {
      unsigned is_quoted = (unsigned)word & 1;
      out = j < plain_from ? append_form(out, following[j], is_quoted)
                           : append_form_plain(out, following[j], is_quoted);
      *out++ = u' ';
    }
  }
  for (SIZE_T k = recorded; k < count; k++) {
    SIZE_T length;
    unsigned is_quoted = measure(following[k], &length);
    out = k < plain_from ? append_form(out, following[k], is_quoted)
                         : append_form_plain(out, following[k], is_quoted);
    *out++ = u' ';
  }
  // Overwrite the last separator; with no arguments the terminator is the only character.
  if (out != text) out--;
  *out = 0;
  return text;
}

WCHAR* build_parameters_plain(WCHAR** following) {
  SIZE_T size = 1;
  for (WCHAR** arg = following; *arg; arg++) {
    SIZE_T length;
    measure_plain(*arg, &length);
    size += 2 * length + 3;
  }
  WCHAR* text = (WCHAR*)malloc(size * sizeof(WCHAR));
  if (!text) return nullptr;
  WCHAR* out = text;
  for (WCHAR** arg = following; *arg; arg++) {
    SIZE_T length;
    out = append_form_plain(out, *arg, measure_plain(*arg, &length));
    *out++ = u' ';
  }
  if (out != text) out--;
  *out = 0;
  return text;
}
