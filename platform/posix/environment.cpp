// SPDX-License-Identifier: MIT
// Stand-in for: GetEnvironmentVariableW, over the Unix environment, in UTF-16 without loss. A
// PATH in Unix form (colon-separated directories) reads as the same directories on drive Z:,
// and a missing PATHEXT reads as one that also finds files without an extension, after those
// with one.
#include <stdlib.h>
#include <string.h>

#include "standin.h"

extern char** environ;

static bool same_name_case_blind(const WCHAR* a, const WCHAR* b, size_t units) {
  for (size_t i = 0; i < units; i++)
    if (standin_upper_case(a[i]) != standin_upper_case(b[i])) return false;
  return true;
}

// Whether an environment entry's name (UTF-8, `bytes` long) equals `name` case-blind. No
// UTF-8 sequence yields more units than bytes, and an ASCII byte is one unit, so an ASCII
// prefix is compared as it stands; only a name with other bytes is converted.
static bool same_entry_name_case_blind(const char* entry, size_t bytes, const WCHAR* name,
                                       size_t units) {
  if (bytes < units) return false;
  size_t i = 0;
  for (; i < bytes && (unsigned char)entry[i] < 0x80; i++)
    if (i >= units || standin_upper_case((WCHAR)entry[i]) != standin_upper_case(name[i]))
      return false;
  if (i == bytes) return true;  // all ASCII and no longer than the name, nor shorter
  size_t entry_units;
  WCHAR* entry_name = standin_utf16_from_utf8(entry, bytes, &entry_units);
  if (!entry_name) return false;
  bool same = entry_units == units && same_name_case_blind(entry_name, name, units);
  free(entry_name);
  return same;
}

// The value of the variable `name`: the exact name first, then the first whose name equals it
// case-blind, as Windows names are; null when there is none. One pass over the environment,
// which is converted nowhere: a missing name costs that pass alone.
static const char* find_variable(const WCHAR* name, size_t units) {
  char short_name[256 * 3];
  char* exact = units <= 256 ? short_name : static_cast<char*>(malloc(units * 3));
  if (!exact) return nullptr;
  size_t exact_bytes = standin_utf8_encode(name, units, exact);
  const char* found = nullptr;
  for (char** entry = environ; entry && *entry; entry++) {
    const char* equals = strchr(*entry, '=');
    if (!equals || equals == *entry) continue;
    size_t bytes = (size_t)(equals - *entry);
    if (bytes == exact_bytes && !memcmp(*entry, exact, bytes)) {
      found = equals + 1;
      break;
    }
    if (!found && same_entry_name_case_blind(*entry, bytes, name, units)) found = equals + 1;
  }
  if (exact != short_name) free(exact);
  return found;
}

static bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A PATH is in Unix form when it does not begin with a drive and each of its colon-separated
// elements is empty, absolute, or holds nothing of Windows' (no semicolon, no backslash): a
// Unix directory may have either in its name ("/x/c;d:/bin" is "/x/c;d" and "/bin").
static bool is_unix_search_path(const char* value, size_t bytes) {
  if (bytes >= 2 && is_letter(value[0]) && value[1] == ':') return false;
  for (size_t start = 0; start <= bytes;) {
    size_t end = start;
    while (end < bytes && value[end] != ':') end++;
    if (end > start && value[start] != '/' &&
        (memchr(value + start, ';', end - start) || memchr(value + start, '\\', end - start)))
      return false;
    start = end + 1;
  }
  return true;
}

// "/usr/bin:/bin" -> "Z:\usr\bin;Z:\bin". An empty element is the current directory on Unix,
// so it becomes "."; a relative one stays relative. Each element reads as the directory it
// names: one with a semicolon is quoted, as the search list's elements may be, and one with
// a backslash, which no Windows name can hold as a character, is left out. Written to
// `out` (room for the count it returns), or only counted when `out` is null.
static size_t windows_search_path(const char* value, size_t bytes, WCHAR* out) {
  size_t o = 0, start = 0;
  bool first = true;
  for (;;) {
    size_t end = start;
    while (end < bytes && value[end] != ':') end++;
    size_t n_bytes = end - start;
    bool unnamable = memchr(value + start, '\\', n_bytes) != nullptr;
    bool quoted = memchr(value + start, ';', n_bytes) != nullptr;
    if (!unnamable) {
      if (!first) {
        if (out) out[o] = u';';
        o++;
      }
      first = false;
      if (quoted) {
        if (out) out[o] = u'"';
        o++;
      }
      if (end == start) {
        if (out) out[o] = u'.';
        o++;
      } else {
        if (value[start] == '/') {
          if (out) out[o] = u'Z', out[o + 1] = u':';
          o += 2;
        }
        size_t n = standin_utf16_decode(value + start, n_bytes, out ? out + o : nullptr);
        if (out)
          for (size_t i = o; i < o + n; i++)
            if (out[i] == u'/') out[i] = u'\\';
        o += n;
      }
      if (quoted) {
        if (out) out[o] = u'"';
        o++;
      }
    }
    if (end == bytes) return o;
    start = end + 1;
  }
}

// Unix programs have no extension: the empty element of the PATHEXT presented when the user
// has none lets the lookup find them, so that they start directly, with the options applied,
// rather than through the shell. It comes last: in a directory that holds a program of the
// target's name with an extension, that program is found first, never a directory (or a
// document) named like the target, which would take the launch to the shell and lose its
// options.
static const char presented_extensions[] = ".bat;.com;.cmd;.exe;";

extern "C" DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t name_units = standin_wide_length(name);
  const char* value = find_variable(name, name_units);
  if (!value && name_units == 7 && same_name_case_blind(name, u"PATHEXT", 7))
    value = presented_extensions;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  size_t bytes = strlen(value);
  bool search_path = name_units == 4 && same_name_case_blind(name, u"PATH", 4) && bytes > 0 &&
                     is_unix_search_path(value, bytes);
  size_t units = search_path ? windows_search_path(value, bytes, nullptr)
                             : standin_utf16_decode(value, bytes, nullptr);
  if (!buffer || size < units + 1) return static_cast<DWORD>(units + 1);
  if (search_path)
    windows_search_path(value, bytes, buffer);
  else
    standin_utf16_decode(value, bytes, buffer);
  buffer[units] = 0;
  // An empty value reads as 0 characters; the last error then tells it from a missing one.
  if (units == 0) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(units);
}
