// SPDX-License-Identifier: MIT
// Stand-in for: CompareStringW, CompareStringOrdinal, GetOEMCP, WideCharToMultiByte,
// MultiByteToWideChar. Every code page the launcher names (ANSI, OEM, UTF-8) is UTF-8 here,
// converted without loss like host names. Case-blind comparison goes through Unicode's simple case
// folding (names uppercase instead), with the Turkish and Azeri i where the locale asks for them.
#include <stdlib.h>
#include <string.h>

#include "standin.h"

// The length a count stands for: -1 means up to the null, which is then included when
// `with_null` (as the conversions count it) and left out for comparisons.
static size_t wide_count(const WCHAR* text, int count, bool with_null) {
  if (count >= 0) return static_cast<size_t>(count);
  return standin_wide_length(text) + (with_null ? 1 : 0);
}

// Whether the host's locale, read as setlocale reads LC_CTYPE (LC_ALL, then LC_CTYPE, then
// LANG, the first one set and not empty), is Turkish or Azeri.
static bool host_locale_is_turkic(void) {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = getenv(name);
    if (!value || !value[0]) continue;
    bool turkic = (value[0] == 't' && value[1] == 'r') || (value[0] == 'a' && value[1] == 'z');
    return turkic && (value[2] == 0 || value[2] == '_' || value[2] == '.' || value[2] == '@');
  }
  return false;
}

// Under Turkish and Azeri rules (the locales of code analysis warning C6401) dotted and
// dotless i are two letters, each with its own capital: I pairs with U+0131 and U+0130 with i.
// Every other locale pairs I with i, as the invariant one does.
static bool turkic_casing(LCID locale) {
  static const LCID turkish = 0x041F, azeri_latin = 0x042C;
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT)
    return host_locale_is_turkic();
  return locale == turkish || locale == azeri_latin;
}

static WCHAR fold_turkic(WCHAR c) {
  if (c == u'I') return 0x0131;
  if (c == 0x0130) return u'i';
  return standin_fold_case(c);
}

static WCHAR unit_itself(WCHAR c) {
  return c;
}

// Compares unit by unit through `mapping`, then by length.
static int compare_mapped(LPCWSTR string1, int count1, LPCWSTR string2, int count2,
                          WCHAR (*mapping)(WCHAR)) {
  size_t n1 = wide_count(string1, count1, false), n2 = wide_count(string2, count2, false);
  for (size_t i = 0; i < n1 && i < n2; i++) {
    WCHAR a = mapping(string1[i]), b = mapping(string2[i]);
    if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (n1 == n2) return CSTR_EQUAL;
  return n1 < n2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

extern "C" int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR string1, int count1,
                                     LPCWSTR string2, int count2) {
  if (!string1 || !string2 || count1 < -1 || count2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~NORM_IGNORECASE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (!(flags & NORM_IGNORECASE))
    return compare_mapped(string1, count1, string2, count2, unit_itself);
  return compare_mapped(string1, count1, string2, count2,
                        turkic_casing(locale) ? fold_turkic : standin_fold_case);
}

// Unit by unit, case-blind as file names compare: through the same uppercase mapping.
extern "C" int WINAPI CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2,
                                           BOOL ignore_case) {
  if (!string1 || !string2 || count1 < -1 || count2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return compare_mapped(string1, count1, string2, count2,
                        ignore_case ? standin_upper_case : unit_itself);
}

extern "C" UINT WINAPI GetOEMCP(void) {
  return CP_UTF8;
}

static bool is_utf8_code_page(UINT code_page) {
  return code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_UTF8;
}

extern "C" int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_chars,
                                          LPSTR multi, int multi_bytes, LPCSTR default_char,
                                          BOOL* used_default_char) {
  // UTF-8 has no default character, as on Windows.
  if (!is_utf8_code_page(code_page) || !wide || wide_chars == 0 || wide_chars < -1 ||
      multi_bytes < 0 || (multi_bytes > 0 && !multi) || default_char || used_default_char) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // Measured first, then converted in place: no allocation that could fail.
  size_t units = wide_count(wide, wide_chars, true);
  size_t bytes = standin_utf8_encode(wide, units, nullptr);
  int result = static_cast<int>(bytes);
  if (bytes > 0x7fffffff) {
    SetLastError(ERROR_INVALID_PARAMETER);
    result = 0;
  } else if (multi_bytes > 0) {
    if (bytes > static_cast<size_t>(multi_bytes)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      result = 0;
    } else {
      standin_utf8_encode(wide, units, multi);
    }
  }
  return result;
}

extern "C" int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi,
                                          int multi_bytes, LPWSTR wide, int wide_chars) {
  if (!is_utf8_code_page(code_page) || !multi || multi_bytes == 0 || multi_bytes < -1 ||
      wide_chars < 0 || (wide_chars > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t bytes = multi_bytes < 0 ? strlen(multi) + 1 : static_cast<size_t>(multi_bytes);
  size_t units = standin_utf16_decode(multi, bytes, nullptr);
  int result = static_cast<int>(units);
  if (units > 0x7fffffff) {
    SetLastError(ERROR_INVALID_PARAMETER);
    result = 0;
  } else if (wide_chars > 0) {
    if (units > static_cast<size_t>(wide_chars)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      result = 0;
    } else {
      standin_utf16_decode(multi, bytes, wide);
    }
  }
  return result;
}
