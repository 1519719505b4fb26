// SPDX-License-Identifier: MIT
// The fallback's reading of TOVODEBUG into its option table (fallback_options.cpp): the
// examples, the table's growth and order, and a table that cannot grow.
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../debug/debug_channel.h"
#include "../../debug/fallback.h"
#include "harness.h"

// Each scenario sets TOVODEBUG for a fresh child process, makes one channel lookup so that the
// variable is read, and then inspects the resulting table. The example rows compare tables as
// text: the live table and the expected one are printed in the same form, so a mismatch shows both
// in full. The growth tests generate long name lists and check count, capacity and order instead.
struct option_entry {
  std::string name;
  int flags;
};

static std::string describe_table() {
  std::ostringstream text;
  text << "default " << std::hex << (int)dbg_default_flags << " {";
  for (int i = 0; i < dbg_option_count; i++)
    text << " " << dbg_options[i].name << "=" << (int)dbg_options[i].flags;
  text << " }";
  return text.str();
}

static std::string describe(int default_flags, const std::vector<option_entry>& entries) {
  std::ostringstream text;
  text << "default " << std::hex << default_flags << " {";
  for (const option_entry& e : entries) text << " " << e.name << "=" << e.flags;
  text << " }";
  return text.str();
}

// The variable is read on a channel lookup, so this has to run before a test looks at the table.
// The expected tables also show that looking up an unlisted name adds no entry.
static void read_variable() {
  dbg_channel probe = {DBG_FLAGS_UNRESOLVED, "probe-unnamed"};
  dbg_get_channel_flags(&probe);
}

TEST(ControlVariable, Examples) {
  struct row {
    const char* value;
    int default_flags;
    std::vector<option_entry> entries;
  } rows[] = {
      {"+all", 0xff, {}},
      {"-all", 0x00, {}},
      {"all", 0xff, {}},
      {"trace+all", 0x0b, {}},
      {"fixme-all", 0x02, {}},
      {"foo", 0x03, {{"foo", 0xff}}},
      {"+foo", 0x03, {{"foo", 0xff}}},
      {"-foo", 0x03, {{"foo", 0x00}}},
      {"warn+foo", 0x03, {{"foo", 0x07}}},
      {"err-foo", 0x03, {{"foo", 0x01}}},
      {"warn+foo,+all", 0xff, {{"foo", 0x07}}},
      {"+all,warn-foo", 0xff, {{"foo", 0xfb}}},
      {"foo,-foo", 0x03, {{"foo", 0x00}}},
      {"x,x,-x,trace+x", 0x03, {{"x", 0x08}}},
      {"bar+foo,WARN+foo,warn+,+,-", 0x03, {}},
      {"", 0x03, {}},
      {",,foo,,", 0x03, {{"foo", 0xff}}},
      {"trace+foo+bar", 0x03, {{"foo+bar", 0x0b}}},
      {"abcdefghijklmn,abcdefghijklmno", 0x03, {{"abcdefghijklmn", 0xff}}},
      {"a,B,-all,c", 0x00, {{"B", 0xff}, {"a", 0xff}, {"c", 0xff}}},
      {"-all,trace+c,+all,warn-b", 0xff, {{"b", 0xfb}, {"c", 0x08}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("TOVODEBUG=") + r.value);
    std::string expected = describe(r.default_flags, r.entries);
    EXPECT_SCENARIO(r.value, [&](failures& f) {
      read_variable();
      f.equal(describe_table(), expected, r.value);
    });
  }
}

static std::string names_list(int count, bool reverse) {
  std::string value;
  for (int i = 0; i < count; i++) {
    char name[16];
    // Two digits keep strcmp order the same as numeric order for up to 100 names.
    snprintf(name, sizeof(name), "n%02d", reverse ? count - 1 - i : i);
    value += (value.empty() ? "" : ",") + std::string(name);
  }
  return value;
}

static bool table_sorted() {
  for (int i = 1; i < dbg_option_count; i++)
    if (strcmp(dbg_options[i - 1].name, dbg_options[i].name) >= 0) return false;
  return true;
}

TEST(ControlVariable, TableGrowsAndStaysSorted) {
  struct row {
    int names;
    int capacity;
  } rows[] = {{3, 16}, {16, 16}, {17, 32}, {33, 64}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.names);
    // Descending names force each insertion to the front; B and a then go ahead of them, as 'B' <
    // 'a' < 'n' in ASCII.
    std::string value = names_list(r.names - 2, true) + ",B,a";
    EXPECT_SCENARIO(value.c_str(), [&](failures& f) {
      read_variable();
      f.equal(dbg_option_count, r.names, "entries");
      f.equal(dbg_option_capacity, r.capacity, "capacity");
      f.truth(table_sorted(), describe_table().c_str());
      f.equal(std::string(dbg_options[0].name), "B", "first entry");
      f.equal(std::string(dbg_options[1].name), "a", "second entry");
    });
  }
}

// A refused reallocation keeps the first 16 entries, drops the rest, and lookups still work.
TEST(ControlVariable, TableThatCannotGrowKeepsItsEntries) {
  std::string value = names_list(20, false);
  EXPECT_SCENARIO(value.c_str(), [](failures& f) {
    // Set before the variable is read, so the first 16 entries have to fit without a successful
    // realloc.
    refuse_realloc = true;
    read_variable();
    refuse_realloc = false;
    f.equal(dbg_option_count, 16, "entries");
    f.equal(dbg_option_capacity, 16, "capacity");
    f.truth(table_sorted(), describe_table().c_str());
    dbg_channel kept = {DBG_FLAGS_UNRESOLVED, "n15"};
    dbg_channel dropped = {DBG_FLAGS_UNRESOLVED, "n16"};
    f.equal((int)dbg_get_channel_flags(&kept), 0xff, "kept entry");
    f.equal((int)kept.flags, 0xff, "kept entry's byte");
    f.equal((int)dbg_get_channel_flags(&dropped), 0x03, "dropped entry has defaults");
  });
}
