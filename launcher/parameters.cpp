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
static WCHAR* append_quoted(WCHAR* out, const WCHAR* arg) {
  WCHAR* o = out;
  bool blank = false;
  SIZE_T backslashes = 0;
  for (const WCHAR* p = arg;; p++) {
    WCHAR c = *p;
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

// Length of an argument, four units at a time. An aligned eight-byte word never crosses a page,
// so reading the whole word that holds the terminator stays within mapped memory, as the C
// library's own strlen does; the units after the terminator are never used. The sanitizer
// would call that read an overflow, so it is not instrumented.
__attribute__((no_sanitize("address"))) static SIZE_T argument_length(const WCHAR* text) {
  const WCHAR* p = text;
  while (((ULONG_PTR)p & 7) != 0) {
    if (*p == 0) return (SIZE_T)(p - text);
    p++;
  }
  typedef unsigned long long __attribute__((may_alias)) word;
  const word low = 0x0001000100010001ull, high = 0x8000800080008000ull;
  for (const word* w = (const word*)p;; w++) {
    // A lane's top bit is set in `zero` for the first zero unit of the word, and never for a
    // unit before it (no borrow reaches a lane below the first zero one). Little-endian: the
    // lowest lane is the first unit.
    word zero = (*w - low) & ~*w & high;
    if (zero) return (SIZE_T)((const WCHAR*)w - text) + (SIZE_T)(__builtin_ctzll(zero) / 16);
  }
}

WCHAR* build_parameters(WCHAR** following) {
  // The bound: each argument's 2L + 2 plus its separator, and the terminator.
  SIZE_T size = 1;
  for (WCHAR** arg = following; *arg; arg++) size += 2 * argument_length(*arg) + 3;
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
