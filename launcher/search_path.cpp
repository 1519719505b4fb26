// SPDX-License-Identifier: MIT
// The lookup of a target that is not a Unix name: the current directory and PATH (or the
// target's own directory) with the PATHEXT extensions. The first file found goes to lpFile.
#include "launch_settings.h"
#include "wide_string.h"

#define SEARCH_LIST_SIZE 8192
#define PATHEXT_SIZE 8192
#define NAME_SIZE 260
// Slots of the table of directories searched: twice the most a search list can fill.
#define VISITED_SLOTS 8192
#define VISITED_FILL 4096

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

// A call failed for want of memory or descriptors: what it would have found is unknown, so the
// lookup stops there rather than taking a later directory's file for this one.
static void stop_on_resource_failure(const WCHAR* target) {
  DWORD error = GetLastError();
  if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
      error == ERROR_TOO_MANY_OPEN_FILES)
    fatal_string_error(STRING_LAUNCH_FAILED, error, target);
}

// Copies `count` characters and a terminator; the caller has checked that they fit.
static void copy_count(WCHAR* to, const WCHAR* from, SIZE_T count) {
  for (SIZE_T i = 0; i < count; i++) to[i] = from[i];
  to[count] = 0;
}

// Tries the PATHEXT extensions on the candidate, writing each from position m on. Extensions
// that would not fit in the candidate are passed over.
static bool probe_extensions(WCHAR* candidate, SIZE_T m, const WCHAR* extensions,
                             const WCHAR* target) {
  const WCHAR* e = extensions;
  for (;;) {
    const WCHAR* start = e;
    while (*e && *e != u';') e++;
    SIZE_T length = (SIZE_T)(e - start);
    if (m + length < NAME_SIZE) {
      copy_count(candidate + m, start, length);
      if (GetFileAttributesW(candidate) != INVALID_FILE_ATTRIBUTES) return true;
      stop_on_resource_failure(target);
    }
    if (!*e) return false;
    e++;
  }
}

// Writes the directory of one search-list element into the candidate: its full path and a
// backslash. False when that does not fit; *n is its length.
static bool element_directory(WCHAR* candidate, WCHAR* element, const WCHAR* start, SIZE_T length,
                              SIZE_T* n, const WCHAR* target) {
  for (SIZE_T i = 0; i < NAME_SIZE; i++) candidate[i] = 0;
  if (length >= NAME_SIZE) return false;
  copy_count(candidate, start, length);
  if (length > 0 && candidate[length - 1] == u'"') candidate[--length] = 0;
  const WCHAR* unquoted = candidate[0] == u'"' ? candidate + 1 : candidate;
  wide_copy(element, unquoted);
  DWORD full = GetFullPathNameW(element, NAME_SIZE, candidate, nullptr);
  if (full >= NAME_SIZE) return false;  // its full path does not fit: skip it
  // On failure (an empty element, say) the candidate keeps the element as copied.
  if (full == 0) stop_on_resource_failure(target);
  SIZE_T end = wide_length(candidate);
  if (end == 0 || candidate[end - 1] != u'\\') {
    if (end + 1 >= NAME_SIZE) return false;
    candidate[end++] = u'\\';
    candidate[end] = 0;
  }
  *n = end;
  return true;
}

// The directories searched so far, by their full paths: a directory named again (a PATH that
// repeats itself) holds nothing it did not hold the first time. Each slot holds the element's
// place in the search list (+1) and the hash of its directory; it is read in the frame, with
// no allocation.
struct visited_table {
  DWORD hash[VISITED_SLOTS];
  WORD start[VISITED_SLOTS];
  WORD length[VISITED_SLOTS];
  SIZE_T filled;
  SIZE_T mask;  // the slots in use, twice as many as the list has elements, less one
};

// Clears as many slots as the search list can fill, so that a short PATH touches a few
// lines of the table rather than all of its pages.
static void clear_visited(visited_table* table, const WCHAR* search_list) {
  SIZE_T elements = 1;
  for (const WCHAR* p = search_list; *p; p++) elements += *p == u';';
  SIZE_T slots = 16;
  while (slots < VISITED_SLOTS && slots < 2 * elements) slots *= 2;
  for (SIZE_T i = 0; i < slots; i++) table->start[i] = 0;
  table->mask = slots - 1;
  table->filled = 0;
}

static DWORD directory_hash(const WCHAR* directory, SIZE_T n) {
  DWORD h = 2166136261u;
  for (SIZE_T i = 0; i < n; i++) h = (h ^ directory[i]) * 16777619u;
  return h;
}

// Whether the directory (the candidate's first n characters, of the element at `start`) was
// searched before; if not, it is recorded. A hash that matches is confirmed by building that
// element's directory again.
static bool visited_before(visited_table* table, const WCHAR* search_list, const WCHAR* start,
                           SIZE_T length, const WCHAR* directory, SIZE_T n, const WCHAR* target) {
  DWORD h = directory_hash(directory, n);
  SIZE_T slot = h & table->mask;
  for (; table->start[slot]; slot = (slot + 1) & table->mask) {
    if (table->hash[slot] != h) continue;
    WCHAR other[NAME_SIZE], element[NAME_SIZE];
    SIZE_T other_n;
    if (!element_directory(other, element, search_list + table->start[slot] - 1,
                           table->length[slot], &other_n, target))
      continue;
    bool same = other_n == n;
    for (SIZE_T i = 0; same && i < n; i++) same = other[i] == directory[i];
    if (same) return true;
  }
  if (table->filled < VISITED_FILL && table->filled < (table->mask + 1) / 2) {
    table->hash[slot] = h;
    table->start[slot] = (WORD)(start - search_list + 1);
    table->length[slot] = (WORD)length;
    table->filled++;
  }
  return false;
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
  visited_table visited;
  // Read only on the PATH road, after clear_visited; set here as GCC cannot see that.
  visited.mask = 0;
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
  if (!one_directory) clear_visited(&visited, search_list);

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

    SIZE_T n;
    if (!element_directory(candidate, element, start, element_length, &n, target)) continue;
    SIZE_T part = wide_length(file_part);
    if (n + part >= NAME_SIZE) continue;
    if (!one_directory &&
        visited_before(&visited, search_list, start, element_length, candidate, n, target))
      continue;
    copy_count(candidate + n, file_part, part);
    SIZE_T m = n + part;
    if (has_extension) {
      if (GetFileAttributesW(candidate) != INVALID_FILE_ATTRIBUTES) {
        found = true;
        break;
      }
      stop_on_resource_failure(target);
    }
    // One query tells whether anything of that name is here before the extensions are tried.
    if (m + 2 >= NAME_SIZE) continue;
    candidate[m] = u'.';
    candidate[m + 1] = u'*';
    candidate[m + 2] = 0;
    HANDLE find = FindFirstFileW(candidate, &find_data);
    if (find == INVALID_HANDLE_VALUE) {
      stop_on_resource_failure(target);
      continue;
    }
    FindClose(find);
    found = probe_extensions(candidate, m, extensions, target);
  }

  if (!found) {
    launch_settings.shell_execute.lpFile = target;
    return;
  }
  WCHAR* copy = _wcsdup(candidate);
  if (!copy) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, target);
  launch_settings.shell_execute.lpFile = copy;
}
