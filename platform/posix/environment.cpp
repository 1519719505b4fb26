// Stand-in for: GetEnvironmentVariableW, over the Unix environment, in UTF-16 without loss. A
// PATH in Unix form (colon-separated directories) reads as the same directories on drive Z:,
// and a missing PATHEXT reads as one that also finds files without an extension.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "standin.h"

extern char** environ;

static bool same_name_case_blind(const WCHAR* a, const WCHAR* b, size_t units) {
  for (size_t i = 0; i < units; i++)
    if (standin_fold_case(a[i]) != standin_fold_case(b[i])) return false;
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
    if (i >= units || standin_fold_case((WCHAR)entry[i]) != standin_fold_case(name[i]))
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
// case-blind, as Windows names are. Null when there is none.
static const char* find_variable(const WCHAR* name, size_t units) {
  char* exact = standin_utf8_from_utf16(name, units, nullptr);
  if (!exact) return nullptr;
  const char* value = getenv(exact);
  free(exact);
  if (value) return value;
  for (char** entry = environ; entry && *entry; entry++) {
    const char* equals = strchr(*entry, '=');
    if (!equals || equals == *entry) continue;
    if (same_entry_name_case_blind(*entry, (size_t)(equals - *entry), name, units))
      return equals + 1;
  }
  return nullptr;
}

static bool is_letter(WCHAR c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A PATH is in Unix form when nothing in it is Windows's: no semicolon, no backslash, and no
// drive letter at its start.
static bool is_unix_search_path(const std::u16string& value) {
  if (value.find_first_of(u";\\") != std::u16string::npos) return false;
  if (value.size() >= 2 && is_letter(value[0]) && value[1] == u':') return false;
  return true;
}

// "/usr/bin:/bin" -> "Z:\usr\bin;Z:\bin". An empty element is the current directory on Unix,
// so it becomes "."; a relative one stays relative.
static std::u16string windows_search_path(const std::u16string& value) {
  std::u16string out;
  size_t start = 0;
  for (;;) {
    size_t colon = value.find(u':', start);
    std::u16string element =
        value.substr(start, colon == std::u16string::npos ? colon : colon - start);
    if (!out.empty() || start > 0) out += u';';
    if (element.empty()) {
      out += u'.';
    } else {
      if (element[0] == u'/') out += u"Z:";
      for (char16_t c : element) out += c == u'/' ? u'\\' : c;
    }
    if (colon == std::u16string::npos) break;
    start = colon + 1;
  }
  return out;
}

extern "C" DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) try {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t name_units = standin_wide_length(name);
  const char* value = find_variable(name, name_units);
  // Unix programs have no extension: the empty first element lets the lookup find them, so
  // that they start directly, with the options applied, rather than through the shell.
  if (!value && name_units == 7 && same_name_case_blind(name, u"PATHEXT", 7))
    value = ";.bat;.com;.cmd;.exe";
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  size_t units;
  WCHAR* converted = standin_utf16_from_utf8(value, strlen(value), &units);
  if (!converted) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::u16string text(converted, units);
  free(converted);
  if (name_units == 4 && same_name_case_blind(name, u"PATH", 4) && !text.empty() &&
      is_unix_search_path(text))
    text = windows_search_path(text);
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  // An empty value reads as 0 characters; the last error then tells it from a missing one.
  if (text.empty()) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
} catch (const std::bad_alloc&) {
  return standin_out_of_memory(DWORD{0});
} catch (const std::length_error&) {
  return standin_out_of_memory(DWORD{0});
}
