// SPDX-License-Identifier: MIT
// The built start program and the entry, run as subprocesses: what a user sees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>

#include "../support/options_support.h"

namespace {

const std::vector<std::string> no_debug = {"TOVODEBUG"};

TEST(StartBinary, HelpPrintsTheUsageAsUtf8WithLineFeeds) {
  run_result r = run_program(START_BINARY, {"/?"}, no_debug);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_EQ(r.err, "");
}

TEST(StartBinary, UnknownOptionReportsOnStderrAndPrintsTheUsage) {
  run_result r = run_program(START_BINARY, {"/min", "/x"}, no_debug);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("[0-9a-f]{4,}:err:start:parse_command_line Unknown option 'L\"/x\"'\n")))
      << r.err;
}

TEST(StartBinary, AStrayArgvByteReachesTheParserAsALoneSurrogate) {
  run_result r = run_program(START_BINARY, {"/\xff\xc3\xa9"}, no_debug);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_NE(r.err.find("Unknown option 'L\"/\\dcff\\00e9\"'\n"), std::string::npos) << r.err;
}

TEST(StartBinary, TraceMessagesOfIgnoredOptions) {
  run_result r = run_program(START_BINARY, {"/i", "/node", "1", "/affinity", "f", "/x"},
                             {"TOVODEBUG=trace+start"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  std::regex expected(
      "[0-9a-f]{4,}:trace:start:parse_command_line /i is ignored\n"
      "[0-9a-f]{4,}:trace:start:parse_command_line /node is ignored\n"
      "[0-9a-f]{4,}:trace:start:parse_command_line /affinity is ignored\n"
      "[0-9a-f]{4,}:err:start:parse_command_line Unknown option 'L\"/x\"'\n");
  EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
}

TEST(StartBinary, ErrMessagesCanBeSwitchedOff) {
  run_result r = run_program(START_BINARY, {"/unix"}, {"TOVODEBUG=-all"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_EQ(r.err, "");
}

// The two failure texts of the string table as the built program writes them.
TEST(StartBinary, FailuresWriteTheDocumentedTexts) {
  struct failure_case {
    const char* name;
    std::vector<std::string> args, env;
    std::string out;
  };
  const std::string empty_path = "PATH=" + temp_path("empty_path");
  const failure_case cases[] = {
      {"a Unix name that does not exist: string 104",
       {"/unix", "/nonexistent directory/of no file"},
       {"TOVODEBUG"},
       documented_string(104)},
      {"a program found nowhere: string 103 and the system's text",
       {"/wait", "no_such_program"},
       {"TOVODEBUG", empty_path, "PATHEXT=.EXE"},
       documented_string(103) + ": The system cannot find the file specified.\n\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_program(START_BINARY, c.args, c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// --- messages of the built start through the fallbacks and through a preloaded layer ------

// `text` as a regular expression that matches it literally.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

// The directory of record_child, which the trace command finds on PATH as "record_child".
std::string record_child_directory() {
  std::string path = RECORD_CHILD;
  return path.substr(0, path.rfind('/'));
}

// The search_path trace for "start /wait record_child" with PATH set to that directory; each
// rendered string is preceded by `rendered_prefix` (a layer's strdup may add one).
std::string search_trace(const std::string& rendered_prefix = "") {
  std::string directory = "Z:" + record_child_directory();
  std::string escaped;
  for (char c : directory) escaped += c == '/' ? std::string("\\\\") : std::string(1, c);
  return literal("Searching in '" + rendered_prefix + "L\".;" + escaped + "\"' for '" +
                 rendered_prefix + "L\"record_child\"'\n");
}

const std::string unknown_x = literal("Unknown option 'L\"/x\"'\n");
const std::string tid = "[0-9a-f]{4,}:";
// "%3u.%03u:" of the tick count, then the process id, which is also the one thread's id.
const std::string stamp_and_pid = "(  [0-9]| [0-9]{2}|[0-9]{3,})\\.[0-9]{3}:([0-9a-f]{4,}):\\2:";

struct message_case {
  const char* name;
  std::vector<std::string> env;  // TOVODEBUG and LD_PRELOAD as wanted
  std::string err_run;           // stderr of "start /x" (exit 1, the usage on stdout)
  std::string trace_run;         // stderr of "start /wait record_child" (the child's exit 7)
};

// "start /x" writes an err message, "start /wait record_child" a search_path trace. `start`
// is the program: the static start, or start_dynamic, in which a preloaded layer takes effect.
void expect_messages(const message_case& c, const char* start = START_BINARY) {
  SCOPED_TRACE(c.name);
  SCOPED_TRACE(start);
  run_result r = run_program(start, {"/x"}, c.env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err_run))) << "[" << r.err << "]";

  std::vector<std::string> env = c.env;
  env.insert(env.end(),
             {"PATH=" + record_child_directory(), "PATHEXT=;", "RECORD_EXIT=7", "RECORD_FILE"});
  r = run_program(start, {"/wait", "record_child"}, env);
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, std::regex(c.trace_run))) << "[" << r.err << "]";
}

TEST(StartBinary, MessagesAndTheirHeadersUnderTheControlVariable) {
  const std::string err_header = tid + "err:start:parse_command_line ";
  const std::string trace_header = tid + "trace:start:search_path ";
  const message_case cases[] = {
      {"unset: err only", {"TOVODEBUG", "LD_PRELOAD"}, err_header + unknown_x, ""},
      {"+start: err and trace",
       {"TOVODEBUG=+start", "LD_PRELOAD"},
       err_header + unknown_x,
       trace_header + search_trace()},
      {"-start: nothing", {"TOVODEBUG=-start", "LD_PRELOAD"}, "", ""},
      {"trace+all: time stamp and process id",
       {"TOVODEBUG=trace+all", "LD_PRELOAD"},
       stamp_and_pid + "err:start:parse_command_line " + unknown_x,
       stamp_and_pid + "trace:start:search_path " + search_trace()},
  };
  for (const message_case& c : cases) {
    expect_messages(c, START_BINARY);
    // One program may be both (the emulated start).
    if (strcmp(START_BINARY, START_DYNAMIC) != 0) expect_messages(c, START_DYNAMIC);
  }
}

// The layer's services are found by name in the process (LD_PRELOAD puts them there), which
// the dynamically linked start has; each one the layer lacks falls back on its own.
TEST(StartBinary, ServicesOfAPreloadedLayerCarryTheMessages) {
  const message_case cases[] = {
      // The layer's header keeps trace although the variable is unset; the text goes through
      // the fallback output.
      {"header only",
       {"LD_PRELOAD=" PRELOAD_HEADER, "TOVODEBUG"},
       literal("[header 1 start parse_command_line]") + unknown_x,
       literal("[header 3 start search_path]") + search_trace()},
      {"output only",
       {"LD_PRELOAD=" PRELOAD_OUTPUT, "TOVODEBUG=+start"},
       tid + "err:start:parse_command_line " + literal("[output]") + unknown_x +
           literal("[/output]"),
       tid + "trace:start:search_path " + literal("[output]") + search_trace() +
           literal("[/output]")},
      {"strdup only",
       {"LD_PRELOAD=" PRELOAD_STRDUP, "TOVODEBUG=+start"},
       tid + "err:start:parse_command_line " + literal("Unknown option 'dup:L\"/x\"'\n"),
       tid + "trace:start:search_path " + search_trace("dup:")},
      // The layer's flags win over the variable's -all, and switch on the process id alone.
      {"flags only",
       {"LD_PRELOAD=" PRELOAD_FLAGS, "TOVODEBUG=-all"},
       "([0-9a-f]{4,}):\\1:err:start:parse_command_line " + unknown_x,
       "([0-9a-f]{4,}):\\1:trace:start:search_path " + search_trace()},
      // Header and output that write nothing: the fallbacks would have written both messages.
      {"header and output that write nothing",
       {"LD_PRELOAD=" FAKE_SERVICES, "TOVODEBUG=+start"},
       "",
       ""},
  };
  for (const message_case& c : cases) expect_messages(c, START_DYNAMIC);
}

// What "start /i /x" writes under each value of the control variable: the trace that /i is
// ignored and the err of the unknown /x, each behind the prefixes that the control channels
// timestamp and pid switch on. The items apply left to right to a table of named channels
// (sorted, growing past its first 16 entries) and to the defaults of every other channel.
TEST(StartBinary, ControlVariableDecidesEachMessageAndItsPrefixes) {
  std::string many_before, many_after;  // names that sort before "pid" and after "timestamp"
  for (int k = 0; k < 40; k++) many_before += "+c" + std::to_string(100 + k) + ",";
  for (int k = 0; k < 10; k++) many_after += ",-zz" + std::to_string(k);
  struct row {
    std::string value;
    bool trace, err, pid, timestamp;
  } rows[] = {
      {"", false, true, false, false},
      {"start", true, true, false, false},
      {"+start", true, true, false, false},
      {"-start", false, false, false, false},
      {"trace+start", true, true, false, false},
      {"err-start", false, false, false, false},
      {"warn+start", false, true, false, false},
      {"fixme-start", false, true, false, false},
      {"-start,err+start", false, true, false, false},
      {"-start,trace+start", true, false, false, false},
      {"+start,-start", false, false, false, false},
      {"-start,+start", true, true, false, false},
      {"-all", false, false, false, false},
      {"+all", true, true, true, true},
      {"trace+all", true, true, true, true},
      {"-all,+start", true, true, false, false},
      {"-all,trace+all", true, false, true, true},
      {"+all,-pid", true, true, false, true},
      {"+pid", false, true, true, false},
      {"+timestamp", false, true, false, true},
      {"err+pid", false, true, false, false},
      {"trace+pid,trace+timestamp,trace+start", true, true, true, true},
      // Items that name no class or no channel, or another channel, change nothing.
      {"bogus+start", false, true, false, false},
      {"bogus+start,+start", true, true, false, false},
      {"+a-name-of-15-ch,+start", true, true, false, false},  // a name too long is dropped alone
      {"trac+start", false, true, false, false},
      {"traces+start", false, true, false, false},
      {"Trace+start", false, true, false, false},
      {"+", false, true, false, false},
      {"-", false, true, false, false},
      {"trace+", false, true, false, false},
      {"+star", false, true, false, false},
      {"+startx", false, true, false, false},
      {"+Start", false, true, false, false},
      {"trace+start-x", false, true, false, false},
      {",+start,", true, true, false, false},
      {"+pid,,+start", true, true, true, false},
      // Fifty named channels around the three.
      {many_before + "-start,+pid" + many_after + ",trace+start", true, false, true, false},
      {many_before + "-pid,+timestamp" + many_after, false, true, false, true},
      {many_before + "+start,trace-start,trace+timestamp" + many_after + ",-all", false, true,
       false, true},
  };
  const std::string stamp = "(  [0-9]| [0-9]{2}|[0-9]{3,})\\.[0-9]{3}:";
  for (const row& r : rows) {
    SCOPED_TRACE("TOVODEBUG=" + r.value);
    run_result result =
        run_program(START_BINARY, {"/i", "/x"}, {"TOVODEBUG=" + r.value, "LD_PRELOAD"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, usage_text);
    std::string prefix = (r.timestamp ? stamp : "") + (r.pid ? tid : "") + tid;
    std::string expected;
    if (r.trace) expected += prefix + "trace:start:parse_command_line /i is ignored\n";
    if (r.err) expected += prefix + "err:start:parse_command_line " + unknown_x;
    EXPECT_TRUE(std::regex_match(result.err, std::regex(expected))) << "[" << result.err << "]";
  }
}

// A message whose class is off is not made, nor are its arguments evaluated, once a first
// message has settled the channel's flags byte: with start left to the defaults (err only),
// "start /i /wait record_child" drops the trace of /i in the header and then renders nothing
// for the search trace. A channel that the variable names is asked again at each message, so
// its strings are rendered and the header drops them. The layer marks each rendering.
TEST(StartBinary, ArgumentsOfAMessageThatIsOffAreNotEvaluated) {
  const std::string ignored_i = tid + "trace:start:parse_command_line /i is ignored\n";
  const struct {
    const char* tovodebug;
    std::string err;
  } rows[] = {
      {"TOVODEBUG", ""},
      {"TOVODEBUG=+pid", ""},
      {"TOVODEBUG=bogus+start", ""},  // an item of no class names no channel
      {"TOVODEBUG=-start", literal("[strdup][strdup]")},
      {"TOVODEBUG=fixme+start", literal("[strdup][strdup]")},
      {"TOVODEBUG=+start",
       ignored_i + literal("[strdup][strdup]") + tid + "trace:start:search_path " + search_trace()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tovodebug);
    run_result r = run_program(
        START_DYNAMIC, {"/i", "/wait", "record_child"},
        {row.tovodebug, "LD_PRELOAD=" PRELOAD_MARKED_STRDUP, "PATH=" + record_child_directory(),
         "PATHEXT=;", "RECORD_EXIT=7", "RECORD_FILE"});
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(row.err))) << "[" << r.err << "]";
  }
}

#ifdef REFUSED_ALLOCATIONS
// A control table that cannot be made keeps what it has: the item whose entry it lacks and
// every item after it are dropped, not applied to a table a later allocation makes. The
// table's first allocation is the last one whose refusal leaves "-start" without effect.
TEST(StartBinary, ATableThatCannotGrowDropsTheItemsAfterIt) {
  const std::string mark = "/tmp/start-binary-refused." + std::to_string(getpid());
  auto refusing = [&](int n, const std::string& value) {
    unlink(mark.c_str());
    return run_program(
        START_DYNAMIC, {"/x"},
        {"TOVODEBUG=" + value, "LD_PRELOAD", "FAILING_ALLOCATION=" + std::to_string(n),
         "FAILING_ALLOCATION_MARK=" + mark});
  };
  const std::string err = "err:start:parse_command_line Unknown option";
  int table = 0;
  for (int n = 1; n < 100; n++) {
    run_result r = refusing(n, "-start");
    if (access(mark.c_str(), F_OK) != 0) break;  // nothing left to refuse
    if (r.err.find(err) != std::string::npos) table = n;
  }
  ASSERT_GT(table, 0);
  EXPECT_NE(refusing(table, "+other,-start").err.find(err), std::string::npos);
  EXPECT_EQ(refusing(table + 1, "+other,-start").err, "");
  unlink(mark.c_str());
}
#endif

// An unknown option as the err message renders it: control characters, quotes, backslashes
// and units past ASCII escaped, the rendering cut after 289 characters with "..." after it.
TEST(StartBinary, UnknownOptionsAreRenderedEscapedAndCut) {
  std::string e_acute_57, e_acute_58;
  for (int k = 0; k < 57; k++) e_acute_57 += "\xc3\xa9";
  e_acute_58 = e_acute_57 + "\xc3\xa9";
  std::string escaped_57;
  for (int k = 0; k < 57; k++) escaped_57 += "\\00e9";
  const struct {
    std::string option, rendered;
    bool cut;
  } rows[] = {
      {"/ ~", "/ ~", false},
      {"/\t\n\r\"\\", "/\\t\\n\\r\\\"\\\\", false},
      {"/\x01\x1f\x7f", "/\\0001\\001f\\007f", false},
      {"/\xf0\x9f\x98\x80", "/\\d83d\\de00", false},
      {"/\xef\xbf\xbf\xe4\xb8\x80", "/\\ffff\\4e00", false},
      {"/" + std::string(288, 'a'), "/" + std::string(288, 'a'), false},
      {"/" + std::string(289, 'a'), "/" + std::string(288, 'a'), true},
      {"/" + e_acute_57 + "\xc3\xa9", "/" + escaped_57 + "\\00e9", false},
      {"/" + e_acute_58 + "\xc3\xa9", "/" + escaped_57 + "\\00e9", true},
      // The longest rendering: an escape taken at the bound, then the cut.
      {"/" + std::string(287, 'a') + "\xc3\xa9x", "/" + std::string(287, 'a') + "\\00e9", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rendered);
    run_result r = run_program(START_BINARY, {row.option}, no_debug);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, usage_text);
    std::string text = "Unknown option 'L\"" + row.rendered + (row.cut ? "\"..." : "\"") + "'\n";
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex(tid + "err:start:parse_command_line " + literal(text))))
        << "[" << r.err << "]";
  }
}

// An empty target is looked for as an empty name, and rendered so.
TEST(StartBinary, AnEmptyTargetIsSearchedForByItsEmptyName) {
  run_result r = run_program(START_BINARY, {"/wait", ""},
                             {"TOVODEBUG=+start", "PATH=" + record_child_directory(), "PATHEXT=;"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(":trace:start:search_path Searching in 'L\".;"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("' for 'L\"\"'\n"), std::string::npos) << r.err;
}

// On a console the usage goes through WriteConsoleW, once, as UTF-8 (the terminal turns each
// line feed into a carriage return and a line feed).
TEST(StartBinary, OnAConsoleTheUsageIsWrittenOnce) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave_name = ptsname(master);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || dup2(slave, 1) < 0) _exit(126);
    unsetenv("TOVODEBUG");
    execl(START_BINARY, START_BINARY, "/?", (char*)nullptr);
    _exit(127);
  }
  std::string text;
  char chunk[4096];
  for (;;) {  // until the slave's last holder is gone (EIO)
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, (size_t)n);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::string expected;
  for (char c : usage_text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(text, expected);
}

// The time stamp is the tick count (milliseconds since boot) as seconds and milliseconds,
// taken between the start and the end of the run.
TEST(StartBinary, TimeStampIsTheTickCount) {
  auto ticks = [] {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned)((unsigned long long)now.tv_sec * 1000u + now.tv_nsec / 1000000u);
  };
  for (int run = 0; run < 3; run++) {
    unsigned before = ticks();
    run_result r = run_program(START_BINARY, {"/x"}, {"TOVODEBUG=+timestamp"});
    unsigned after = ticks();
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(r.err, stamp, std::regex("^ *([0-9]+)\\.([0-9]{3}):"))) << r.err;
    unsigned seen = (unsigned)(std::stoul(stamp[1]) * 1000u + std::stoul(stamp[2]));
    EXPECT_LE(seen - before, after - before) << before << " " << r.err << " " << after;
  }
}

// Options that lack what they need: the usage, after an err message where one is due; a
// /machine value that names no architecture prints the usage silently. /b is taken without a
// trace of its own.
TEST(StartBinary, OptionsThatLackTheirValuePrintTheUsage) {
  const struct {
    std::vector<std::string> args, env;
    std::string err;
  } rows[] = {
      {{"/node"},
       no_debug,
       tid + literal("err:start:is_option_with_arg missing argument for L\"/node\"\n")},
      {{"/d"},
       no_debug,
       tid + literal("err:start:parse_command_line you must specify a directory path for the /d "
                     "option\n")},
      {{"/machine", "x64", "child"}, no_debug, ""},
      {{"/progIDOpen", "txtfile"}, no_debug, ""},  // no document to open
      {{"/b", "/i", "/x"},
       {"TOVODEBUG=+start"},
       tid + literal("trace:start:parse_command_line /i is ignored\n") + tid +
           "err:start:parse_command_line " + unknown_x},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    run_result r = run_program(START_BINARY, row.args, row.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, usage_text);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(row.err))) << "[" << r.err << "]";
  }
}

TEST(Entry, ArgvAndEnvironmentReachWmainWithoutLoss) {
  run_result r = run_program(ENTRY_PROBE,
                             {"a\xff"
                              "b",
                              "\xc3\xa9\xf0\x9f\x98\x80", "", "\x80"},
                             {"PROBE=x\xfe"});
  EXPECT_EQ(r.exit_code, 42);
  EXPECT_EQ(r.out,
            "0061 dcff 0062\n"
            "00e9 d83d de00\n"
            "\n"
            "dc80\n"
            "PROBE 0078 dcfe\n");
}

}  // namespace
