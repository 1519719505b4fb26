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
static WCHAR* append_quoted(WCHAR* out, const WCHAR* arg) {
  bool quoted = arg[0] == 0;
  bool has_quote = false;
  const WCHAR* end = arg;
  for (; *end; end++) {
    if (*end == u' ' || *end == u'\t') quoted = true;
    if (*end == u'"') has_quote = true;
  }
  if (!quoted && !has_quote) {
    SIZE_T length = (SIZE_T)(end - arg);
    memcpy(out, arg, length * sizeof(WCHAR));
    return out + length;
  }
  SIZE_T backslashes = 0;
  if (quoted) *out++ = u'"';
  for (const WCHAR* p = arg; *p; p++) {
    if (*p == u'\\') {
      *out++ = u'\\';
      backslashes++;
    } else if (*p == u'"') {
      for (SIZE_T i = 0; i <= backslashes; i++) *out++ = u'\\';
      *out++ = u'"';
      backslashes = 0;
    } else {
      *out++ = *p;
      backslashes = 0;
    }
  }
  if (quoted) {
    for (SIZE_T i = 0; i < backslashes; i++) *out++ = u'\\';
    *out++ = u'"';
  }
  return out;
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
