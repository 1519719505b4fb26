// SPDX-License-Identifier: MIT
// The option parser on argument vectors that it accepts: settings, target, following
// arguments and unix_target, one table row a command line.
#include <gtest/gtest.h>

#include <optional>

#include "../../launcher/wide_string.h"
#include "../support/options_support.h"

namespace {

// Runs the option parser over a table of command lines and compares the settings and target it
// leaves with the expected ones, then repeats the table under a Turkish locale. The parser writes
// to two places, the global launch_settings and the caller's parse_result, so each check stores
// the defaults first, parses, and reads both. The members of this struct start at what an empty
// command line yields, so a table row names only what its arguments change. Separate tests pin
// down what a table of values cannot show: pointer identity, an argc of 0, and the resetting of
// earlier settings.
struct expected {
  std::u16string target = u"cmd.exe";
  std::vector<std::u16string> following;
  // True after /unix and after /progIDOpen alike.
  bool unix_target = false;
  // Options add bits here, as /wait turns 0x500 into 0x540, but /exec replaces the whole value
  // with 0x8440, even after /wait.
  ULONG mask = 0x500;
  DWORD creation_flags = 0x10;
  int show = SW_SHOWNORMAL;
  // No value means the parser must leave a null pointer, which differs from an empty string: /d
  // followed by a pair of quotes expects the empty string.
  std::optional<std::u16string> directory;
  std::optional<std::u16string> title;
  WORD machine = 0;
  BOOL inherit_handles = FALSE;
  // Compared with lpClass; the rows that set it also expect bit 0x1 in the mask, 0x500 becoming
  // 0x501.
  std::optional<std::u16string> progid;
};

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores. The args leave out argv[0], which arg_vector puts in front.
struct parser_case {
  const char* name;
  std::vector<std::u16string> args;
  expected want;
};

// Designated initializers must follow the order of the fields in expected. Two quoting rules are
// easy to mix up: a directory loses one enclosing pair of quotes and keeps the rest, so "a"b"
// gives a"b, while a title loses every quote and gives ab. Only the first quoted argument is a
// title; a second one is the target, quotes included. /exec ends the options and sets the creation
// flags to 0, dropping an earlier /high, yet keeps title, directory, show state and machine.
const parser_case parser_cases[] = {
    {"NoArguments", {}, {}},
    {"OptionsOnly", {u"/min", u"/wait"}, {.mask = 0x540, .show = SW_SHOWMINIMIZED}},
    {"PlainTarget",
     {u"prog", u"a b", u"/min"},
     {.target = u"prog", .following = {u"a b", u"/min"}}},
    {"DashIsTarget", {u"-min"}, {.target = u"-min"}},
    {"EmptyArgumentIsTarget", {u"", u"x"}, {.target = u"", .following = {u"x"}}},
    // The directory option.
    {"DirAttached", {u"/dC:\\work"}, {.directory = u"C:\\work"}},
    {"DirSeparate", {u"/d", u"C:\\work", u"prog"}, {.target = u"prog", .directory = u"C:\\work"}},
    {"DirUpper", {u"/D", u"C:\\work"}, {.directory = u"C:\\work"}},
    {"DirPrefixOnly", {u"/dir"}, {.directory = u"ir"}},
    {"DirColon", {u"/d:"}, {.directory = u":"}},
    {"DirValueIsNotAnOption", {u"/d", u"/min"}, {.directory = u"/min"}},
    {"DirLastWins", {u"/d", u"a", u"/db"}, {.directory = u"b"}},
    {"DirQuoted", {u"/d", u"\"C:\\a b\""}, {.directory = u"C:\\a b"}},
    {"DirQuotedAttached", {u"/d\"x\""}, {.directory = u"x"}},
    {"DirTwoQuotes", {u"/d", u"\"\""}, {.directory = u""}},
    {"DirOneQuote", {u"/d", u"\""}, {.directory = u"\""}},
    {"DirOpeningQuoteOnly", {u"/d", u"\"abc"}, {.directory = u"\"abc"}},
    {"DirClosingQuoteOnly", {u"/d", u"abc\""}, {.directory = u"abc\""}},
    {"DirInnerQuotesKept", {u"/d", u"\"a\"b\""}, {.directory = u"a\"b"}},
    // The title rule.
    {"TitleLosesEveryQuote", {u"\"a\"b\""}, {.title = u"ab"}},
    {"TitleAfterOptions",
     {u"/min", u"\"t\"", u"prog"},
     {.target = u"prog", .show = SW_SHOWMINIMIZED, .title = u"t"}},
    {"SecondQuotedIsTarget",
     {u"\"t\"", u"\"u\"", u"x"},
     {.target = u"\"u\"", .following = {u"x"}, .title = u"t"}},
    {"QuotedMinIsTitle", {u"\"/min"}, {.title = u"/min"}},
    {"LoneQuoteIsEmptyTitle", {u"\""}, {.title = u""}},
    // Ignored options.
    {"IVariantsIgnored", {u"/i", u"/I", u"/inherit", u"prog"}, {.target = u"prog"}},
    {"ITakesNoValue", {u"/i", u"x"}, {.target = u"x"}},
    {"NodeAffinitySkipValues",
     {u"/node", u"3", u"/affinity", u"0xF", u"prog"},
     {.target = u"prog"}},
    {"NodeEmptyValue", {u"/NODE", u"", u"prog"}, {.target = u"prog"}},
    // Machines.
    {"MachineArm64Upper", {u"/MACHINE", u"ARM64"}, {.machine = 0xAA64}},
    {"MachineX86", {u"/machine", u"x86"}, {.machine = 0x014C}},
    {"MachineAmd64Mixed", {u"/machine", u"AmD64"}, {.machine = 0x8664}},
    {"MachineArmLastWins", {u"/machine", u"x86", u"/machine", u"arm"}, {.machine = 0x01C4}},
    // Each option that sets bits, alone: exactly the bits it sets, so that two options whose
    // bits were exchanged are told apart.
    {"Low", {u"/low"}, {.creation_flags = 0x10 | 0x40}},
    {"Normal", {u"/normal"}, {.creation_flags = 0x10 | 0x20}},
    {"High", {u"/high"}, {.creation_flags = 0x10 | 0x80}},
    {"Realtime", {u"/realtime"}, {.creation_flags = 0x10 | 0x100}},
    {"Abovenormal", {u"/abovenormal"}, {.creation_flags = 0x10 | 0x8000}},
    {"Belownormal", {u"/belownormal"}, {.creation_flags = 0x10 | 0x4000}},
    {"Separate", {u"/separate"}, {.creation_flags = 0x10 | 0x800}},
    {"Shared", {u"/shared"}, {.creation_flags = 0x10 | 0x1000}},
    {"B", {u"/b"}, {.creation_flags = 0}},
    {"W", {u"/w"}, {.mask = 0x540}},
    {"Wait", {u"/wait"}, {.mask = 0x540}},
    {"Min", {u"/min"}, {.show = SW_SHOWMINIMIZED}},
    {"Max", {u"/max"}, {.show = SW_SHOWMAXIMIZED}},
    // Flags that accumulate or store.
    {"WForms", {u"/w", u"/W", u"/wait", u"/WAIT"}, {.mask = 0x540}},
    {"LowHighBoth", {u"/low", u"/high"}, {.creation_flags = 0x10 | 0x40 | 0x80}},
    {"EveryClassBit",
     {u"/normal", u"/realtime", u"/abovenormal", u"/belownormal", u"/separate", u"/shared"},
     {.creation_flags = 0x10 | 0x20 | 0x100 | 0x8000 | 0x4000 | 0x800 | 0x1000}},
    {"BClearsNewConsole", {u"/b", u"/high"}, {.creation_flags = 0x80}},
    {"MinThenMax", {u"/min", u"/Max"}, {.show = SW_SHOWMAXIMIZED}},
    {"ProgMinPassedOn", {u"prog", u"/min"}, {.target = u"prog", .following = {u"/min"}}},
    // /exec.
    {"BHighExec",
     {u"/b", u"/high", u"/exec", u"prog"},
     {.target = u"prog", .mask = 0x8440, .creation_flags = 0, .inherit_handles = TRUE}},
    {"ExecLast", {u"/exec"}, {.mask = 0x8440, .creation_flags = 0, .inherit_handles = TRUE}},
    {"ExecNextIsTarget",
     {u"/EXEC", u"/min", u"x"},
     {.target = u"/min",
      .following = {u"x"},
      .mask = 0x8440,
      .creation_flags = 0,
      .inherit_handles = TRUE}},
    {"ExecKeepsEarlierSettings",
     {u"\"t\"", u"/d", u"D", u"/max", u"/machine", u"arm64", u"/wait", u"/exec", u"p"},
     {.target = u"p",
      .mask = 0x8440,
      .creation_flags = 0,
      .show = SW_SHOWMAXIMIZED,
      .directory = u"D",
      .title = u"t",
      .machine = 0xAA64,
      .inherit_handles = TRUE}},
    // /unix and /progIDOpen.
    {"UnixTarget",
     {u"/unix", u"/home/u/a.txt", u"x"},
     {.target = u"/home/u/a.txt", .following = {u"x"}, .unix_target = true}},
    {"UnixValueNotAnOption", {u"/UNIX", u"/wait"}, {.target = u"/wait", .unix_target = true}},
    {"UnixEmptyValue", {u"/unix", u""}, {.target = u"", .unix_target = true}},
    {"ProgidOpen",
     {u"/progIDOpen", u"txtfile", u"C:\\a.txt", u"x"},
     {.target = u"C:\\a.txt",
      .following = {u"x"},
      .unix_target = true,
      .mask = 0x501,
      .progid = u"txtfile"}},
    {"ProgidOpenCaseBlind",
     {u"/wait", u"/PROGIDOPEN", u"p", u"/doc"},
     {.target = u"/doc", .unix_target = true, .mask = 0x541, .progid = u"p"}},
};

std::u16string or_null(const WCHAR* text) {
  return text ? text : u"(null)";
}

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const parser_case& c, std::ostream* out) {
  *out << c.name;
}

class ParserTable : public testing::TestWithParam<parser_case> {};

// Shared by both parameterized tests. The args vector has to live until the last comparison,
// because the target and the following arguments point into it.
void check_parser_case(const parser_case& c) {
  arg_vector args(c.args);
  // launch_settings is global and keeps the previous case's values, so without this step options
  // such as /low and /high would add up across cases.
  store_default_settings();
  parse_result result = {};
  parse_command_line(args.argc(), args.argv(), &result);
  keep_parser_copies();

  const expected& want = c.want;
  const SHELLEXECUTEINFOW& shell = launch_settings.shell_execute;
  EXPECT_EQ(std::u16string(result.target), want.target);
  std::vector<std::u16string> following;
  // The list ends at a null pointer, not at an empty string, so an empty argument counts as an
  // element.
  for (WCHAR** p = result.following; *p; p++) following.push_back(*p);
  EXPECT_EQ(following, want.following);
  EXPECT_EQ(result.unix_target, want.unix_target);
  EXPECT_EQ(shell.fMask, want.mask);
  EXPECT_EQ(launch_settings.creation_flags, want.creation_flags);
  EXPECT_EQ(shell.nShow, want.show);
  EXPECT_EQ(or_null(shell.lpDirectory), want.directory.value_or(u"(null)"));
  EXPECT_EQ(or_null(launch_settings.title), want.title.value_or(u"(null)"));
  EXPECT_EQ(launch_settings.machine, want.machine);
  EXPECT_EQ(launch_settings.inherit_handles, want.inherit_handles);
  EXPECT_EQ(or_null(shell.lpClass), want.progid.value_or(u"(null)"));
  // What the parser never touches.
  EXPECT_EQ(shell.cbSize, sizeof(SHELLEXECUTEINFOW));
  EXPECT_EQ(std::u16string(shell.lpVerb), u"open");
  // The target is handed back in parse_result; the parser does not store it or the following
  // arguments here.
  EXPECT_EQ(shell.lpFile, nullptr);
  EXPECT_EQ(shell.lpParameters, nullptr);
}

TEST_P(ParserTable, YieldsSettingsAndTarget) {
  check_parser_case(GetParam());
}

// The same table with the host's locale Turkish, whose rules the stand-in's CompareStringW
// follows for the user's locale (I and i are then no case pair): the options match all the
// same.
class ParserTableTurkish : public ParserTable {
 protected:
  std::string saved;
  // Tells an LC_ALL that was unset from one set to an empty string, so that TearDown restores the
  // right state.
  bool had = false;
  void SetUp() override {
    const char* value = getenv("LC_ALL");
    had = value != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (value) saved = value;
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
  }
  void TearDown() override { had ? setenv("LC_ALL", saved.c_str(), 1) : unsetenv("LC_ALL"); }
};

// A TEST_P belongs to its own fixture and is not inherited, so the derived suite needs this second
// definition to run the table.
TEST_P(ParserTableTurkish, YieldsSettingsAndTarget) {
  check_parser_case(GetParam());
}

// Replaces the default index suffix, giving names such as
// Options/ParserTable.YieldsSettingsAndTarget/DirLastWins.
const auto case_name = [](const testing::TestParamInfo<parser_case>& info) {
  return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(Options, ParserTable, testing::ValuesIn(parser_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Options, ParserTableTurkish, testing::ValuesIn(parser_cases), case_name);

// Compares addresses, not text. With argv[0] in front, /d is element 1, dir 2, prog 3 and x 4, so
// following must point at the slot of x. An unquoted directory is likewise used in place.
TEST(Parser, TargetAndFollowingAreTheVectorsOwnElements) {
  arg_vector args({u"/d", u"dir", u"prog", u"x"});
  store_default_settings();
  parse_result result;
  parse_command_line(args.argc(), args.argv(), &result);
  keep_parser_copies();
  EXPECT_EQ(result.target, args.argv()[3]);
  EXPECT_EQ(result.following, args.argv() + 4);
  EXPECT_EQ(launch_settings.shell_execute.lpDirectory, args.argv()[2]);
}

// With argc 0 the only element is the terminating null, so the parser must not step past it, and
// following must still be a list that ends at once.
TEST(Parser, AnEmptyVectorPicksCmdExe) {
  // A host may start a program with no argv[0] at all.
  WCHAR* argv[] = {nullptr};
  store_default_settings();
  parse_result result;
  parse_command_line(0, argv, &result);
  EXPECT_EQ(std::u16string(result.target), u"cmd.exe");
  EXPECT_EQ(result.following[0], nullptr);
  EXPECT_FALSE(result.unix_target);
}

// The first parse moves several settings off their defaults: the title becomes t, the mask 0x8440,
// the creation flags 0 and inherit_handles TRUE. After /exec the next argument is the target, so
// /machine sets no machine here. The second store must undo all four.
TEST(Parser, DefaultsAreStoredOverEarlierSettings) {
  arg_vector args({u"\"t\"", u"/exec", u"/machine", u"x"});
  store_default_settings();
  parse_result result;
  parse_command_line(args.argc(), args.argv(), &result);
  keep_parser_copies();
  store_default_settings();
  EXPECT_EQ(launch_settings.title, nullptr);
  EXPECT_EQ(launch_settings.shell_execute.fMask, 0x500u);
  EXPECT_EQ(launch_settings.creation_flags, 0x10u);
  EXPECT_EQ(launch_settings.inherit_handles, FALSE);
  EXPECT_EQ(start_channel.name, std::string("start"));
}

// The whole option has to match, so /nodes is not /node and the index stays at 1. On a match,
// whatever the case, the index moves from 1 to 2, onto the value, and an empty value counts as
// one.
TEST(Parser, IsOptionWithArgLeavesTheIndexOnNoMatch) {
  arg_vector args({u"/nodes", u"1"});
  int index = 1;
  EXPECT_FALSE(is_option_with_arg(args.argv(), &index, u"/node"));
  EXPECT_EQ(index, 1);
  arg_vector match({u"/Node", u""});
  EXPECT_TRUE(is_option_with_arg(match.argv(), &index, u"/node"));
  EXPECT_EQ(index, 2);
}

// wide_copy returns the address of the terminator it wrote, so copies can be chained: cd starts at
// buffer + 2, overwrites that terminator and leaves abcd, five units of the eight with its own.
TEST(WideString, Helpers) {
  WCHAR buffer[8];
  EXPECT_EQ(wide_length(u""), 0u);
  EXPECT_EQ(wide_length(u"abc"), 3u);
  WCHAR* end = wide_copy(buffer, u"ab");
  EXPECT_EQ(end, buffer + 2);
  wide_copy(end, u"cd");
  EXPECT_EQ(std::u16string(buffer), u"abcd");
}

}  // namespace
