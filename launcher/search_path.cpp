// The lookup of a target that is not a Unix name: the current directory and PATH (or the
// target's own directory) with the PATHEXT extensions. The first file found goes to lpFile.
#include "launch_settings.h"
#include "wide_string.h"

#define SEARCH_LIST_SIZE 8192
#define PATHEXT_SIZE 8192
#define NAME_SIZE 260

static const WCHAR default_extensions[] = u".bat;.com;.cmd;.exe";

static bool contains(const WCHAR* text, WCHAR c) {
  for (; *text; text++)
    if (*text == c) return true;
  return false;
}

static bool has_directory_part(const WCHAR* name) {
  for (; *name; name++)
    if (*name == u'/' || *name == u'\\' || *name == u':') return true;
  return false;
}

// Copies `count` characters and a terminator; the caller has checked that they fit.
static void copy_count(WCHAR* to, const WCHAR* from, SIZE_T count) {
  for (SIZE_T i = 0; i < count; i++) to[i] = from[i];
  to[count] = 0;
}

// Tries the PATHEXT extensions on the candidate, writing each from position m on. Extensions
// that would not fit in the candidate are passed over.
static bool probe_extensions(WCHAR* candidate, SIZE_T m, const WCHAR* extensions) {
  const WCHAR* e = extensions;
  for (;;) {
    const WCHAR* start = e;
    while (*e && *e != u';') e++;
    SIZE_T length = (SIZE_T)(e - start);
    if (m + length < NAME_SIZE) {
      copy_count(candidate + m, start, length);
      if (GetFileAttributesW(candidate) != INVALID_FILE_ATTRIBUTES) return true;
    }
    if (!*e) return false;
    e++;
  }
}

// Builds the candidate for one search-list element: its full path, a backslash and the file
// part. False when the element yields nothing that fits in the candidate; *m is the length.
static bool make_candidate(WCHAR* candidate, WCHAR* element, const WCHAR* start, SIZE_T length,
                           const WCHAR* file_part, SIZE_T* m) {
  for (SIZE_T i = 0; i < NAME_SIZE; i++) candidate[i] = 0;
  if (length >= NAME_SIZE) return false;
  copy_count(candidate, start, length);
  if (length > 0 && candidate[length - 1] == u'"') candidate[--length] = 0;
  const WCHAR* unquoted = candidate[0] == u'"' ? candidate + 1 : candidate;
  wide_copy(element, unquoted);
  DWORD full = GetFullPathNameW(element, NAME_SIZE, candidate, nullptr);
  if (full >= NAME_SIZE) return false;  // its full path does not fit: skip it
  // On failure (an empty element, say) the candidate keeps the element as copied.
  SIZE_T n = wide_length(candidate);
  if (n == 0 || candidate[n - 1] != u'\\') {
    if (n + 1 >= NAME_SIZE) return false;
    candidate[n++] = u'\\';
    candidate[n] = 0;
  }
  SIZE_T part = wide_length(file_part);
  if (n + part >= NAME_SIZE) return false;
  copy_count(candidate + n, file_part, part);
  *m = n + part;
  return true;
}

const WCHAR* next_search_element(const WCHAR* position, SIZE_T* length) {
  const WCHAR* start = position;
  bool quoted = false;
  while (*position && (quoted || *position != u';')) {
    if (*position == u'"') quoted = !quoted;
    position++;
  }
  *length = (SIZE_T)(position - start);
  if (*position == u';') position++;
  return position;
}

void search_path(const WCHAR* target) {
  WCHAR search_list[SEARCH_LIST_SIZE];
  WCHAR file_part[NAME_SIZE];
  WCHAR extensions[PATHEXT_SIZE];
  WCHAR candidate[NAME_SIZE];
  WCHAR element[NAME_SIZE];
  WIN32_FIND_DATAW find_data;
  bool has_extension;
  // The target's own directory is one element: a semicolon in its name does not split it.
  bool one_directory = false;

  if (has_directory_part(target)) {
    // Only the target's own directory is searched. A full path that does not fit, or a name
    // after its last backslash that no candidate could hold, leaves the target as given.
    DWORD full = GetFullPathNameW(target, SEARCH_LIST_SIZE, search_list, nullptr);
    WCHAR* last = nullptr;
    if (full != 0 && full < SEARCH_LIST_SIZE)
      for (WCHAR* p = search_list; *p; p++)
        if (*p == u'\\') last = p;
    if (!last || wide_length(last + 1) >= NAME_SIZE) {
      launch_settings.shell_execute.lpFile = target;
      return;
    }
    wide_copy(file_part, last + 1);
    has_extension = contains(file_part, u'.');
    last[1] = 0;
    one_directory = true;
  } else {
    search_list[0] = u'.';
    search_list[1] = u';';
    DWORD length = GetEnvironmentVariableW(u"PATH", search_list + 2, SEARCH_LIST_SIZE - 2);
    if (length == 0 || length > SEARCH_LIST_SIZE - 3) search_list[1] = 0;
    has_extension = contains(target, u'.');
    if (wide_length(target) > NAME_SIZE - 1) {
      launch_settings.shell_execute.lpFile = target;
      return;
    }
    wide_copy(file_part, target);
  }

  DWORD length = GetEnvironmentVariableW(u"PATHEXT", extensions, PATHEXT_SIZE);
  if (length == 0 || length > PATHEXT_SIZE - 1) wide_copy(extensions, default_extensions);

  DBG_TRACE(start_channel, "Searching in '%s' for '%s'\n", dbg_wstr(search_list),
            dbg_wstr(file_part));

  const WCHAR* position = search_list;
  bool found = false;
  while (!found && *position) {
    const WCHAR* start = position;
    SIZE_T element_length;
    if (one_directory) {
      element_length = wide_length(position);
      position += element_length;
    } else {
      position = next_search_element(position, &element_length);
    }

    SIZE_T m;
    if (!make_candidate(candidate, element, start, element_length, file_part, &m)) continue;
    if (has_extension && GetFileAttributesW(candidate) != INVALID_FILE_ATTRIBUTES) {
      found = true;
      break;
    }
    // One query tells whether anything of that name is here before the extensions are tried.
    if (m + 2 >= NAME_SIZE) continue;
    candidate[m] = u'.';
    candidate[m + 1] = u'*';
    candidate[m + 2] = 0;
    HANDLE find = FindFirstFileW(candidate, &find_data);
    if (find == INVALID_HANDLE_VALUE) continue;
    FindClose(find);
    found = probe_extensions(candidate, m, extensions);
  }

  if (!found) {
    launch_settings.shell_execute.lpFile = target;
    return;
  }
  WCHAR* copy = _wcsdup(candidate);
  if (!copy) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, target);
  launch_settings.shell_execute.lpFile = copy;
}
