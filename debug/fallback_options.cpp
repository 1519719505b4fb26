// SPDX-License-Identifier: MIT
// fallback_get_channel_flags and the TOVODEBUG parser behind it. The variable is read once, at
// the first lookup, into a table of named channels sorted by name, plus the default flags of
// every channel it does not name.
//
//   TOVODEBUG=item,item,...     item = [class]+name | [class]-name | name
//   +all / -all                 all flag bits of the default on / off
//   trace+all                   one class of the default on
//   foo, +foo                   channel foo: all flag bits on
//   warn+foo, err-foo           channel foo: defaults as they stand, one class changed
// Items apply left to right; a class other than fixme/err/warn/trace, an empty name or a
// name of more than 14 characters makes the item ignored.
#include "fallback.h"

#include "../platform/win32/windows.h"

unsigned char dbg_default_flags = 0x03;
int dbg_option_count = -1;
dbg_channel* dbg_options;
int dbg_option_capacity;

static const int max_name_length = sizeof(dbg_channel::name) - 1;

// Binary search by strcmp. Returns the index of `name`, or -1 with *insert_at set to where
// it belongs.
static int find_option(const char* name, int* insert_at) {
  int low = 0;
  int high = dbg_option_count - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int order = strcmp(name, dbg_options[middle].name);
    if (order == 0) return middle;
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  if (insert_at) *insert_at = low;
  return -1;
}

// The class number named by the `length` bytes at text, or -1.
static int class_of_prefix(const char* text, SIZE_T length) {
  for (int cls = 0; cls < 4; cls++) {
    const char* name = dbg_class_names[cls];
    SIZE_T i = 0;
    while (i < length && name[i] == text[i]) i++;
    if (i == length && !name[i]) return cls;
  }
  return -1;
}

// Room for one more entry. On failure the table and its capacity stay as they were.
static bool grow_options(void) {
  if (dbg_option_count < dbg_option_capacity) return true;
  int capacity = dbg_option_capacity * 2;
  if (capacity < 16) capacity = 16;
  SIZE_T bytes = (SIZE_T)capacity * sizeof(dbg_channel);
  void* table = dbg_options ? HeapReAlloc(GetProcessHeap(), 0, dbg_options, bytes)
                            : HeapAlloc(GetProcessHeap(), 0, bytes);
  if (!table) return false;
  dbg_options = (dbg_channel*)table;
  dbg_option_capacity = capacity;
  return true;
}

// Applies one item. Returns false when the table could not grow: the caller stops there.
static bool apply_item(const char* item) {
  const char* sign = item;
  while (*sign && *sign != '+' && *sign != '-') sign++;

  unsigned char set = 0xff, clear = 0;
  const char* name = item;
  if (*sign) {
    unsigned char bits = 0xff;
    if (sign != item) {
      int cls = class_of_prefix(item, (SIZE_T)(sign - item));
      if (cls < 0) return true;
      bits = (unsigned char)(1u << cls);
    }
    set = *sign == '+' ? bits : 0;
    clear = *sign == '+' ? 0 : bits;
    name = sign + 1;
  }
  if (!*name) return true;

  if (!strcmp(name, "all")) {
    dbg_default_flags = (unsigned char)((dbg_default_flags & ~clear) | set);
    return true;
  }
  SIZE_T length = strlen(name);
  if (length > (SIZE_T)max_name_length) return true;

  int position = 0;
  int found = find_option(name, &position);
  if (found >= 0) {
    dbg_options[found].flags = (unsigned char)((dbg_options[found].flags & ~clear) | set);
    return true;
  }
  if (!grow_options()) return false;
  memmove(&dbg_options[position + 1], &dbg_options[position],
          (SIZE_T)(dbg_option_count - position) * sizeof(dbg_channel));
  dbg_channel* entry = &dbg_options[position];
  memset(entry->name, 0, sizeof(entry->name));
  memcpy(entry->name, name, length);
  entry->flags = (unsigned char)((dbg_default_flags & ~clear) | set);
  dbg_option_count++;
  return true;
}

static void read_control_variable(void) {
  const char* value = getenv("TOVODEBUG");
  dbg_option_count = 0;
  if (!value) return;
  char* copy = _strdup(value);
  if (!copy) return;
  char* item = copy;
  for (;;) {
    char* end = item;
    while (*end && *end != ',') end++;
    bool last = !*end;
    *end = 0;
    // A table that cannot grow keeps what it has; the items after it are dropped.
    if (!apply_item(item)) break;
    if (last) break;
    item = end + 1;
  }
  free(copy);
}

unsigned char fallback_get_channel_flags(dbg_channel* channel) {
  if (dbg_option_count == -1) read_control_variable();
  int found = find_option(channel->name, nullptr);
  if (found >= 0) return dbg_options[found].flags;
  if (channel->flags & 0x80) channel->flags = dbg_default_flags;
  return dbg_default_flags;
}
