// SPDX-License-Identifier: MIT
// The roads that end the process: the usage text for bad command lines, the fatal messages,
// and output. Each is run as a death test with standard output sent to a file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "../support/options_support.h"

namespace {

// The fallback debug services read TOVODEBUG once; without it err messages are on.
const int tovodebug_unset = (unsetenv("TOVODEBUG"), 0);

// Sends descriptor 1 to `path` (in the death test's child).
void stdout_to(const std::string& path) {
  // Text still buffered for the old standard output must leave first, or it would end up in the
  // file and spoil the exact comparison.
  fflush(stdout);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  // Descriptor 1 now keeps the file open, so the first descriptor is no longer needed.
  close(fd);
}

// One command line that must end in the usage text. Exit code and standard output are the same for
// each case, so only the expected error text varies; "^$" demands silence.
struct ending_case {
  const char* name;
  std::vector<std::u16string> args;
  const char* err;  // the whole of standard error, as a regular expression
};

// Carries the opening anchor and the message prefix. A case appends the function name, the text
// and "\n$" by literal concatenation, and must escape regex characters itself, as "/\\?x" does.
#define HEADER "^[0-9a-f]{4,}:err:start:"

// An unknown option is quoted as typed, but a missing argument is reported under the option's own
// spelling: /MACHINE gives "/machine" and /PROGIDOPEN gives "/progIDOpen". Bad /machine values and
// a /progIDOpen without a document print the usage with no error line.
const ending_case ending_cases[] = {
    {"Help", {u"/?"}, "^$"},
    {"HelpAfterOptions", {u"/wait", u"\"t\"", u"/?"}, "^$"},
    {"UnknownOption", {u"/x"}, HEADER "parse_command_line Unknown option 'L\"/x\"'\n$"},
    {"LoneSlash", {u"/"}, HEADER "parse_command_line Unknown option 'L\"/\"'\n$"},
    {"HelpWithTail", {u"/?x"}, HEADER "parse_command_line Unknown option 'L\"/\\?x\"'\n$"},
    {"UnknownAfterOptions",
     {u"/min", u"/bogus", u"prog"},
     HEADER "parse_command_line Unknown option 'L\"/bogus\"'\n$"},
    {"DirWithoutValue",
     {u"/d"},
     HEADER "parse_command_line you must specify a directory path for the /d option\n$"},
    {"DirUpperWithoutValue",
     {u"/min", u"/D"},
     HEADER "parse_command_line you must specify a directory path for the /d option\n$"},
    {"NodeWithoutValue",
     {u"/node"},
     HEADER "is_option_with_arg missing argument for L\"/node\"\n$"},
    {"AffinityWithoutValue",
     {u"/affinity"},
     HEADER "is_option_with_arg missing argument for L\"/affinity\"\n$"},
    {"MachineWithoutValue",
     {u"/MACHINE"},
     HEADER "is_option_with_arg missing argument for L\"/machine\"\n$"},
    {"UnixWithoutValue",
     {u"/unix"},
     HEADER "is_option_with_arg missing argument for L\"/unix\"\n$"},
    {"ProgidWithoutValue",
     {u"/PROGIDOPEN"},
     HEADER "is_option_with_arg missing argument for L\"/progIDOpen\"\n$"},
    {"MachinePpc", {u"/machine", u"ppc"}, "^$"},
    {"MachineEmpty", {u"/machine", u"", u"prog"}, "^$"},
    {"MachinePrefix", {u"/machine", u"arm6"}, "^$"},
    {"ProgidWithoutDocument", {u"/progIDOpen", u"txtfile"}, "^$"},
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const ending_case& c, std::ostream* out) {
  *out << c.name;
}

class EndingTable : public testing::TestWithParam<ending_case> {};

// The child calls _exit(0) if the parser returns, so a command line that is wrongly accepted fails
// the check for exit code 1. Defaults are stored first because the parser writes into shared
// settings.
TEST_P(EndingTable, PrintsTheUsageAndExitsWith1) {
  const ending_case& c = GetParam();
  std::string path = temp_path("usage");
  EXPECT_EXIT(
      {
        stdout_to(path);
        arg_vector args(c.args);
        store_default_settings();
        parse_result result;
        parse_command_line(args.argc(), args.argv(), &result);
        _exit(0);
      },
      testing::ExitedWithCode(1), c.err);
  // The parent reads the file once the child has ended; both use the path chosen before the death
  // test.
  EXPECT_EQ(read_file(path), usage_text);
  unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Options, EndingTable, testing::ValuesIn(ending_cases),
                         [](const testing::TestParamInfo<ending_case>& info) {
                           // The case name becomes part of the test's name, so names must be
                           // unique and hold only letters, digits or underscores.
                           return std::string(info.param.name);
                         });

// --- fatal messages ----------------------------------------------------------------------

const char launch_failed[] =
    "Application could not be started, or no application associated with the specified "
    "file.\nShellExecuteEx failed";

// Error 193's system message has a slot for a name, which the third argument fills. The output is
// the string resource, a colon and a space, then that message.
TEST(Fatal, StringErrorFillsTheNameIntoTheSystemMessage) {
  std::string path = temp_path("fatal");
  EXPECT_EXIT(
      {
        stdout_to(path);
        fatal_string_error(STRING_LAUNCH_FAILED, 193, u"C:\\x.exe");
      },
      testing::ExitedWithCode(1), "^$");
  EXPECT_EQ(read_file(path),
            std::string(launch_failed) + ": C:\\x.exe is not a valid Win32 application.\n\n");
  unlink(path.c_str());
}

// The text is given directly here, not by string number. This message has no slot for a name, so
// the "f" passed in doesn't appear.
TEST(Fatal, ErrorWritesTextColonAndMessage) {
  std::string path = temp_path("fatal");
  EXPECT_EXIT(
      {
        stdout_to(path);
        fatal_error(u"Some text", ERROR_FILE_NOT_FOUND, u"f");
      },
      testing::ExitedWithCode(1), "^$");
  EXPECT_EQ(read_file(path), "Some text: The system cannot find the file specified.\n\n");
  unlink(path.c_str());
}

// The text and colon are written before the message lookup fails, so they stay in the output, and
// the exit code is still 1. The error line names fatal_error, which shows that fatal_string_error
// passes its work on to it.
TEST(Fatal, UnknownCodeStopsAfterTheColon) {
  std::string path = temp_path("fatal");
  EXPECT_EXIT(
      {
        stdout_to(path);
        fatal_string_error(STRING_LAUNCH_FAILED, 0x12345, u"f");
      },
      testing::ExitedWithCode(1), HEADER "fatal_error FormatMessage failed\n$");
  EXPECT_EQ(read_file(path), std::string(launch_failed) + ": ");
  unlink(path.c_str());
}

// Unlike the error variants, this writes the string alone, with no colon and no newline after it.
TEST(Fatal, StringWritesTheUnixNameFailure) {
  std::string path = temp_path("fatal");
  EXPECT_EXIT(
      {
        stdout_to(path);
        fatal_string(STRING_UNIX_NAME_FAILED);
      },
      testing::ExitedWithCode(1), "^$");
  EXPECT_EQ(read_file(path), "Could not translate the specified Unix filename to a DOS filename.");
  unlink(path.c_str());
}

// No string has the number 999, so the lookup fails with 1814, the code for a missing resource
// name. The process still exits with 1.
TEST(Fatal, MissingStringReportsTheErrorAndWritesNothing) {
  std::string path = temp_path("fatal");
  EXPECT_EXIT(
      {
        stdout_to(path);
        fatal_string(999);
      },
      testing::ExitedWithCode(1), HEADER "fatal_string LoadString failed, error 1814\n$");
  EXPECT_EQ(read_file(path), "");
  unlink(path.c_str());
}

// In contrast to fatal_string, a failed lookup here doesn't end the work: the system message is
// still written, after an empty text, so the output begins with the colon.
TEST(Fatal, MissingStringInStringErrorGoesOnWithEmptyText) {
  std::string path = temp_path("fatal");
  EXPECT_EXIT(
      {
        stdout_to(path);
        fatal_string_error(999, ERROR_PATH_NOT_FOUND, u"f");
      },
      testing::ExitedWithCode(1), HEADER "fatal_string_error LoadString failed, error 1814\n$");
  EXPECT_EQ(read_file(path), ": The system cannot find the path specified.\n\n");
  unlink(path.c_str());
}

// --- output -------------------------------------------------------------------------------

TEST(Output, EmptyTextWritesNothing) {
  EXPECT_EQ(capture_stdout([](void*) { output(u""); }, nullptr), "");
}

TEST(Output, AFileGetsUtf8BytesWithoutTerminator) {
  // U+DCFF is a stray host byte: it goes back out as that byte.
  std::string text = capture_stdout([](void*) { output(u"a\u00e9\n\U0001F600\xdcff"); }, nullptr);
  // The emoji is a surrogate pair in UTF-16 and must be joined into one four-byte sequence.
  // Comparing whole strings, length included, would also expose a trailing zero byte.
  EXPECT_EQ(text, "a\xc3\xa9\n\xf0\x9f\x98\x80\xff");
}

// A pseudo-terminal stands in for the console: what is written to the slave side can be read from
// the master.
TEST(Output, ATerminalGetsTheConsoleText) {
  // O_NOCTTY keeps this terminal from becoming the test process's controlling terminal. The slave
  // can be opened only after it has been unlocked.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Flushed so that the test runner's buffered text doesn't reach the terminal ahead of the output
  // under test.
  fflush(stdout);
  int saved = dup(1);
  dup2(slave, 1);
  output(u"h\u00e9llo");
  // Restored before the remaining assertions, so that their failure reports go to the real
  // standard output.
  dup2(saved, 1);
  close(saved);
  close(slave);
  char buffer[64];
  // The bytes wait in the terminal after the slave is closed. The text has no newline, which the
  // terminal would by default turn into a carriage return and newline.
  ssize_t n = read(master, buffer, sizeof buffer);
  close(master);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, n), "h\xc3\xa9llo");
}

// --- robustness ---------------------------------------------------------------------------

// Parses in a child with its output discarded to a file. The child checks what a successful
// parse promises and exits 0; the usage exits 1 and must have written exactly the usage.
void expect_defined_result(arg_vector& args, const std::string& label) {
  std::string path = temp_path("robust");
  // Without this the child would inherit the buffered text and print it a second time.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    stdout_to(path);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    store_default_settings();
    parse_result result = {};
    parse_command_line(args.argc(), args.argv(), &result);
    WCHAR** argv = args.argv();
    // The target is the element just before the following ones, or the constant cmd.exe
    // with nothing following.
    bool ok =
        result.target && result.following >= argv + 1 && result.following <= argv + args.argc();
    // `ok` already places `following` at argv + 1 or later, so index -1 stays inside the array.
    // Pointers are compared, so the target must be the argument itself, not an equal copy.
    if (ok && result.following[-1] != result.target)
      ok = std::u16string(result.target) == u"cmd.exe" && result.following[0] == nullptr;
    // Code 2 marks a broken promise, keeping it apart from the usage's 1. _exit leaves without
    // running the test runner's exit handlers in the child.
    _exit(ok ? 0 : 2);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The file is read and removed before the assertions, which return early on failure and would
  // leave it behind.
  std::string written = read_file(path);
  unlink(path.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << label << ": signal " << WTERMSIG(status);
  int code = WEXITSTATUS(status);
  ASSERT_TRUE(code == 0 || code == 1) << label << ": exit " << code;
  if (code == 1)
    EXPECT_EQ(written, usage_text) << label;
  else
    EXPECT_EQ(written, "") << label;
}

TEST(Robustness, VeryLongArguments) {
  std::u16string long_dir = u"/d" + std::u16string(1 << 20, u'a');
  std::u16string quotes(1 << 20, u'"');
  std::u16string quoted_dir = u"\"" + std::u16string(1 << 20, u'b') + u"\"";
  std::u16string long_unknown = u"/" + std::u16string(1 << 20, u'\xdcff');
  {
    // This line parses successfully, so it can run in the test process, where the stored settings
    // can be inspected. The quoted directory has 1048578 units and 1048576 are expected, as its
    // enclosing quotes are dropped; the title made only of quotes becomes empty.
    arg_vector args({long_dir, quotes, u"/d", quoted_dir, u"prog"});
    store_default_settings();
    parse_result result;
    parse_command_line(args.argc(), args.argv(), &result);
    keep_parser_copies();
    EXPECT_EQ(std::u16string(launch_settings.title), u"");
    EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpDirectory).size(), 1u << 20);
    EXPECT_EQ(std::u16string(result.target), u"prog");
  }
  // Run in a child because the usage ends the process that parses it.
  arg_vector unknown({long_unknown});
  expect_defined_result(unknown, "long unknown option");
  std::vector<std::u16string> many(100000, u"/min");
  many.push_back(u"prog");
  arg_vector lots(many);
  expect_defined_result(lots, "many options");
}

TEST(Robustness, RandomCommandLinesEndDefined) {
  // Mixes complete options, options lacking their values, stray quotes, empty strings and lone
  // surrogates, so that random sequences also reach odd combinations.
  const std::u16string pool[] = {
      u"/d",       u"/D",    u"/dx",    u"/d\"",   u"/d\"\"",  u"\"",          u"\"\"",
      u"\"t\"",    u"",      u"/",      u"/b",     u"/i",      u"/I",          u"/min",
      u"/MAX",     u"/low",  u"/w",     u"/wait",  u"/?",      u"/node",       u"/affinity",
      u"/machine", u"arm64", u"ppc",    u"/unix",  u"/exec",   u"/progIDOpen", u"/x",
      u"-min",     u"prog",  u"\xdc80", u"\xd800", u"/\xffff", u"/\x0044",     u"/\x0049",
      u"a\"b",     u"/\"",
  };
  // The fixed seed gives the same command lines on each run, so the round number in a failure's
  // label is enough to find its input again.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; round++) {
    std::vector<std::u16string> strings;
    // From zero to six arguments, so the empty command line is tried too.
    int count = random() % 7;
    for (int k = 0; k < count; k++) strings.push_back(pool[random() % std::size(pool)]);
    arg_vector args(strings);
    std::string label = "round " + std::to_string(round);
    expect_defined_result(args, label);
    // A fatal assertion returns only from the helper, so the loop must check for it to stop at the
    // first failing round.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
