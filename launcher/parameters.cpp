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
// An argument is read in whole words, four units at a time, first to learn whether it holds a
// blank or a tab and whether it holds a double quote. Without a quote its form is one copy,
// enclosed or not; with quotes the runs between them are copied whole, and the backslashes
// that precede a quote or the closing quote are counted back from it.
typedef unsigned long long __attribute__((may_alias)) word;
static const word lanes = 0x0001000100010001ull;

// Nonzero when any of the word's four units is zero (the test of wide_length).
static inline word zero_lanes(word w) {
  return (w - lanes) & ~w & (lanes << 15);
}

// The backslashes in a row that end [start, at).
static SIZE_T backslashes_before(const WCHAR* start, const WCHAR* at) {
  const WCHAR* p = at;
  while (p != start && p[-1] == u'\\') p--;
  return (SIZE_T)(at - p);
}

static WCHAR* put_backslashes(WCHAR* out, SIZE_T n) {
  for (SIZE_T i = 0; i < n; i++) *out++ = u'\\';
  return out;
}

// One pass finds the argument's end and whether it holds a blank, a tab or a double quote, a
// word at a time; the word that holds the terminator is read whole, as wide_length reads it,
// hence no sanitizer here. Its units after the terminator are masked off.
__attribute__((no_sanitize("address"))) static WCHAR* append_quoted(WCHAR* out, const WCHAR* arg) {
  word blanks = 0, quotes = 0;
  const WCHAR* p = arg;
  for (; ((ULONG_PTR)p & 7) != 0 && *p; p++) {
    blanks |= *p == u' ' || *p == u'\t';
    quotes |= *p == u'"';
  }
  if (*p) {
    for (;; p += 4) {
      word w = *(const word*)p;
      word in = ~(word)0, end = zero_lanes(w);
      // Only the units before the first zero count (a match flagged above it may be false).
      if (end) in = (end & (0 - end)) - 1;
      blanks |= (zero_lanes(w ^ (lanes * u' ')) | zero_lanes(w ^ (lanes * u'\t'))) & in;
      quotes |= zero_lanes(w ^ (lanes * u'"')) & in;
      if (end) {
        p += __builtin_ctzll(end) / 16;
        break;
      }
    }
  }
  SIZE_T length = (SIZE_T)(p - arg);
  const WCHAR* end = p;
  bool quoted = blanks || length == 0;
  WCHAR* o = out;
  if (quoted) *o++ = u'"';
  const WCHAR* run = arg;
  if (quotes) {
    for (const WCHAR* q = arg; q != end; q++) {
      if (*q != u'"') continue;
      memcpy(o, run, (SIZE_T)(q - run) * sizeof(WCHAR));
      o += q - run;
      // The n backslashes before it, already copied, become 2n + 1.
      o = put_backslashes(o, backslashes_before(run, q) + 1);
      *o++ = u'"';
      run = q + 1;
    }
  }
  memcpy(o, run, (SIZE_T)(end - run) * sizeof(WCHAR));
  o += end - run;
  if (quoted) {
    o = put_backslashes(o, backslashes_before(run, end));
    *o++ = u'"';
  }
  return o;
}

WCHAR* build_parameters(WCHAR** following) {
  // The bound: each argument's 2L + 2 plus its separator, and the terminator.
  SIZE_T size = 1;
  for (WCHAR** arg = following; *arg; arg++) size += 2 * wide_length(*arg) + 3;
  WCHAR* text = (WCHAR*)malloc(size * sizeof(WCHAR));
  if (!text) return nullptr;
  WCHAR* out = text;
  for (WCHAR** arg = following; *arg; arg++) {
    out = append_quoted(out, *arg);
    *out++ = u' ';
  }
  // Overwrite the last separator; with no arguments the terminator is the only character.
  if (out != text) out--;
  *out = 0;
  return text;
}
