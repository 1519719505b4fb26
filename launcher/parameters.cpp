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
// Each argument is read twice in all: the sizing pass reads it a word (four units) at a time
// for its length and for whether it holds a blank or a tab, and records that answer; the copy
// then moves it in whole words and stops only at a double quote or at its end. The
// backslashes that precede a quote or the closing quote are counted back from it.

// The answers of the sizing pass, a bit an argument. Arguments past the first
// `recorded_arguments` (more than any command line Windows takes) are asked again.
static const SIZE_T recorded_arguments = 65536;

// The four units at p as one word, read whole wherever the word does not reach into the next
// page (which may be unmapped: the string may end before it); there the units are read one by
// one up to the terminator and the rest are zero. The units after the terminator are never
// used, but the sanitizer would call the whole read an overflow, so the readers are not
// instrumented.
__attribute__((no_sanitize("address"))) static inline wide_word load_word(const WCHAR* p) {
  wide_word w;
  if (__builtin_expect(((ULONG_PTR)p & 4095) <= 4096 - sizeof w, 1)) {
    __builtin_memcpy(&w, p, sizeof w);
    return w;
  }
  w = 0;
  for (int i = 0; i < 4 && p[i]; i++) w |= (wide_word)p[i] << (16 * i);
  return w;
}

// The length of arg and whether it holds a blank or a tab.
__attribute__((no_sanitize("address"))) static SIZE_T measure(const WCHAR* arg, bool* blank) {
  wide_word blanks = 0;
  for (const WCHAR* p = arg;; p += 4) {
    wide_word w = load_word(p);
    wide_word found =
        wide_zero_lanes(w ^ (wide_lanes * u' ')) | wide_zero_lanes(w ^ (wide_lanes * u'\t'));
    wide_word end = wide_zero_lanes(w);
    if (end) {
      // Only the units before the first zero count (a match flagged above it may be false).
      blanks |= found & ((end & (0 - end)) - 1);
      *blank = blanks != 0;
      return (SIZE_T)(p - arg) + (SIZE_T)(__builtin_ctzll(end) / 16);
    }
    blanks |= found;
  }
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

// Copies arg to out up to its first double quote or its end, whichever comes first, and
// returns where it stopped in arg; *out moves past the copy. Whole words are stored, so up to
// three units past the copy are written too: the form's bound leaves that room behind any
// argument (see build_parameters).
__attribute__((no_sanitize("address"))) static const WCHAR* copy_to_quote(const WCHAR* arg,
                                                                          WCHAR** out) {
  const WCHAR* p = arg;
  WCHAR* o = *out;
  for (;; p += 8, o += 8) {
    wide_word w = load_word(p);
    wide_word stops = wide_zero_lanes(w) | wide_zero_lanes(w ^ (wide_lanes * u'"'));
    __builtin_memcpy(o, &w, sizeof w);
    SIZE_T shift = 0;
    if (!stops) {
      w = load_word(p + 4);
      stops = wide_zero_lanes(w) | wide_zero_lanes(w ^ (wide_lanes * u'"'));
      __builtin_memcpy(o + 4, &w, sizeof w);
      shift = 4;
    }
    if (stops) {
      SIZE_T kept = shift + (SIZE_T)(__builtin_ctzll(stops) / 16);
      *out = o + kept;
      return p + kept;
    }
  }
}

// Appends arg's form at out and returns the end of it. Whether an argument is quoted follows
// no pattern a branch predictor could learn, so the quotes are written either way and kept
// only when they belong: the form's bound leaves room for them.
static WCHAR* append_form(WCHAR* out, const WCHAR* arg, bool quoted) {
  // An empty argument's bound (three units) leaves no room for a word: it is written alone.
  if (!*arg) {
    *out++ = u'"';
    *out++ = u'"';
    return out;
  }
  *out = u'"';
  out += quoted;
  const WCHAR* run = arg;
  const WCHAR* stop = copy_to_quote(run, &out);
  while (*stop) {
    // A double quote: the n backslashes before it, already copied, become 2n + 1.
    out = put_backslashes(out, backslashes_before(run, stop) + 1);
    *out++ = u'"';
    run = stop + 1;
    stop = copy_to_quote(run, &out);
  }
  // A closing run of n backslashes becomes 2n before the closing quote.
  out = put_backslashes(out, backslashes_before(run, stop) & (0 - (SIZE_T)quoted));
  *out = u'"';
  return out + quoted;
}

WCHAR* build_parameters(WCHAR** following) {
  // The bound: each argument's 2L + 2 plus its separator, and the terminator.
  // The answers are gathered in a register and stored a whole word at a time, so only the
  // words the arguments fill are written (the table is 8 KiB of stack).
  unsigned long long quoted[recorded_arguments / 64];
  unsigned long long bits = 0;
  SIZE_T size = 1, count = 0;
  for (WCHAR** arg = following; *arg; arg++, count++) {
    bool blank;
    SIZE_T length = measure(*arg, &blank);
    size += 2 * length + 3;
    // Set without a branch: which arguments are quoted follows no pattern.
    bits |= (unsigned long long)(blank | (length == 0)) << (count % 64);
    if (count % 64 == 63) {
      if (count < recorded_arguments) quoted[count / 64] = bits;
      bits = 0;
    }
  }
  if (count % 64 != 0 && count < recorded_arguments) quoted[count / 64] = bits;
  WCHAR* text = (WCHAR*)malloc(size * sizeof(WCHAR));
  if (!text) return nullptr;
  // The copy stores whole words: four units from where it stops. Having read c of an
  // argument's L units, its form so far takes at most 2c units, or 2c + 1 with an opening
  // quote while the blank that asks for it (c < L) is still ahead; of its 2L + 3 that leaves
  // at least three, and the terminator's unit follows. An empty argument is written alone.
  WCHAR* out = text;
  for (SIZE_T k = 0; k < count; k++) {
    const WCHAR* arg = following[k];
    bool is_quoted;
    if (k < recorded_arguments) {
      is_quoted = (quoted[k / 64] >> (k % 64)) & 1;
    } else {
      bool blank;
      is_quoted = measure(arg, &blank) == 0 || blank;
    }
    out = append_form(out, arg, is_quoted);
    *out++ = u' ';
  }
  // Overwrite the last separator; with no arguments the terminator is the only character.
  if (out != text) out--;
  *out = 0;
  return text;
}
