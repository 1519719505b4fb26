// SPDX-License-Identifier: MIT
// The lookup of a target that is not a Unix name: the current directory and PATH (or the
// target's own directory) with the PATHEXT extensions. The first file found goes to lpFile.
#include "../platform/win32/name_parts.h"
#include "launch_settings.h"
#include "wide_string.h"

#define SEARCH_LIST_SIZE 8192
#define PATHEXT_SIZE 8192
#define NAME_SIZE 260
// Slots of the table of directories searched: twice the most a search list can fill.
#define VISITED_SLOTS 8192
#define VISITED_FILL 4096
// Slots of the table of distinct PATHEXT elements: twice the most a PATHEXT copy can hold.
#define EXTENSION_SLOTS 8192
// What the frame holds: a PATH of up to 1,023 units and 128 elements and a PATHEXT of up to 255
// units, as nearly every system sets them. Longer ones take a block of the heap each, so that
// the frame (and the pages every run of start touches) stays small.
#define SEARCH_LIST_ROOM 1024
#define VISITED_ROOM 256
#define PATHEXT_ROOM 256

static const WCHAR default_extensions[] = u".bat;.com;.cmd;.exe";

// One slot of the table of directories searched: the element's place in the search list
// (+1, 0 when the slot is free), its length and the hash of its directory.
struct visited_slot {
  DWORD hash;
  WORD start;
  WORD length;
};

// The directories searched so far, by their full paths: a directory named again (a PATH that
// repeats itself) holds nothing it did not hold the first time.
struct visited_table {
  visited_slot* slots;
  SIZE_T filled;
  SIZE_T mask;  // the slots in use, twice as many as the list has elements, less one
};

// The lookup's buffers, in search_path's frame, or for a long PATH or PATHEXT on the heap:
// nothing else is allocated until a file is found.
struct lookup_state {
  const WCHAR* target;  // the name as given: the one the fatal messages name
  WCHAR* search_list;
  WCHAR file_part[NAME_SIZE];
  SIZE_T part;  // the file part's length
  bool has_extension;
  WCHAR* extensions;
  // The distinct PATHEXT elements in their order, by start and length in `extensions`: an
  // element given again would find nothing the first did not.
  WORD* extension_start;
  WORD* extension_length;
  SIZE_T extension_count;
  WCHAR candidate[NAME_SIZE];
  WCHAR element[NAME_SIZE];
  WCHAR other[NAME_SIZE];  // another element's directory, built again to confirm a hash
  WCHAR other_element[NAME_SIZE];
  WIN32_FIND_DATAW find_data;
  visited_table visited;
  // The room in the frame.
  WCHAR search_list_room[SEARCH_LIST_ROOM];
  visited_slot visited_room[VISITED_ROOM];
  WCHAR extensions_room[PATHEXT_ROOM];
  WORD extension_start_room[PATHEXT_ROOM];
  WORD extension_length_room[PATHEXT_ROOM];
  WORD extension_slot_room[2 * PATHEXT_ROOM];  // index + 1 of the element there, 0 when free
};

static bool contains(const WCHAR* text, WCHAR c) {
  for (; *text; text++)
    if (*text == c) return true;
  return false;
}

// A call failed for want of memory or descriptors: what it would have found is unknown, so the
// lookup stops there rather than taking a later directory's file for this one.
static void stop_on_resource_failure(const lookup_state* lookup) {
  DWORD error = GetLastError();
  if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
      error == ERROR_TOO_MANY_OPEN_FILES)
    fatal_string_error(STRING_LAUNCH_FAILED, error, lookup->target);
}

// Copies `count` characters and a terminator; the caller has checked that they fit.
static void copy_count(WCHAR* to, const WCHAR* from, SIZE_T count) {
  for (SIZE_T i = 0; i < count; i++) to[i] = from[i];
  to[count] = 0;
}

// A block of the heap for a long PATH or PATHEXT; without one the lookup cannot go on.
static void* lookup_block(const lookup_state* lookup, SIZE_T bytes) {
  void* block = malloc(bytes);
  if (!block) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_NOT_ENOUGH_MEMORY, lookup->target);
  return block;
}

// The variable `name` into the room of `room` units, or one of `size` units on the heap when
// it is longer; its length (0 when it is not set), or more than size - 1 when even that is
// too small.
static DWORD read_variable(const lookup_state* lookup, const WCHAR* name, WCHAR** value,
                           SIZE_T offset, SIZE_T room, SIZE_T size) {
  DWORD length = GetEnvironmentVariableW(name, *value + offset, (DWORD)(room - offset));
  if (length < room - offset || length > size - offset) return length;
  // `length` units hold it with its terminator.
  WCHAR* block = (WCHAR*)lookup_block(lookup, (offset + length) * sizeof(WCHAR));
  for (SIZE_T i = 0; i < offset; i++) block[i] = (*value)[i];
  *value = block;
  DWORD read = GetEnvironmentVariableW(name, block + offset, length);
  return read < length ? read : (DWORD)size;
}

// Reads PATHEXT (or the default) and lists its distinct elements in their order.
static void read_extensions(lookup_state* lookup) {
  lookup->extensions = lookup->extensions_room;
  DWORD length =
      read_variable(lookup, u"PATHEXT", &lookup->extensions, 0, PATHEXT_ROOM, PATHEXT_SIZE);
  if (length == 0 || length > PATHEXT_SIZE - 1) {
    if (lookup->extensions != lookup->extensions_room) free(lookup->extensions);
    lookup->extensions = lookup->extensions_room;
    wide_copy(lookup->extensions, default_extensions);
  }
  // As many entries as the value has elements, and twice as many slots.
  SIZE_T elements = 1;
  for (const WCHAR* p = lookup->extensions; *p; p++) elements += *p == u';';
  SIZE_T slots = 16;
  while (slots < EXTENSION_SLOTS && slots < 2 * elements) slots *= 2;
  lookup->extension_start = lookup->extension_start_room;
  lookup->extension_length = lookup->extension_length_room;
  WORD* slot_table = lookup->extension_slot_room;
  if (lookup->extensions != lookup->extensions_room) {
    lookup->extension_start = (WORD*)lookup_block(lookup, elements * sizeof(WORD));
    lookup->extension_length = (WORD*)lookup_block(lookup, elements * sizeof(WORD));
    slot_table = (WORD*)lookup_block(lookup, slots * sizeof(WORD));
  }
  lookup->extension_count = distinct_extensions(lookup->extensions, lookup->extension_start,
                                                lookup->extension_length, slot_table, slots);
  if (slot_table != lookup->extension_slot_room) free(slot_table);
}

static bool has_wildcard(const WCHAR* name) {
  return contains(name, u'*') || contains(name, u'?') || contains(name, u'<') ||
         contains(name, u'>') || contains(name, u'"');
}

// Tries the distinct PATHEXT extensions on the candidate from the `first` on, writing each
// from position m on. Extensions that would not fit in the candidate are passed over.
// *denied tells whether a probe was refused for want of access to the directory.
static bool probe_extensions(lookup_state* lookup, SIZE_T m, SIZE_T first, bool* denied) {
  for (SIZE_T i = first; i < lookup->extension_count; i++) {
    SIZE_T length = lookup->extension_length[i];
    if (m + length >= NAME_SIZE) continue;
    copy_count(lookup->candidate + m, lookup->extensions + lookup->extension_start[i], length);
    if (GetFileAttributesW(lookup->candidate) != INVALID_FILE_ATTRIBUTES) return true;
    stop_on_resource_failure(lookup);
    if (GetLastError() == ERROR_ACCESS_DENIED) *denied = true;
  }
  return false;
}

// The extensions tried against the listing of the query `find` (the names of the file part
// with an extension, the candidate's first m characters being the file part) rather than
// probed one by one: the first extension that a listed name spells is probed, and before it
// only those a listing cannot answer for. The result is the probes' own: the same extension in
// the same order. Every name an extension can spell (the file part, a full stop, more) is one
// the query lists, so the directory is read once.
static bool match_listing(lookup_state* lookup, SIZE_T m, HANDLE find, bool* denied) {
  SIZE_T best = lookup->extension_count;
  // Extensions that do not fit the candidate are passed over, as the probes pass them over.
  do
    best = spelled_extension(lookup->find_data.cFileName, lookup->file_part, lookup->part,
                             lookup->extensions, lookup->extension_start, lookup->extension_length,
                             best, NAME_SIZE - 1 - m);
  while (best > 0 && FindNextFileW(find, &lookup->find_data));
  bool listed = best == 0 || GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  if (!listed) {
    stop_on_resource_failure(lookup);
    return probe_extensions(lookup, m, 0, denied);
  }
  for (SIZE_T i = 0; i < lookup->extension_count; i++) {
    SIZE_T length = lookup->extension_length[i];
    const WCHAR* extension = lookup->extensions + lookup->extension_start[i];
    if ((i != best && listed_as_written(extension, length)) || m + length >= NAME_SIZE) continue;
    copy_count(lookup->candidate + m, extension, length);
    if (GetFileAttributesW(lookup->candidate) != INVALID_FILE_ATTRIBUTES) return true;
    stop_on_resource_failure(lookup);
    if (GetLastError() == ERROR_ACCESS_DENIED) *denied = true;
    // The listed name is gone since: the rest are probed.
    if (i == best) return probe_extensions(lookup, m, i + 1, denied);
  }
  return false;
}

// Looks for the file part in the directory the candidate holds (its first n characters): as
// it stands when it has an extension, then with each extension once the directory holds
// something of its name. True when found; the candidate then names the file.
static bool search_directory(lookup_state* lookup, SIZE_T n) {
  if (n + lookup->part >= NAME_SIZE) return false;
  copy_count(lookup->candidate + n, lookup->file_part, lookup->part);
  SIZE_T m = n + lookup->part;
  bool denied = false;
  if (lookup->has_extension) {
    if (GetFileAttributesW(lookup->candidate) != INVALID_FILE_ATTRIBUTES) return true;
    stop_on_resource_failure(lookup);
    denied = GetLastError() == ERROR_ACCESS_DENIED;
  }
  // One query tells whether anything of that name is here before the extensions are tried.
  if (m + 2 >= NAME_SIZE) return false;
  lookup->candidate[m] = u'.';
  lookup->candidate[m + 1] = u'*';
  lookup->candidate[m + 2] = 0;
  HANDLE find = FindFirstFileW(lookup->candidate, &lookup->find_data);
  if (find != INVALID_HANDLE_VALUE) {
    if (!has_wildcard(lookup->file_part)) return match_listing(lookup, m, find, &denied);
    FindClose(find);
    return probe_extensions(lookup, m, 0, &denied);
  }
  stop_on_resource_failure(lookup);
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  // A directory that cannot be listed: the exact names can still be probed where it can be
  // searched. Where even they cannot be, what it holds is unknown, and a later directory's
  // file is not taken for one in it.
  if (probe_extensions(lookup, m, 0, &denied)) return true;
  if (denied) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_ACCESS_DENIED, lookup->target);
  return false;
}

// Writes the directory of one search-list element into `directory` (with `element` to work
// in): its full path and a backslash. False when that does not fit; *n is its length.
static bool element_directory(const lookup_state* lookup, WCHAR* directory, WCHAR* element,
                              const WCHAR* start, SIZE_T length, SIZE_T* n) {
  for (SIZE_T i = 0; i < NAME_SIZE; i++) directory[i] = 0;
  if (length >= NAME_SIZE) return false;
  copy_count(directory, start, length);
  if (length > 0 && directory[length - 1] == u'"') directory[--length] = 0;
  const WCHAR* unquoted = directory[0] == u'"' ? directory + 1 : directory;
  wide_copy(element, unquoted);
  DWORD full = GetFullPathNameW(element, NAME_SIZE, directory, nullptr);
  if (full >= NAME_SIZE) return false;  // its full path does not fit: skip it
  // On failure (an empty element, say) the directory keeps the element as copied.
  if (full == 0) stop_on_resource_failure(lookup);
  SIZE_T end = wide_length(directory);
  if (end == 0 || directory[end - 1] != u'\\') {
    if (end + 1 >= NAME_SIZE) return false;
    directory[end++] = u'\\';
    directory[end] = 0;
  }
  *n = end;
  return true;
}

// Sets up as many slots as the search list can fill: in the frame for a short list, else on the
// heap (where the heap has no room, the frame's slots record what they can, and a directory
// named again beyond them is searched again).
static void clear_visited(lookup_state* lookup) {
  visited_table* table = &lookup->visited;
  SIZE_T elements = 1;
  for (const WCHAR* p = lookup->search_list; *p; p++) elements += *p == u';';
  SIZE_T slots = 16;
  while (slots < VISITED_SLOTS && slots < 2 * elements) slots *= 2;
  table->slots = lookup->visited_room;
  if (slots > VISITED_ROOM) {
    table->slots = (visited_slot*)malloc(slots * sizeof(visited_slot));
    if (!table->slots) {
      table->slots = lookup->visited_room;
      slots = VISITED_ROOM;
    }
  }
  for (SIZE_T i = 0; i < slots; i++) table->slots[i].start = 0;
  table->mask = slots - 1;
  table->filled = 0;
}

// Whether the directory in the candidate (its first n characters, of the element at `start`)
// was searched before; if not, it is recorded. A hash that matches is confirmed by building
// that element's directory again.
static bool visited_before(lookup_state* lookup, const WCHAR* start, SIZE_T length, SIZE_T n) {
  visited_table* table = &lookup->visited;
  DWORD h = wide_hash(lookup->candidate, n);
  SIZE_T slot = h & table->mask;
  for (; table->slots[slot].start; slot = (slot + 1) & table->mask) {
    const visited_slot* seen = &table->slots[slot];
    if (seen->hash != h) continue;
    SIZE_T other_n;
    if (!element_directory(lookup, lookup->other, lookup->other_element,
                           lookup->search_list + seen->start - 1, seen->length, &other_n))
      continue;
    bool same = other_n == n;
    for (SIZE_T i = 0; same && i < n; i++) same = lookup->other[i] == lookup->candidate[i];
    if (same) return true;
  }
  if (table->filled < VISITED_FILL && table->filled < (table->mask + 1) / 2) {
    table->slots[slot].hash = h;
    table->slots[slot].start = (WORD)(start - lookup->search_list + 1);
    table->slots[slot].length = (WORD)length;
    table->filled++;
  }
  return false;
}

// A name with a directory part: only that directory is searched, as one element (a
// semicolon in its name does not split it). False when the target is to be used as given: a
// full path that does not fit, or a name after its last backslash that no candidate could
// hold.
static bool prepare_own_directory(lookup_state* lookup) {
  // The frame's room is enough: a directory and a name that candidates can hold are less than
  // twice NAME_SIZE together, and a longer full path would find nothing.
  lookup->search_list = lookup->search_list_room;
  DWORD full =
      GetFullPathNameW(lookup->target, SEARCH_LIST_ROOM, lookup->search_list_room, nullptr);
  WCHAR* last = nullptr;
  if (full != 0 && full < SEARCH_LIST_ROOM)
    for (WCHAR* p = lookup->search_list; *p; p++)
      if (*p == u'\\') last = p;
  if (!last || wide_length(last + 1) >= NAME_SIZE) return false;
  wide_copy(lookup->file_part, last + 1);
  lookup->has_extension = contains(lookup->file_part, u'.');
  last[1] = 0;
  return true;
}

static bool search_own_directory(lookup_state* lookup) {
  SIZE_T n;
  return element_directory(lookup, lookup->candidate, lookup->element, lookup->search_list,
                           wide_length(lookup->search_list), &n) &&
         search_directory(lookup, n);
}

// A bare name: the current directory, then PATH. False when the name is too long to be
// searched.
static bool prepare_current_and_path(lookup_state* lookup) {
  lookup->search_list = lookup->search_list_room;
  lookup->search_list[0] = u'.';
  lookup->search_list[1] = u';';
  DWORD length =
      read_variable(lookup, u"PATH", &lookup->search_list, 2, SEARCH_LIST_ROOM, SEARCH_LIST_SIZE);
  if (length == 0 || length > SEARCH_LIST_SIZE - 3) lookup->search_list[1] = 0;
  lookup->has_extension = contains(lookup->target, u'.');
  if (wide_length(lookup->target) > NAME_SIZE - 1) return false;
  wide_copy(lookup->file_part, lookup->target);
  return true;
}

// Each distinct directory of the search list in its order, until one holds the file.
static bool search_list_elements(lookup_state* lookup) {
  clear_visited(lookup);
  for (const WCHAR* position = lookup->search_list; *position;) {
    const WCHAR* start = position;
    SIZE_T element_length;
    position = next_search_element(position, &element_length);
    SIZE_T n;
    if (!element_directory(lookup, lookup->candidate, lookup->element, start, element_length, &n) ||
        n + lookup->part >= NAME_SIZE || visited_before(lookup, start, element_length, n))
      continue;
    if (search_directory(lookup, n)) return true;
  }
  return false;
}

void search_path(const WCHAR* target) {
  lookup_state state;
  lookup_state* lookup = &state;
  lookup->target = target;
  lookup->search_list = lookup->search_list_room;
  lookup->extensions = lookup->extensions_room;
  lookup->extension_start = lookup->extension_start_room;
  lookup->extension_length = lookup->extension_length_room;
  lookup->visited.slots = lookup->visited_room;
  // Read only on the PATH road, after clear_visited; set here as GCC cannot see that.
  lookup->visited.mask = 0;
  const WCHAR* found = nullptr;
  bool own_directory = has_directory_part(target);
  if (own_directory ? prepare_own_directory(lookup) : prepare_current_and_path(lookup)) {
    lookup->part = wide_length(lookup->file_part);
    read_extensions(lookup);
    DBG_TRACE(start_channel, "Searching in '%s' for '%s'\n", dbg_wstr(lookup->search_list),
              dbg_wstr(lookup->file_part));
    if (own_directory ? search_own_directory(lookup) : search_list_elements(lookup))
      found = lookup->candidate;
  }
  // What the lookup took of the heap is given back.
  WCHAR* copy = found ? _wcsdup(found) : nullptr;
  if (lookup->search_list != lookup->search_list_room) free(lookup->search_list);
  if (lookup->extensions != lookup->extensions_room) free(lookup->extensions);
  if (lookup->extension_start != lookup->extension_start_room) free(lookup->extension_start);
  if (lookup->extension_length != lookup->extension_length_room) free(lookup->extension_length);
  if (lookup->visited.slots != lookup->visited_room) free(lookup->visited.slots);
  if (found && !copy) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, target);
  launch_settings.shell_execute.lpFile = copy ? copy : target;
}
