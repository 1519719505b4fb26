// SPDX-License-Identifier: MIT
// Stand-in for: FindFirstFileW, FindNextFileW, FindClose, over a Unix directory with Windows's
// wildcard rules (case-blind; "name.*" also matches "name"), and the find handle's close
// (standin_close_find). A directory is matched while it is read, or from the listing kept for
// it while it is unchanged.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "standin.h"

// A match found after the first, for FindNextFileW.
struct later_match {
  char* bytes;
  WCHAR* wide;
  size_t units;
};

// Matches gathered for FindNextFileW; `complete` while every match offered is held.
struct match_list {
  later_match* items;
  size_t count, room;
  bool complete;
};

// The read that finds the first match gathers the others as it goes, so that FindNextFileW
// reads nothing; where that read could not gather them all (memory refused, or the answer came
// from a query asked before), the first FindNextFileW reads the directory once more for them.
struct find_record {
  standin_handle header;
  char* directory;  // the Unix directory matched
  WCHAR* pattern;
  size_t pattern_units;
  char* first;  // the first match's bytes, and its name
  WCHAR* first_wide;
  size_t first_units;
  bool gathered;
  bool sorted;
  match_list later;  // in name order once sorted
  size_t next;
};

// How many units at the pattern's start are plain ASCII characters that each match one
// unit: a matching name's first units must be these, in order, uppercased.
static size_t ascii_literal_prefix(const WCHAR* pattern, size_t units) {
  size_t n = 0;
  while (n < units && pattern[n] < 0x80 && pattern[n] != u'*' && pattern[n] != u'?' &&
         pattern[n] != u'.' && pattern[n] != u'<' && pattern[n] != u'>' && pattern[n] != u'"')
    n++;
  return n;
}

// Whether the host name can match a pattern whose first `count` units are the ASCII
// literals `prefix`, told from its bytes alone: a byte below 0x80 is that unit, any other
// byte becomes a unit above 0x7F, and the uppercase mapping takes a unit across that line
// only into the few letters standin_uppercased_from_beyond_ascii names. This passes over
// nearly every entry of a large directory without converting its name; both sides are ASCII
// where they are compared, so the mapping is the letters' alone, inline: the test runs for
// every entry of every directory searched.
static bool may_match(const char* name, const WCHAR* prefix, size_t count) {
  for (size_t i = 0; i < count; i++) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    WCHAR upper = standin_upper_ascii(prefix[i]);
    if (b >= 0x80 && standin_uppercased_from_beyond_ascii(upper)) return true;
    if (b == 0 || b >= 0x80) return false;
    if (standin_upper_ascii(b) != upper) return false;
  }
  return true;
}

// Orders names as their uppercased units do (then by their bytes), so the first match
// reported does not depend on the directory's order.
static int compare_names(const WCHAR* a, size_t a_units, const char* a_bytes, const WCHAR* b,
                         size_t b_units, const char* b_bytes) {
  for (size_t i = 0; i < a_units && i < b_units; i++) {
    WCHAR x = standin_upper_case(a[i]), y = standin_upper_case(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a_units != b_units) return a_units < b_units ? -1 : 1;
  return strcmp(a_bytes, b_bytes);
}

static FILETIME file_time(const struct timespec& t) {
  // 100-nanosecond intervals since 1601-01-01.
  unsigned long long ticks =
      (static_cast<unsigned long long>(t.tv_sec) + 11644473600ull) * 10000000ull + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

static void fill_find_data(const char* directory, const char* name, const WCHAR* wide, size_t units,
                           WIN32_FIND_DATAW* data) {
  memset(data, 0, sizeof *data);
  size_t directory_length = strlen(directory), name_length = strlen(name);
  char* path = static_cast<char*>(malloc(directory_length + name_length + 2));
  struct stat info;
  if (path) {
    memcpy(path, directory, directory_length);
    size_t n = directory_length;
    if (n == 0 || path[n - 1] != '/') path[n++] = '/';
    memcpy(path + n, name, name_length + 1);
  }
  if (path && (stat(path, &info) == 0 || lstat(path, &info) == 0)) {
    data->dwFileAttributes = standin_attributes(path, &info);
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
  free(path);
  size_t n = units < MAX_PATH - 1 ? units : MAX_PATH - 1;
  memcpy(data->cFileName, wide, n * sizeof(WCHAR));
}

static bool is_slash(WCHAR c) {
  return c == u'/' || c == u'\\';
}

static void free_matches(match_list* list) {
  for (size_t i = 0; i < list->count; i++) {
    free(list->items[i].bytes);
    free(list->items[i].wide);
  }
  free(list->items);
  list->items = nullptr;
  list->count = list->room = 0;
}

// Adds a copy of a match to the list; a refused allocation leaves the list incomplete.
static void add_match(match_list* list, const char* bytes, size_t length, const WCHAR* wide,
                      size_t units) {
  if (!list->complete) return;
  if (list->count == list->room) {
    size_t more = list->room ? 2 * list->room : 8;
    auto grown = static_cast<later_match*>(realloc(list->items, more * sizeof(later_match)));
    if (!grown) {
      list->complete = false;
      return;
    }
    list->items = grown;
    list->room = more;
  }
  later_match* match = &list->items[list->count];
  match->bytes = static_cast<char*>(malloc(length + 1));
  match->wide = static_cast<WCHAR*>(malloc(units * sizeof(WCHAR) + 1));
  if (!match->bytes || !match->wide) {
    free(match->bytes);
    free(match->wide);
    list->complete = false;
    return;
  }
  memcpy(match->bytes, bytes, length + 1);
  memcpy(match->wide, wide, units * sizeof(WCHAR));
  match->units = units;
  list->count++;
}

static int compare_later(const void* a, const void* b) {
  auto x = static_cast<const later_match*>(a);
  auto y = static_cast<const later_match*>(b);
  return compare_names(x->wide, x->units, x->bytes, y->wide, y->units, y->bytes);
}

static void sort_matches(match_list* list) {
  if (list->count > 1) qsort(list->items, list->count, sizeof(later_match), compare_later);
}

// The best match so far: its bytes and its name converted, held here so that a directory
// can be matched while it is read with nothing allocated for the answer; and every match, for
// FindNextFileW, as far as memory allows.
struct first_match {
  bool found;
  size_t units;
  WCHAR wide[NAME_MAX + 1];
  char bytes[NAME_MAX + 1];
  size_t offset;  // where the kept listing holds it
  match_list all;
};

// A pattern compiled once for all entries of a directory.
struct matcher {
  standin_wildcard* wildcard;
  const WCHAR* pattern;
  size_t literals;
  bool root;
};

// The full match of an entry that passed the test of its bytes, apart from match_entry so that
// the entries refused there cost no frame for the converted name.
__attribute__((noinline)) static void offer_entry(const matcher& m, const char* entry,
                                                  size_t length, size_t offset, first_match* best) {
  WCHAR wide[NAME_MAX + 1];
  size_t units = standin_utf16_decode(entry, length, wide);
  // A name that holds a character Windows forbids in names is no name of a Windows
  // directory: no query lists it.
  for (size_t i = 0; i < units; i++)
    if (standin_forbidden_in_names(wide[i])) return;
  if (!standin_wildcard_matches(m.wildcard, wide, units)) return;
  add_match(&best->all, entry, length, wide, units);
  if (best->found && compare_names(wide, units, entry, best->wide, best->units, best->bytes) >= 0)
    return;
  best->found = true;
  best->units = units;
  memcpy(best->wide, wide, units * sizeof(WCHAR));
  memcpy(best->bytes, entry, length + 1);
  best->offset = offset;
}

// Offers one entry to the match; `offset` is where a kept listing holds it. Most entries are
// refused by their first bytes, before their length is counted.
static inline void match_entry(const matcher& m, const char* entry, size_t offset,
                               first_match* best) {
  if (!may_match(entry, m.pattern, m.literals)) return;
  // The root of a drive has no "." and ".." entries on Windows.
  if (m.root && (!strcmp(entry, ".") || !strcmp(entry, ".."))) return;
  size_t length = strlen(entry);
  if (length > NAME_MAX) return;
  offer_entry(m, entry, length, offset, best);
}

static void remember_query(standin_listing* listing, const WCHAR* pattern, size_t pattern_units,
                           const first_match& best) {
  free(listing->query);
  listing->query = static_cast<WCHAR*>(malloc(pattern_units * sizeof(WCHAR) + 1));
  if (!listing->query) return;
  memcpy(listing->query, pattern, pattern_units * sizeof(WCHAR));
  listing->query_units = pattern_units;
  listing->query_match = best.found ? best.offset : SIZE_MAX;
}

// Matches the directory's entries against the pattern and keeps the first in name order: from
// the listing kept for it, or while reading it, with nothing allocated for the answer; the
// other matches are gathered beside it (best->all, in the directory's order), as memory allows.
// A query keeps no listing: most directories of a search match nothing and are not asked about
// again, and building their listings costs more than reading again the one whose names the
// probes that follow may ask about (the case-blind lookup reads and keeps it). False when out
// of memory.
static bool find_first_match(int at, const char* directory, const WCHAR* pattern,
                             size_t pattern_units, first_match* best, DWORD* error) {
  best->found = false;
  free_matches(&best->all);
  best->all.complete = true;
  standin_directory_reader reader;
  standin_listing* listing = standin_open_directory(at, directory, &reader, error, false);
  if (!listing && reader.fd < 0) return false;
  // A search that comes back to an unchanged directory asks the same again.
  if (listing && listing->query && listing->query_units == pattern_units &&
      !memcmp(listing->query, pattern, pattern_units * sizeof(WCHAR))) {
    best->all.complete = false;  // the other matches are not known from this
    if (listing->query_match != SIZE_MAX) {
      const char* entry = listing->names + listing->query_match;
      size_t length = strlen(entry);
      best->found = true;
      best->units = standin_utf16_decode(entry, length, best->wide);
      memcpy(best->bytes, entry, length + 1);
    }
    return true;
  }
  matcher m = {standin_wildcard_compile(pattern, pattern_units), pattern,
               ascii_literal_prefix(pattern, pattern_units), strcmp(directory, "/") == 0};
  if (!m.wildcard) {
    standin_close_directory(&reader);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (listing) {
    for (size_t i = 0; i < listing->count; i++)
      match_entry(m, listing->names + listing->offsets[i], listing->offsets[i], best);
    remember_query(listing, pattern, pattern_units, *best);
  } else {
    while (const char* entry = standin_next_name(&reader)) match_entry(m, entry, 0, best);
    if (reader.failed) {
      standin_wildcard_free(m.wildcard);
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
  }
  standin_wildcard_free(m.wildcard);
  return true;
}

// The directory's parts looked up case-blind, when that names another path than the one as
// written; false when it does not.
static bool look_up_directory(const WCHAR* directory_name, char** directory) {
  DWORD error;
  char* looked_up = standin_unix_path(directory_name, &error);
  if (!looked_up || !strcmp(looked_up, *directory)) {
    free(looked_up);
    return false;
  }
  free(*directory);
  *directory = looked_up;
  return true;
}

static void free_find_record(find_record* record) {
  free_matches(&record->later);
  free(record->directory);
  free(record->pattern);
  free(record->first);
  free(record->first_wide);
  free(record);
}

static find_record* new_find_record(const char* directory, const WCHAR* pattern,
                                    size_t pattern_units, const first_match& best) {
  auto record = static_cast<find_record*>(calloc(1, sizeof(find_record)));
  if (!record) return nullptr;
  size_t directory_length = strlen(directory), first_length = strlen(best.bytes);
  record->directory = static_cast<char*>(malloc(directory_length + 1));
  record->pattern = static_cast<WCHAR*>(malloc(pattern_units * sizeof(WCHAR) + 1));
  record->first = static_cast<char*>(malloc(first_length + 1));
  record->first_wide = static_cast<WCHAR*>(malloc(best.units * sizeof(WCHAR) + 1));
  if (!record->directory || !record->pattern || !record->first || !record->first_wide) {
    free_find_record(record);
    return nullptr;
  }
  memcpy(record->directory, directory, directory_length + 1);
  memcpy(record->pattern, pattern, pattern_units * sizeof(WCHAR));
  record->pattern_units = pattern_units;
  memcpy(record->first, best.bytes, first_length + 1);
  memcpy(record->first_wide, best.wide, best.units * sizeof(WCHAR));
  record->first_units = best.units;
  return record;
}

// The matches after the first, from the read that found it, when it gathered them all: all but
// the match FindFirstFileW reports, put in name order by the first FindNextFileW (a caller that
// asks for the first alone pays no sort).
static void take_later_matches(find_record* record, match_list* all) {
  if (!all->complete) return;
  for (size_t i = 0; i < all->count; i++) {
    if (strcmp(all->items[i].bytes, record->first) != 0) continue;
    free(all->items[i].bytes);
    free(all->items[i].wide);
    all->items[i] = all->items[--all->count];
    record->later = *all;
    record->gathered = true;
    *all = match_list{nullptr, 0, 0, true};
    return;
  }
}

extern "C" HANDLE WINAPI FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data) {
  if (!file_name || !find_data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The directory part ends at the last separator (or at the drive's colon); the rest is the
  // pattern its entries are matched against. In a verbatim name ("\\?\") only a backslash
  // separates; behind "\\?\unix" the name is a Unix path, whose separators are slashes.
  size_t length = standin_wide_length(file_name);
  bool verbatim =
      length >= 4 && is_slash(file_name[0]) && is_slash(file_name[1]) && file_name[2] == u'?' &&
      is_slash(file_name[3]) &&
      !(length > 8 && standin_upper_ascii(file_name[4]) == u'U' &&
        standin_upper_ascii(file_name[5]) == u'N' && standin_upper_ascii(file_name[6]) == u'I' &&
        standin_upper_ascii(file_name[7]) == u'X' && file_name[8] == u'/');
  size_t pattern_start = 0;
  for (size_t i = 0; i < length; i++)
    if ((verbatim ? file_name[i] == u'\\' : is_slash(file_name[i])) ||
        (i == 1 && file_name[i] == u':'))
      pattern_start = i + 1;
  const WCHAR* pattern = file_name + pattern_start;
  size_t pattern_units = length - pattern_start;
  // The wildcards aside, the pattern holds what names may: a character Windows forbids in
  // names is an invalid name, and a device name (a reserved one, not verbatim) a device,
  // which this machine has none of.
  for (size_t i = 0; i < pattern_units; i++) {
    WCHAR c = pattern[i];
    if ((standin_forbidden_in_names(c) || c == u'/') && c != u'*' && c != u'?' && c != u'<' &&
        c != u'>' && c != u'"') {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (!verbatim && standin_reserved_device_name(pattern, pattern_units)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  WCHAR* directory_name = static_cast<WCHAR*>(malloc((pattern_start + 2) * sizeof(WCHAR)));
  if (!directory_name) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  memcpy(directory_name, file_name, pattern_start * sizeof(WCHAR));
  directory_name[pattern_start] = 0;
  if (pattern_start == 0) directory_name[0] = u'.', directory_name[1] = 0;
  // The directory as written is tried first; only if that names no directory are its parts
  // looked up case-blind.
  DWORD error = ERROR_SUCCESS;
  char* directory = pattern_units ? standin_unix_path_as_written(directory_name, &error)
                                  : standin_unix_path(directory_name, &error);
  if (!directory) {
    free(directory_name);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE result = INVALID_HANDLE_VALUE;
  first_match best;
  best.found = false;
  best.all = match_list{nullptr, 0, 0, true};
  find_record* record = nullptr;
  if (pattern_units == 0) {
    // A directory name alone matches nothing, though the directory must be there.
    standin_directory_reader reader;
    if (standin_open_directory(AT_FDCWD, directory, &reader, &error, false) || reader.fd >= 0)
      error = ERROR_FILE_NOT_FOUND;
    standin_close_directory(&reader);
  } else if (!find_first_match(AT_FDCWD, directory, pattern, pattern_units, &best, &error) &&
             !(error == ERROR_PATH_NOT_FOUND && look_up_directory(directory_name, &directory) &&
               find_first_match(AT_FDCWD, directory, pattern, pattern_units, &best, &error))) {
    // error is set
  } else if (!best.found) {
    error = ERROR_FILE_NOT_FOUND;
  } else if (!(record = new_find_record(directory, pattern, pattern_units, best))) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    record->header.kind = standin_handle_find;
    take_later_matches(record, &best.all);
    fill_find_data(directory, best.bytes, best.wide, best.units, find_data);
    standin_register_handle(&record->header);
    result = &record->header;
  }
  // A directory that is there but may not be read is no missing path: the caller can tell
  // that what it holds is unknown.
  struct stat st;
  if (result == INVALID_HANDLE_VALUE && error == ERROR_PATH_NOT_FOUND &&
      stat(directory, &st) == 0 && S_ISDIR(st.st_mode) && access(directory, R_OK) != 0 &&
      errno == EACCES)
    error = ERROR_ACCESS_DENIED;
  free_matches(&best.all);
  free(directory);
  free(directory_name);
  if (result == INVALID_HANDLE_VALUE) SetLastError(error);
  return result;
}

BOOL standin_close_find(standin_handle* handle) {
  free_find_record(reinterpret_cast<find_record*>(handle));
  return TRUE;
}

// Adds an entry that matches the pattern and comes after the first match in name order; false
// when memory is refused.
static bool gather_entry(find_record* record, const matcher& m, const char* entry) {
  if (!may_match(entry, m.pattern, m.literals)) return true;
  if (m.root && (!strcmp(entry, ".") || !strcmp(entry, ".."))) return true;
  size_t length = strlen(entry);
  if (length > NAME_MAX) return true;
  WCHAR wide[NAME_MAX + 1];
  size_t units = standin_utf16_decode(entry, length, wide);
  for (size_t i = 0; i < units; i++)
    if (standin_forbidden_in_names(wide[i])) return true;
  if (!standin_wildcard_matches(m.wildcard, wide, units)) return true;
  if (compare_names(wide, units, entry, record->first_wide, record->first_units, record->first) <=
      0)
    return true;
  add_match(&record->later, entry, length, wide, units);
  return record->later.complete;
}

// Reads the directory once more for the matches after the first, in name order.
static bool gather_later_matches(find_record* record, DWORD* error) {
  auto reader = static_cast<standin_directory_reader*>(malloc(sizeof(standin_directory_reader)));
  if (!reader) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  standin_listing* listing =
      standin_open_directory(AT_FDCWD, record->directory, reader, error, false);
  if (!listing && reader->fd < 0) {
    free(reader);
    return false;
  }
  matcher m = {standin_wildcard_compile(record->pattern, record->pattern_units), record->pattern,
               ascii_literal_prefix(record->pattern, record->pattern_units),
               strcmp(record->directory, "/") == 0};
  bool ok = m.wildcard != nullptr;
  record->later = match_list{nullptr, 0, 0, true};
  if (listing) {
    for (size_t i = 0; ok && i < listing->count; i++)
      ok = gather_entry(record, m, listing->names + listing->offsets[i]);
  } else {
    const char* entry;
    while (ok && (entry = standin_next_name(reader))) ok = gather_entry(record, m, entry);
    if (!ok) standin_close_directory(reader);
    if (ok && reader->failed) {
      ok = false;
      *error = ERROR_PATH_NOT_FOUND;
    }
  }
  if (!ok && *error != ERROR_PATH_NOT_FOUND) *error = ERROR_NOT_ENOUGH_MEMORY;
  standin_wildcard_free(m.wildcard);
  free(reader);
  // A failed gathering keeps nothing: the next call starts again.
  if (ok)
    sort_matches(&record->later);
  else
    free_matches(&record->later);
  return ok;
}

extern "C" BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW find_data) {
  auto record = reinterpret_cast<find_record*>(standin_handle_of(find, standin_handle_find));
  if (!record || !find_data) {
    SetLastError(record ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!record->gathered) {
    DWORD error = ERROR_SUCCESS;
    if (!gather_later_matches(record, &error)) {
      SetLastError(error);
      return FALSE;
    }
    record->gathered = record->sorted = true;
  }
  if (!record->sorted) {
    sort_matches(&record->later);
    record->sorted = true;
  }
  if (record->next == record->later.count) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const later_match* match = &record->later.items[record->next++];
  fill_find_data(record->directory, match->bytes, match->wide, match->units, find_data);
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
