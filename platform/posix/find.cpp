// FindFirstFileW and FindClose over a Unix directory, with Windows's wildcard rules
// (case-blind; "name.*" also matches "name"), and the find handle's close (standin_close_find).
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "standin.h"

// Only the first match is ever asked for (there is no FindNextFileW here), so the handle
// holds nothing else.
struct find_record {
  standin_handle header;
};

// Windows reads a pattern with the DOS rules: '?' may match nothing at a dot or at the end,
// a dot before a wildcard (or at the end) may match the end of the name, and '*' before a dot
// stops at the name's last dot. These stand for the rewritten characters.
enum : char16_t {
  dos_star = 0xF001,  // '*' followed by '.'
  dos_qm = 0xF002,    // '?'
  dos_dot = 0xF003,   // '.' followed by '?' or '*', or ending the pattern
};

static std::u16string dos_pattern(const std::u16string& pattern) {
  std::u16string out;
  for (size_t i = 0; i < pattern.size(); i++) {
    char16_t c = pattern[i];
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    if (c == u'?') {
      out += dos_qm;
    } else if (c == u'*' && next == u'.') {
      out += dos_star;
    } else if (c == u'.' && (next == u'?' || next == u'*' || next == 0)) {
      out += dos_dot;
    } else {
      out += c == u'*' ? c : standin_upcase(c);
    }
  }
  return out;
}

// Matches the upcased name from `n` against the rewritten pattern from `p`.
static bool matches(const std::u16string& pattern, size_t p, const std::u16string& name, size_t n) {
  if (p == pattern.size()) return n == name.size();
  switch (pattern[p]) {
    case u'*':
      for (size_t k = n; k <= name.size(); k++)
        if (matches(pattern, p + 1, name, k)) return true;
      return false;
    case dos_star: {
      size_t last_dot = name.find_last_of(u'.');
      size_t limit = last_dot != std::u16string::npos && last_dot >= n ? last_dot : name.size();
      for (size_t k = n; k <= limit; k++)
        if (matches(pattern, p + 1, name, k)) return true;
      return false;
    }
    case dos_qm:
      if (n == name.size() || name[n] == u'.') return matches(pattern, p + 1, name, n);
      return matches(pattern, p + 1, name, n + 1);
    case dos_dot:
      if (n == name.size()) return matches(pattern, p + 1, name, n);
      return name[n] == u'.' && matches(pattern, p + 1, name, n + 1);
    default:
      return n < name.size() && name[n] == pattern[p] && matches(pattern, p + 1, name, n + 1);
  }
}

static std::u16string upcased(const char* name) {
  size_t units;
  WCHAR* converted = standin_utf16_from_utf8(name, strlen(name), &units);
  std::u16string result;
  if (converted) {
    for (size_t i = 0; i < units; i++) result += standin_upcase(converted[i]);
    free(converted);
  }
  return result;
}

// How many units at the rewritten pattern's start are ASCII literals: a matching name's
// first units must be these, in order.
static size_t ascii_literal_prefix(const std::u16string& pattern) {
  size_t n = 0;
  while (n < pattern.size() && pattern[n] < 0x80 && pattern[n] != u'*') n++;
  return n;
}

// Whether the host name can match a pattern whose first `count` units are the ASCII
// literals `prefix`, told from its bytes alone: a byte below 0x80 is that unit, any other
// byte becomes a unit above 0x7F, and the folding never maps a unit across that line. This
// passes over nearly every entry of a large directory without converting its name.
static bool may_match(const char* name, const std::u16string& prefix, size_t count) {
  for (size_t i = 0; i < count; i++) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (b == 0 || b >= 0x80) return false;
    if ((b >= 'a' && b <= 'z' ? b - 0x20 : b) != prefix[i]) return false;
  }
  return true;
}

static FILETIME file_time(const struct timespec& t) {
  // 100-nanosecond intervals since 1601-01-01.
  unsigned long long ticks =
      (static_cast<unsigned long long>(t.tv_sec) + 11644473600ull) * 10000000ull + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

static void fill_find_data(const std::string& directory, const std::string& name,
                           WIN32_FIND_DATAW* data) {
  memset(data, 0, sizeof *data);
  std::string path = directory == "/" ? "/" + name : directory + "/" + name;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 || lstat(path.c_str(), &info) == 0) {
    data->dwFileAttributes = standin_attributes(path.c_str(), &info);
    data->ftCreationTime = file_time(info.st_ctim);
    data->ftLastAccessTime = file_time(info.st_atim);
    data->ftLastWriteTime = file_time(info.st_mtim);
    if (!S_ISDIR(info.st_mode)) {
      unsigned long long size = static_cast<unsigned long long>(info.st_size);
      data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
      data->nFileSizeLow = static_cast<DWORD>(size);
    }
  } else {
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  size_t units;
  WCHAR* wide = standin_utf16_from_utf8(name.data(), name.size(), &units);
  if (wide) {
    size_t n = std::min(units, static_cast<size_t>(MAX_PATH - 1));
    memcpy(data->cFileName, wide, n * sizeof(WCHAR));
    free(wide);
  }
}

static bool is_slash(WCHAR c) {
  return c == u'/' || c == u'\\';
}

extern "C" HANDLE WINAPI FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data) {
  if (!file_name || !find_data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The directory part ends at the last slash (or at the drive's colon); the rest is the
  // pattern its entries are matched against.
  size_t length = standin_wide_length(file_name);
  size_t pattern_start = 0;
  for (size_t i = 0; i < length; i++)
    if (is_slash(file_name[i]) || (i == 1 && file_name[i] == u':')) pattern_start = i + 1;
  std::u16string directory_name(file_name, pattern_start);
  std::u16string pattern(file_name + pattern_start, length - pattern_start);
  if (directory_name.empty()) directory_name = u".";
  DWORD error;
  char* directory = standin_unix_path(directory_name.c_str(), &error);
  if (!directory) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // opendir opens with O_DIRECTORY: anything but a directory fails, without being opened.
  DIR* dir = opendir(directory);
  if (!dir) {
    free(directory);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string rule = dos_pattern(pattern);
  size_t literals = ascii_literal_prefix(rule);
  std::vector<std::pair<std::u16string, std::string>> found;
  bool root = strcmp(directory, "/") == 0;
  while (dirent* entry = readdir(dir)) {
    // The root of a drive has no "." and ".." entries on Windows.
    if (root && (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))) continue;
    if (!may_match(entry->d_name, rule, literals)) continue;
    std::u16string key = upcased(entry->d_name);
    if (!pattern.empty() && matches(rule, 0, key, 0)) found.emplace_back(key, entry->d_name);
  }
  closedir(dir);
  HANDLE result = INVALID_HANDLE_VALUE;
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
  } else {
    std::sort(found.begin(), found.end());
    find_record* record = new find_record{{standin_handle_find}};
    fill_find_data(directory, found[0].second, find_data);
    standin_register_handle(&record->header);
    result = &record->header;
  }
  free(directory);
  return result;
}

BOOL standin_close_find(standin_handle* handle) {
  delete reinterpret_cast<find_record*>(handle);
  return TRUE;
}

extern "C" BOOL WINAPI FindClose(HANDLE find) {
  standin_handle* record = standin_handle_of(find, standin_handle_find);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(find);
}
