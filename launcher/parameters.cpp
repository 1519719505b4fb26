// SPDX-License-Identifier: MIT
// The parameter string: the arguments after the target, quoted for the child's run time.
#include "launch_settings.h"
#include "wide_string.h"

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
// Each argument is read twice in all, eight units (one 16-byte vector) at a time: the sizing
// pass for its length and for whether it holds a blank or a tab, an answer it records; the copy
// then moves it in whole vectors and stops only at a double quote or at its end. The
// backslashes that precede a quote or the closing quote are counted back from it, a vector at
// a time too. Stores are whole vectors, except where one would pass the buffer's end (see
// build_parameters).

// Eight units, and a lane's flag from a comparison of them (all ones or zero).
typedef unsigned short wide_units __attribute__((vector_size(16)));
typedef short wide_unit_flags __attribute__((vector_size(16)));
typedef signed char lane_bytes __attribute__((vector_size(8)));
static const SIZE_T vector_units = 8;

// The answers of the sizing pass, a bit an argument. Arguments past the first
// `recorded_arguments` (more than any command line Windows takes) are asked again.
static const SIZE_T recorded_arguments = 65536;

static inline wide_units all_units(WCHAR c) {
  return wide_units{} + (unsigned short)c;
}

// The flags as a word, a byte a lane, the first unit lowest: the byte is 0xff where the flag
// is set, so __builtin_ctzll(word) / 8 is the first such lane.
static inline unsigned long long lanes_of(wide_unit_flags flags) {
  lane_bytes narrow = __builtin_convertvector(flags, lane_bytes);
  unsigned long long word;
  __builtin_memcpy(&word, &narrow, sizeof word);
  return word;
}

static inline unsigned long long lanes_equal(wide_units v, WCHAR c) {
  return lanes_of((wide_unit_flags)(v == all_units(c)));
}

// The eight units at p, read whole wherever the read does not reach into the next page (which
// may be unmapped: the string may end before it); there the units are read one by one up to
// the terminator and the rest are zero. The units after the terminator are never used, but
// the sanitizer would call the whole read an overflow, so the readers are not instrumented.
__attribute__((no_sanitize("address"))) static inline wide_units load_units(const WCHAR* p) {
  wide_units v;
  if (__builtin_expect(((ULONG_PTR)p & 4095) <= 4096 - sizeof v, 1)) {
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  v = wide_units{};
  for (SIZE_T i = 0; i < vector_units && p[i]; i++) v[i] = p[i];
  return v;
}

// Stores the eight units at out; with a limit (the buffer's end), only those before it.
__attribute__((always_inline)) static inline void store_units(WCHAR* out, wide_units v,
                                                              const WCHAR* limit) {
  if (!limit || __builtin_expect((SIZE_T)(limit - out) >= vector_units, 1)) {
    __builtin_memcpy(out, &v, sizeof v);
    return;
  }
  for (SIZE_T i = 0; out + i < limit; i++) out[i] = v[i];
}

// Measures arg: stores its length and returns whether it is quoted (empty, or holding a blank
// or a tab).
__attribute__((always_inline)) static inline unsigned measure(const WCHAR* arg, SIZE_T* length) {
  const WCHAR* p = arg;
  wide_units v = load_units(p);
  unsigned long long end = lanes_equal(v, 0);
  // A zero in the first lane of the first vector is an empty argument's: quoted like a blank.
  unsigned long long blanks = end & 1;
  while (!end) {
    blanks |= lanes_of((wide_unit_flags)((v == all_units(u' ')) | (v == all_units(u'\t'))));
    p += vector_units;
    v = load_units(p);
    end = lanes_equal(v, 0);
  }
  // Only the lanes before the first zero count. No lane is both a zero and a blank, so
  // end - 1 (all ones below the first zero, the other zero lanes above it) keeps just those.
  blanks |=
      lanes_of((wide_unit_flags)((v == all_units(u' ')) | (v == all_units(u'\t')))) & (end - 1);
  *length = (SIZE_T)(p - arg) + (SIZE_T)(__builtin_ctzll(end) / 8);
  return blanks != 0;
}

// The backslashes in a row that end [start, at). The eight units before `at` are read whole
// when they lie in at's page: those before `start` may belong to anything, and are not
// counted. The read may begin before the string, so it is not instrumented.
__attribute__((no_sanitize("address"))) static SIZE_T backslashes_before(const WCHAR* start,
                                                                         const WCHAR* at) {
  const WCHAR* p = at;
  if (__builtin_expect(((ULONG_PTR)at & 4095) >= sizeof(wide_units), 1)) {
    wide_units before;
    __builtin_memcpy(&before, at - vector_units, sizeof before);
    unsigned long long others = ~lanes_equal(before, u'\\');
    SIZE_T run = others ? (SIZE_T)(__builtin_clzll(others) / 8) : vector_units;
    SIZE_T most = (SIZE_T)(at - start);
    if (run < vector_units || most <= vector_units) return run < most ? run : most;
    p -= vector_units;
  }
  while (p != start && p[-1] == u'\\') p--;
  return (SIZE_T)(at - p);
}

// Writes n backslashes at out and returns the end of them; a whole vector is stored first, so
// up to seven units past them (short of a limit) are written too.
__attribute__((always_inline)) static inline WCHAR* put_backslashes(WCHAR* out, SIZE_T n,
                                                                    const WCHAR* limit) {
  store_units(out, all_units(u'\\'), limit);
  for (SIZE_T i = vector_units; i < n; i++) out[i] = u'\\';
  return out + n;
}

// Appends arg's form at out and returns the end of it. Whether an argument is quoted follows
// no pattern a branch predictor could learn, so the quotes are written either way and kept
// only when they belong. The copy stores whole vectors, each from where the last stopped: up
// to seven units past the form are written too, short of a limit.
__attribute__((always_inline)) static inline WCHAR* append_form(WCHAR* out, const WCHAR* arg,
                                                                unsigned quoted,
                                                                const WCHAR* limit) {
  *out = u'"';
  out += quoted;
  const WCHAR* run = arg;
  const WCHAR* p = arg;
  for (;;) {
    wide_units v = load_units(p);
    store_units(out, v, limit);
    unsigned long long stops = lanes_of((wide_unit_flags)((v == 0) | (v == all_units(u'"'))));
    if (!stops) {
      p += vector_units;
      out += vector_units;
      continue;
    }
    SIZE_T kept = (SIZE_T)(__builtin_ctzll(stops) / 8);
    p += kept;
    out += kept;
    if (!*p) break;
    // A double quote: the n backslashes before it, already copied, become 2n + 1.
    out = put_backslashes(out, backslashes_before(run, p) + 1, limit);
    *out++ = u'"';
    run = ++p;
  }
  // A closing run of n backslashes becomes 2n before the closing quote. The unit before out
  // is the argument's last one, or for an empty argument its opening quote: only a quoted
  // argument that ends in a backslash has a run to double.
  if (quoted & (out[-1] == u'\\')) out = put_backslashes(out, backslashes_before(run, p), limit);
  *out = u'"';
  return out + quoted;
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
  // terminator (seven units or more) take that; the last two arguments' stores are cut at the
  // buffer's end instead.
  WCHAR* text = (WCHAR*)malloc(size * sizeof(WCHAR));
  if (!text) return nullptr;
  const WCHAR* limit = text + size;
  SIZE_T cut_from = count < 2 ? 0 : count - 2;
  WCHAR* out = text;
  SIZE_T recorded = count < recorded_arguments ? count : recorded_arguments;
  for (SIZE_T k = 0; k < recorded; k += 64) {
    unsigned long long word = quoted[k / 64];
    SIZE_T group_end = recorded - k < 64 ? recorded : k + 64;
    for (SIZE_T j = k; j < group_end; j++, word >>= 1) {
      unsigned is_quoted = (unsigned)word & 1;
      out = j < cut_from ? append_form(out, following[j], is_quoted, nullptr)
                         : append_form(out, following[j], is_quoted, limit);
      *out++ = u' ';
    }
  }
  for (SIZE_T k = recorded; k < count; k++) {
    SIZE_T length;
    out = append_form(out, following[k], measure(following[k], &length),
                      k < cut_from ? nullptr : limit);
    *out++ = u' ';
  }
  // Overwrite the last separator; with no arguments the terminator is the only character.
  if (out != text) out--;
  *out = 0;
  return text;
}
