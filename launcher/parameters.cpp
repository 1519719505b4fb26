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
// One pass an argument: its units are copied as they are read, a double quote escaped at
// once (the escape is the same whether or not the argument ends up enclosed). Whether it is
// enclosed shows only at its end; the copy then moves up one unit for the opening quote. The
// only branch on a unit's value in the loop is the one for a quote or the end.
typedef unsigned long long __attribute__((may_alias)) word;
static const word lanes = 0x0001000100010001ull;

// Nonzero when any of the word's four units is zero (the test of wide_length).
static inline word zero_lanes(word w) {
  return (w - lanes) & ~w & (lanes << 15);
}

// Four units at a time while none of them is a terminator, a quote or a backslash, the units
// that change what follows; the word that holds the terminator is read whole, as wide_length
// reads it, hence no sanitizer here.
__attribute__((no_sanitize("address"))) static WCHAR* append_quoted(WCHAR* out, const WCHAR* arg) {
  WCHAR* o = out;
  bool blank = false;
  SIZE_T backslashes = 0;
  for (const WCHAR* p = arg;;) {
    if (((ULONG_PTR)p & 7) == 0) {
      for (;; p += 4, o += 4) {
        word w = *(const word*)p;
        if (zero_lanes(w) | zero_lanes(w ^ (lanes * u'"')) | zero_lanes(w ^ (lanes * u'\\'))) break;
        blank |= (zero_lanes(w ^ (lanes * u' ')) | zero_lanes(w ^ (lanes * u'\t'))) != 0;
        memcpy(o, p, sizeof(w));
        backslashes = 0;
      }
    }
    WCHAR c = *p++;
    if (c == u'"' || c == 0) {
      if (c == 0) break;
      for (SIZE_T i = 0; i <= backslashes; i++) *o++ = u'\\';
      *o++ = c;
      backslashes = 0;
      continue;
    }
    *o++ = c;
    blank |= (c == u' ') | (c == u'\t');
    backslashes = c == u'\\' ? backslashes + 1 : 0;
  }
  if (blank || arg[0] == 0) {
    memmove(out + 1, out, (SIZE_T)(o - out) * sizeof(WCHAR));
    *out = u'"';
    o++;
    for (SIZE_T i = 0; i < backslashes; i++) *o++ = u'\\';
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
