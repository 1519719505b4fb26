// SPDX-License-Identifier: MIT
// Tests of the debug channels: wide-string rendering, message emission, the binding of the
// four services, and the fallbacks (TOVODEBUG table, header, output, strdup ring).
//
// The binding and the fallback state are process-wide and settled once, so every scenario
// that depends on them runs in a fresh process: death tests in the "threadsafe" style re-run
// the test binary for each one. The child captures fd 2 in a memfd, does its work, reports
// what went wrong on the real stderr and exits with 0 only when everything held.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../debug/debug_channel.h"
#include "../../debug/fallback.h"
#include "../../platform/win32/win32_api.h"

// --- allocation hooks ---------------------------------------------------------------------
// The test is linked with --wrap=free and --wrap=realloc: the facility's and the stand-in's
// calls come here (and go on to the real ones), so a test can watch a free or refuse a
// reallocation. Works under the sanitizers too.

extern "C" void __real_free(void*);
extern "C" void* __real_realloc(void*, size_t);

static void* watched_pointer;
static bool watched_freed;
static bool refuse_realloc;

extern "C" void __wrap_free(void* memory) {
  if (memory && memory == watched_pointer) watched_freed = true;
  __real_free(memory);
}

extern "C" void* __wrap_realloc(void* memory, size_t bytes) {
  if (refuse_realloc) return nullptr;
  return __real_realloc(memory, bytes);
}

// Also wrapped: GetProcAddress, whose calls are counted so that a test can see each service
// looked up once, and GetTickCount, which a test can fix to a chosen value for the time stamp.

extern "C" FARPROC WINAPI __real_GetProcAddress(HMODULE module, LPCSTR name);
extern "C" DWORD WINAPI __real_GetTickCount(void);

static int get_proc_address_calls;
static bool ticks_fixed;
static DWORD fixed_ticks;

extern "C" FARPROC WINAPI __wrap_GetProcAddress(HMODULE module, LPCSTR name) {
  get_proc_address_calls++;
  return __real_GetProcAddress(module, name);
}

extern "C" DWORD WINAPI __wrap_GetTickCount(void) {
  return ticks_fixed ? fixed_ticks : __real_GetTickCount();
}

// --- child harness ------------------------------------------------------------------------

static int captured_stderr = -1;

// Everything written to fd 2 since the child started.
static std::string stderr_text() {
  std::string text;
  char chunk[4096];
  off_t at = 0;
  ssize_t got;
  while ((got = pread(captured_stderr, chunk, sizeof(chunk), at)) > 0) {
    text.append(chunk, (size_t)got);
    at += got;
  }
  return text;
}

// Discards what fd 2 holds so far.
static void clear_stderr() {
  (void)!ftruncate(captured_stderr, 0);
  lseek(captured_stderr, 0, SEEK_SET);  // fd 2 shares this offset
}

struct failures {
  std::ostringstream text;
  template <class A, class B>
  void equal(const A& actual, const B& expected, const char* what) {
    if (!(actual == expected))
      text << what << ": got [" << actual << "], want [" << expected << "]\n";
  }
  void truth(bool condition, const char* what) {
    if (!condition) text << what << ": false\n";
  }
};

// Runs `work` in this (child) process with TOVODEBUG as given (null: unset) and stderr
// captured, then ends the process: status 0 when no check failed.
static void run_scenario(const char* tovodebug, const std::function<void(failures&)>& work) {
  if (tovodebug)
    setenv("TOVODEBUG", tovodebug, 1);
  else
    unsetenv("TOVODEBUG");
  int real_stderr = dup(2);
  captured_stderr = memfd_create("stderr", 0);
  dup2(captured_stderr, 2);
  failures f;
  work(f);
  std::string report = f.text.str();
  if (!report.empty()) (void)!write(real_stderr, report.data(), report.size());
  _exit(report.empty() ? 0 : 1);
}

#define EXPECT_SCENARIO(tovodebug, ...) \
  EXPECT_EXIT(run_scenario((tovodebug), (__VA_ARGS__)), ::testing::ExitedWithCode(0), "")

static std::string hex4(unsigned value) {
  char text[16];
  snprintf(text, sizeof(text), "%04x:", value);
  return text;
}

static std::string tid_piece() {
  return hex4((unsigned)gettid());
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}

// --- dbg_wstr -----------------------------------------------------------------------------

static std::u16string repeat(char16_t unit, size_t count) {
  return std::u16string(count, unit);
}

static std::string repeat_text(const char* piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; i++) text += piece;
  return text;
}

TEST(Render, StringsAreQuotedEscapedAndBounded) {
  struct row {
    std::u16string input;
    std::string expected;
  } rows[] = {
      {u"", "L\"\""},
      {u"plain text 123", "L\"plain text 123\""},
      {u"\t\n\r\"\\", "L\"\\t\\n\\r\\\"\\\\\""},
      {u"\x7f", "L\"\\007f\""},
      {u"\x01\x1f ~", "L\"\\0001\\001f ~\""},
      {u"\xd83d\xde00", "L\"\\d83d\\de00\""},  // each surrogate half by itself
      {u"\xffff", "L\"\\ffff\""},
      {repeat(u'a', 289), "L\"" + std::string(289, 'a') + "\""},
      {repeat(u'a', 290), "L\"" + std::string(289, 'a') + "\"..."},
      {repeat(u'a', 1000), "L\"" + std::string(289, 'a') + "\"..."},
      {repeat(u'\xe9', 58), "L\"" + repeat_text("\\00e9", 58) + "\""},
      {repeat(u'\xe9', 59), "L\"" + repeat_text("\\00e9", 58) + "\"..."},
  };
  for (const row& r : rows) {
    std::string rendered = dbg_wstr(r.input.c_str());
    EXPECT_EQ(rendered, r.expected) << "input of " << r.input.size() << " units";
    EXPECT_LE(rendered.size(), 299u);
  }
}

TEST(Render, NullAndIntegerIdentifiers) {
  EXPECT_STREQ(dbg_wstr(nullptr), "(null)");
  EXPECT_STREQ(dbg_wstr((const WCHAR*)(uintptr_t)0x1234), "#1234");
  EXPECT_STREQ(dbg_wstr((const WCHAR*)(uintptr_t)0xffff), "#ffff");
  EXPECT_STREQ(dbg_wstr((const WCHAR*)(uintptr_t)0x1), "#0001");
}

// 0x10000 is the first value read as a pointer: map a string there when the system allows,
// otherwise the address is unmapped and must read as unreadable rather than as "#0000".
TEST(Render, ValueTenThousandHexIsAPointer) {
  void* page = mmap((void*)0x10000, 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page == (void*)0x10000) {
    memcpy(page, u"x", sizeof(u"x"));
    EXPECT_STREQ(dbg_wstr((const WCHAR*)0x10000), "L\"x\"");
    munmap(page, 4096);
  } else {
    if (page != MAP_FAILED) munmap(page, 4096);
    EXPECT_EQ(IsBadStringPtrW((const WCHAR*)0x10000, ~(ULONG_PTR)0), TRUE);
    EXPECT_STREQ(dbg_wstr((const WCHAR*)0x10000), "(invalid)");
  }
}

// Two pages, the second made unreadable: a string that runs into it is invalid, one whose
// terminator lies before it is fine, and a page that is unreadable as a whole is invalid.
TEST(Render, UnreadableMemoryIsInvalid) {
  long page_size = sysconf(_SC_PAGESIZE);
  char* pages = (char*)mmap(nullptr, 2 * page_size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page_size, page_size, PROT_NONE), 0);
  WCHAR* tail = (WCHAR*)(pages + page_size) - 4;

  for (int i = 0; i < 4; i++) tail[i] = u'a';  // no terminator before the guard page
  EXPECT_STREQ(dbg_wstr(tail), "(invalid)");
  EXPECT_EQ(IsBadStringPtrW(tail, 4), FALSE);  // the first four units are readable

  tail[3] = 0;
  EXPECT_STREQ(dbg_wstr(tail), "L\"aaa\"");

  ASSERT_EQ(mprotect(pages, page_size, PROT_NONE), 0);
  EXPECT_STREQ(dbg_wstr((const WCHAR*)pages), "(invalid)");
  munmap(pages, 2 * page_size);
}

extern thread_local const char* standin_stack_top;

// A string on the stack below the recorded top is read directly; one whose terminator lies
// past the top is probed from there on, and a unit that straddles the top is read by the probe.
TEST(Render, StackStringsBelowTheRecordedTop) {
  const char* saved = standin_stack_top;
  volatile WCHAR text[8] = {u'a', u'b', u'c', u'd', u'e', u'f', u'g', 0};
  const WCHAR* s = (const WCHAR*)text;
  standin_stack_top = (const char*)__builtin_frame_address(0);
  EXPECT_EQ(IsBadStringPtrW(s, 100), FALSE);
  EXPECT_EQ(IsBadStringPtrW(s, 3), FALSE);
  EXPECT_STREQ(dbg_wstr(s), "L\"abcdefg\"");
  for (int cut : {1, 3, 7}) {  // the top inside the string, on a unit and between two bytes
    standin_stack_top = (const char*)s + cut;
    EXPECT_EQ(IsBadStringPtrW(s, 100), FALSE) << cut;
    EXPECT_STREQ(dbg_wstr(s), "L\"abcdefg\"") << cut;
  }
  standin_stack_top = saved;
}

TEST(Render, FormatIsCutTo199Bytes) {
  std::string text(300, 'z');
  EXPECT_EQ(std::string(dbg_format("%s", text.c_str())), std::string(199, 'z'));
  EXPECT_STREQ(dbg_format("#%04x", 0xabu), "#00ab");
}

// --- dbg_message and the channel flags byte ----------------------------------------------

static int evaluations;
static int counted_argument() {
  return ++evaluations;
}

TEST(Message, FlagsSettleToDefaultsWithoutControlVariable) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel start = {DBG_FLAGS_UNRESOLVED, "start"};
    for (unsigned cls = 0; cls < 4; cls++)
      f.truth(dbg_enabled(cls, &start), "fresh channel enabled");
    DBG_ERR(start, "first %d\n", counted_argument());
    f.equal(stderr_text(), tid_piece() + "err:start:operator() first 1\n", "err message");
    f.equal((int)start.flags, 0x03, "flags after first message");
    clear_stderr();
    DBG_TRACE(start, "hidden %d\n", counted_argument());
    f.equal(evaluations, 1, "arguments of a disabled trace evaluated");
    f.equal(stderr_text(), std::string(), "trace output");
    DBG_ERR(start, "again\n");
    f.equal(stderr_text(), tid_piece() + "err:start:operator() again\n", "second err message");
  });
}

TEST(Message, NamedChannelStaysUnresolved) {
  EXPECT_SCENARIO("+start", [](failures& f) {
    dbg_channel start = {DBG_FLAGS_UNRESOLVED, "start"};
    DBG_ERR(start, "e\n");
    DBG_TRACE(start, "t\n");
    f.equal(stderr_text(),
            tid_piece() + "err:start:operator() e\n" + tid_piece() + "trace:start:operator() t\n",
            "messages");
    f.equal((int)start.flags, 0xff, "flags of a named channel");
  });
}

TEST(Message, DisabledNamedChannelDropsEveryMessage) {
  EXPECT_SCENARIO("-start", [](failures& f) {
    dbg_channel start = {DBG_FLAGS_UNRESOLVED, "start"};
    f.equal(dbg_message(dbg_class_err, &start, "fn", "e\n"), -1, "message result");
    f.equal(dbg_header(dbg_class_err, &start, "fn"), -1, "header result");
    f.equal((int)start.flags, 0xff, "flags keep sending messages to the header");
    f.equal(stderr_text(), std::string(), "output");
  });
}

TEST(Message, TraceOnAllEnablesEveryChannelAndHeaderPieces) {
  EXPECT_SCENARIO("trace+all", [](failures& f) {
    dbg_channel other = {DBG_FLAGS_UNRESOLVED, "other"};
    f.truth(dbg_message(dbg_class_trace, &other, "fn", "t\n") > 0, "trace written");
    std::string text = stderr_text();
    std::string tail = hex4((unsigned)getpid()) + tid_piece() + "trace:other:fn t\n";
    f.truth(text.size() > tail.size() &&
                text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
            ("pid and tid pieces in [" + text + "]").c_str());
    f.truth(text.find('.') != std::string::npos && text.find('.') < text.find(':'),
            ("time stamp first in [" + text + "]").c_str());
  });
}

TEST(Message, TextIsCutTo1023Bytes) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    std::string text(2000, 'x');
    int result = dbg_message(dbg_class_err, &channel, "fn", "%s", text.c_str());
    std::string header = tid_piece() + "err:chan:fn ";
    f.equal(stderr_text(), header + std::string(1023, 'x'), "output");
    f.equal(result, 1023, "result is the output's");
  });
}

TEST(Message, LeadingByteOneGivesBareHeader) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    dbg_message(dbg_class_err, &channel, "fn", "\1bare %s\n", "text");
    f.equal(stderr_text(), tid_piece() + "bare text\n", "output");
  });
}

// --- binding ------------------------------------------------------------------------------

TEST(Binding, LastErrorSurvivesEachFirstCall) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    SetLastError(1234);
    dbg_strdup("x");
    f.equal(GetLastError(), 1234u, "after dbg_strdup");
    SetLastError(2345);
    dbg_get_channel_flags(&channel);
    f.equal(GetLastError(), 2345u, "after dbg_get_channel_flags");
    SetLastError(3456);
    dbg_header(dbg_class_err, &channel, "fn");
    f.equal(GetLastError(), 3456u, "after dbg_header");
    SetLastError(4567);
    dbg_output("\n");
    f.equal(GetLastError(), 4567u, "after dbg_output");
  });
}

// A service is looked up once, at its first use: later messages make no lookup at all.
TEST(Binding, EachServiceIsLookedUpOnce) {
  EXPECT_SCENARIO("+chan", [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    get_proc_address_calls = 0;
    dbg_message(dbg_class_err, &channel, "fn", "first %s\n", dbg_wstr(u"x"));
    // Flags, header, output and strdup: four services, one lookup each.
    f.equal(get_proc_address_calls, 4, "lookups for the first message");
    for (int i = 0; i < 10; i++)
      dbg_message(dbg_class_trace, &channel, "fn", "again %s\n", dbg_wstr(u"y"));
    f.equal(get_proc_address_calls, 4, "lookups after ten more messages");
  });
}

// The layer exports header and output only: those two are bound to it, strdup and the flag
// lookup to the fallbacks.
TEST(Binding, EachMissingServiceFallsBackOnItsOwn) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    void* layer = dlopen(FAKE_SERVICES_PATH, RTLD_NOW | RTLD_GLOBAL);
    f.truth(layer != nullptr, "fake services loaded");
    if (!layer) return;
    int* header_calls = (int*)dlsym(layer, "fake_header_calls");
    const char** header_function = (const char**)dlsym(layer, "fake_header_function");
    unsigned* header_class = (unsigned*)dlsym(layer, "fake_header_class");
    int* output_calls = (int*)dlsym(layer, "fake_output_calls");
    const char* output_text = (const char*)dlsym(layer, "fake_output_text");

    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    f.equal(dbg_message(dbg_class_err, &channel, "fn", "hi %d\n", 5), 4242, "message result");
    f.equal(*header_calls, 1, "header calls");
    f.equal(*header_class, 1u, "class given to header");
    f.equal(std::string(*header_function ? *header_function : "(null)"), "fn", "function");
    f.equal(*output_calls, 1, "output calls");
    f.equal(std::string(output_text), "hi 5\n", "output text");

    dbg_message(dbg_class_err, &channel, "fn", "\1x\n");
    f.truth(*header_function == nullptr, "byte 1 gives the header a null function");
    f.equal(std::string(output_text), "x\n", "byte 1 left out");

    // The layer's header drops warn: nothing is formatted or written.
    f.equal(dbg_message(dbg_class_warn, &channel, "fn", "w\n"), -1, "dropped message");
    f.equal(*output_calls, 2, "output calls after a drop");

    unsigned before = strdup_ring_counter;
    dbg_wstr(u"abc");
    f.equal(strdup_ring_counter, before + 1, "copies made by fallback_strdup");
    f.equal((int)dbg_get_channel_flags(&channel), 0x03, "fallback flags");
    f.equal((int)channel.flags, 0x03, "byte settled by fallback");
    f.equal(dbg_option_count, 0, "fallback read the variable");
    f.equal(stderr_text(), std::string(), "nothing reached standard error");
  });
}

// --- TOVODEBUG ----------------------------------------------------------------------------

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

// --- fallback header and output -----------------------------------------------------------

TEST(Header, PiecesWithoutControlChannels) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    int written = dbg_header(dbg_class_err, &channel, "fn");
    std::string expected = tid_piece() + "err:chan:fn ";
    f.equal(stderr_text(), expected, "header");
    f.equal(written, (int)expected.size(), "result");
    clear_stderr();
    dbg_header(dbg_class_fixme, &channel, nullptr);
    f.equal(stderr_text(), tid_piece(), "null function");
    f.equal(dbg_header(dbg_class_trace, &channel, "fn"), -1, "disabled class");
  });
}

// "%3u.%03u:" of the tick count taken around the call.
static bool is_time_stamp(const std::string& piece, DWORD before, DWORD after) {
  unsigned seconds, millis;
  if (sscanf(piece.c_str(), "%u.%u:", &seconds, &millis) != 2) return false;
  DWORD ticks = seconds * 1000 + millis;
  char again[32];
  snprintf(again, sizeof(again), "%3u.%03u:", seconds, millis);
  return piece == again && ticks >= before && ticks <= after;
}

// The time stamp is the tick count's seconds, at least three wide, a full stop and three digits
// of milliseconds, with the tick count fixed so that the expected text is written out here.
TEST(Header, TimeStampIsSecondsPaddedToThreeAndMilliseconds) {
  EXPECT_SCENARIO("trace+timestamp", [](failures& f) {
    const struct {
      DWORD ticks;
      const char* stamp;
    } cases[] = {
        {0, "  0.000:"},
        {7, "  0.007:"},
        {5007, "  5.007:"},
        {42050, " 42.050:"},
        {123456, "123.456:"},
        {1234567, "1234.567:"},
        {4294967295u, "4294967.295:"},
    };
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    for (const auto& c : cases) {
      ticks_fixed = true;
      fixed_ticks = c.ticks;
      clear_stderr();
      dbg_header(dbg_class_err, &channel, nullptr);
      f.equal(stderr_text(), c.stamp + tid_piece(), c.stamp);
    }
    ticks_fixed = false;
  });
}

TEST(Header, TimeStampAndProcessId) {
  EXPECT_SCENARIO("trace+timestamp,trace+pid", [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    DWORD before = GetTickCount();
    int written = dbg_header(dbg_class_err, &channel, "fn");
    DWORD after = GetTickCount();
    std::string text = stderr_text();
    std::string tail = hex4((unsigned)getpid()) + tid_piece() + "err:chan:fn ";
    f.equal(written, (int)text.size(), "result");
    f.truth(text.size() > tail.size() &&
                text.compare(text.size() - tail.size(), tail.size(), tail) == 0 &&
                is_time_stamp(text.substr(0, text.size() - tail.size()), before, after),
            ("header [" + text + "]").c_str());
  });
  EXPECT_SCENARIO("trace+pid", [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    dbg_header(dbg_class_err, &channel, nullptr);
    f.equal(stderr_text(), hex4((unsigned)getpid()) + tid_piece(), "pid only");
  });
}

// The name piece is cut so that the header is 199 characters at most.
TEST(Header, LongFunctionNameIsCut) {
  EXPECT_SCENARIO("trace+timestamp", [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    std::string function(300, 'f');
    int written = dbg_header(dbg_class_err, &channel, function.c_str());
    std::string text = stderr_text();
    f.equal(written, 199, "result");
    f.equal(text.size(), (size_t)199, "header length");
    size_t names = text.find("err:chan:f");
    f.truth(
        names != std::string::npos && text.find_first_not_of('f', names + 9) == std::string::npos,
        ("cut header [" + text + "]").c_str());
  });
  // A name that leaves exactly one byte for the NUL is not cut.
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    std::string prefix = tid_piece() + "err:chan:";
    std::string fitting(199 - prefix.size() - 1, 'g');
    int written = dbg_header(dbg_class_err, &channel, fitting.c_str());
    f.equal(stderr_text(), prefix + fitting + " ", "exact fit");
    f.equal(written, 199, "result");
  });
}

TEST(Output, UnfinishedLineSuppressesOnlyItsThreadsHeader) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    auto header_elsewhere = [&] {
      int result = 0;
      std::thread([&] { result = dbg_header(dbg_class_err, &channel, "fn"); }).join();
      return result;
    };
    f.equal(dbg_output("partial"), 7, "output result");
    f.equal(dbg_header(dbg_class_err, &channel, "fn"), 0, "same thread");
    f.equal(stderr_text(), std::string("partial"), "no header written");
    f.truth(header_elsewhere() > 0, "other thread gets its header");

    f.equal(dbg_output(""), 0, "empty output");
    f.equal(dbg_header(dbg_class_err, &channel, "fn"), 0, "empty output keeps the state");

    // Another thread's unfinished text moves the suppression to it.
    std::thread([] { dbg_output("theirs"); }).join();
    f.truth(dbg_header(dbg_class_err, &channel, "fn") > 0, "after another thread's text");
    dbg_output("mine");
    f.equal(dbg_header(dbg_class_err, &channel, "fn"), 0, "own text again");
    std::thread([] { dbg_output("ends\n"); }).join();
    f.truth(dbg_header(dbg_class_err, &channel, "fn") > 0, "a newline ends it");
  });
}

TEST(Strdup, ThirtyThirdCopyFreesTheFirst) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    const char* first = dbg_strdup("copy 1");
    f.truth(first == strdup_ring[1], "first copy in slot 1");
    watched_pointer = (void*)first;
    std::vector<const char*> copies;
    for (int i = 2; i <= 32; i++)
      copies.push_back(dbg_strdup(("copy " + std::to_string(i)).c_str()));
    f.truth(!watched_freed, "first copy alive after 31 more");
    f.equal(std::string(first), "copy 1", "first copy intact");
    dbg_strdup("copy 33");
    f.truth(watched_freed, "33rd copy frees the first");
    f.truth(strdup_ring[1] != first, "slot 1 reused");
    f.equal(strdup_ring_counter, 33u, "counter");
    for (int i = 2; i <= 32; i++)
      f.equal(std::string(copies[i - 2]), "copy " + std::to_string(i), "later copies intact");
  });
}
