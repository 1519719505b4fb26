// SPDX-License-Identifier: MIT
// The option parser on argument vectors that it accepts: settings, target, following
// arguments and unix_target, one table row a command line.
#include <gtest/gtest.h>

#include <optional>

#include "../../launcher/wide_string.h"
#include "../support/options_support.h"

namespace {

struct expected {
  std::u16string target = u"cmd.exe";
  std::vector<std::u16string> following;
  bool unix_target = false;
  ULONG mask = 0x500;
  DWORD creation_flags = 0x10;
  int show = SW_SHOWNORMAL;
  std::optional<std::u16string> directory;
  std::optional<std::u16string> title;
  WORD machine = 0;
  BOOL inherit_handles = FALSE;
  std::optional<std::u16string> progid;
};

struct parser_case {
  const char* name;
  std::vector<std::u16string> args;
  expected want;
};

const parser_case parser_cases[] = {
    {"no_arguments", {}, {}},
    {"options_only", {u"/min", u"/wait"}, {.mask = 0x540, .show = SW_SHOWMINIMIZED}},
    {"plain_target",
     {u"prog", u"a b", u"/min"},
     {.target = u"prog", .following = {u"a b", u"/min"}}},
    {"dash_is_target", {u"-min"}, {.target = u"-min"}},
    {"empty_argument_is_target", {u"", u"x"}, {.target = u"", .following = {u"x"}}},
    // The directory option.
    {"dir_attached", {u"/dC:\\work"}, {.directory = u"C:\\work"}},
    {"dir_separate", {u"/d", u"C:\\work", u"prog"}, {.target = u"prog", .directory = u"C:\\work"}},
    {"dir_upper", {u"/D", u"C:\\work"}, {.directory = u"C:\\work"}},
    {"dir_prefix_only", {u"/dir"}, {.directory = u"ir"}},
    {"dir_colon", {u"/d:"}, {.directory = u":"}},
    {"dir_value_is_not_an_option", {u"/d", u"/min"}, {.directory = u"/min"}},
    {"dir_last_wins", {u"/d", u"a", u"/db"}, {.directory = u"b"}},
    {"dir_quoted", {u"/d", u"\"C:\\a b\""}, {.directory = u"C:\\a b"}},
    {"dir_quoted_attached", {u"/d\"x\""}, {.directory = u"x"}},
    {"dir_two_quotes", {u"/d", u"\"\""}, {.directory = u""}},
    {"dir_one_quote", {u"/d", u"\""}, {.directory = u"\""}},
    {"dir_opening_quote_only", {u"/d", u"\"abc"}, {.directory = u"\"abc"}},
    {"dir_closing_quote_only", {u"/d", u"abc\""}, {.directory = u"abc\""}},
    {"dir_inner_quotes_kept", {u"/d", u"\"a\"b\""}, {.directory = u"a\"b"}},
    // The title rule.
    {"title_loses_every_quote", {u"\"a\"b\""}, {.title = u"ab"}},
    {"title_after_options",
     {u"/min", u"\"t\"", u"prog"},
     {.target = u"prog", .show = SW_SHOWMINIMIZED, .title = u"t"}},
    {"second_quoted_is_target",
     {u"\"t\"", u"\"u\"", u"x"},
     {.target = u"\"u\"", .following = {u"x"}, .title = u"t"}},
    {"quoted_min_is_title", {u"\"/min"}, {.title = u"/min"}},
    {"lone_quote_is_empty_title", {u"\""}, {.title = u""}},
    // Ignored options.
    {"i_variants_ignored", {u"/i", u"/I", u"/inherit", u"prog"}, {.target = u"prog"}},
    {"i_takes_no_value", {u"/i", u"x"}, {.target = u"x"}},
    {"node_affinity_skip_values",
     {u"/node", u"3", u"/affinity", u"0xF", u"prog"},
     {.target = u"prog"}},
    {"node_empty_value", {u"/NODE", u"", u"prog"}, {.target = u"prog"}},
    // Machines.
    {"machine_arm64_upper", {u"/MACHINE", u"ARM64"}, {.machine = 0xAA64}},
    {"machine_x86", {u"/machine", u"x86"}, {.machine = 0x014C}},
    {"machine_amd64_mixed", {u"/machine", u"AmD64"}, {.machine = 0x8664}},
    {"machine_arm_last_wins", {u"/machine", u"x86", u"/machine", u"arm"}, {.machine = 0x01C4}},
    // Each option that sets bits, alone: exactly the bits it sets, so that two options whose
    // bits were exchanged are told apart.
    {"low", {u"/low"}, {.creation_flags = 0x10 | 0x40}},
    {"normal", {u"/normal"}, {.creation_flags = 0x10 | 0x20}},
    {"high", {u"/high"}, {.creation_flags = 0x10 | 0x80}},
    {"realtime", {u"/realtime"}, {.creation_flags = 0x10 | 0x100}},
    {"abovenormal", {u"/abovenormal"}, {.creation_flags = 0x10 | 0x8000}},
    {"belownormal", {u"/belownormal"}, {.creation_flags = 0x10 | 0x4000}},
    {"separate", {u"/separate"}, {.creation_flags = 0x10 | 0x800}},
    {"shared", {u"/shared"}, {.creation_flags = 0x10 | 0x1000}},
    {"b", {u"/b"}, {.creation_flags = 0}},
    {"w", {u"/w"}, {.mask = 0x540}},
    {"wait", {u"/wait"}, {.mask = 0x540}},
    {"min", {u"/min"}, {.show = SW_SHOWMINIMIZED}},
    {"max", {u"/max"}, {.show = SW_SHOWMAXIMIZED}},
    // Flags that accumulate or store.
    {"w_forms", {u"/w", u"/W", u"/wait", u"/WAIT"}, {.mask = 0x540}},
    {"low_high_both", {u"/low", u"/high"}, {.creation_flags = 0x10 | 0x40 | 0x80}},
    {"every_class_bit",
     {u"/normal", u"/realtime", u"/abovenormal", u"/belownormal", u"/separate", u"/shared"},
     {.creation_flags = 0x10 | 0x20 | 0x100 | 0x8000 | 0x4000 | 0x800 | 0x1000}},
    {"b_clears_new_console", {u"/b", u"/high"}, {.creation_flags = 0x80}},
    {"min_then_max", {u"/min", u"/Max"}, {.show = SW_SHOWMAXIMIZED}},
    {"prog_min_passed_on", {u"prog", u"/min"}, {.target = u"prog", .following = {u"/min"}}},
    // /exec.
    {"b_high_exec",
     {u"/b", u"/high", u"/exec", u"prog"},
     {.target = u"prog", .mask = 0x8440, .creation_flags = 0, .inherit_handles = TRUE}},
    {"exec_last", {u"/exec"}, {.mask = 0x8440, .creation_flags = 0, .inherit_handles = TRUE}},
    {"exec_next_is_target",
     {u"/EXEC", u"/min", u"x"},
     {.target = u"/min",
      .following = {u"x"},
      .mask = 0x8440,
      .creation_flags = 0,
      .inherit_handles = TRUE}},
    {"exec_keeps_earlier_settings",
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
    {"unix_target",
     {u"/unix", u"/home/u/a.txt", u"x"},
     {.target = u"/home/u/a.txt", .following = {u"x"}, .unix_target = true}},
    {"unix_value_not_an_option", {u"/UNIX", u"/wait"}, {.target = u"/wait", .unix_target = true}},
    {"unix_empty_value", {u"/unix", u""}, {.target = u"", .unix_target = true}},
    {"progid_open",
     {u"/progIDOpen", u"txtfile", u"C:\\a.txt", u"x"},
     {.target = u"C:\\a.txt",
      .following = {u"x"},
      .unix_target = true,
      .mask = 0x501,
      .progid = u"txtfile"}},
    {"progid_open_case_blind",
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

void check_parser_case(const parser_case& c) {
  arg_vector args(c.args);
  store_default_settings();
  parse_result result = {};
  parse_command_line(args.argc(), args.argv(), &result);
  keep_parser_copies();

  const expected& want = c.want;
  const SHELLEXECUTEINFOW& shell = launch_settings.shell_execute;
  EXPECT_EQ(std::u16string(result.target), want.target);
  std::vector<std::u16string> following;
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
  bool had = false;
  void SetUp() override {
    const char* value = getenv("LC_ALL");
    had = value != nullptr;
    if (value) saved = value;
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
  }
  void TearDown() override { had ? setenv("LC_ALL", saved.c_str(), 1) : unsetenv("LC_ALL"); }
};

TEST_P(ParserTableTurkish, YieldsSettingsAndTarget) {
  check_parser_case(GetParam());
}

const auto case_name = [](const testing::TestParamInfo<parser_case>& info) {
  return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(Options, ParserTable, testing::ValuesIn(parser_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Options, ParserTableTurkish, testing::ValuesIn(parser_cases), case_name);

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

TEST(Parser, IsOptionWithArgLeavesTheIndexOnNoMatch) {
  arg_vector args({u"/nodes", u"1"});
  int index = 1;
  EXPECT_FALSE(is_option_with_arg(args.argv(), &index, u"/node"));
  EXPECT_EQ(index, 1);
  arg_vector match({u"/Node", u""});
  EXPECT_TRUE(is_option_with_arg(match.argv(), &index, u"/node"));
  EXPECT_EQ(index, 2);
}

TEST(WideString, Helpers) {
  WCHAR buffer[8];
  EXPECT_EQ(wide_length(u""), 0u);
  EXPECT_EQ(wide_length(u"abc"), 3u);
  WCHAR* end = wide_copy(buffer, u"ab");
  EXPECT_EQ(end, buffer + 2);
  wide_copy(end, u"cd");
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(wide_compare(u"abc", u"abc"), 0);
  EXPECT_LT(wide_compare(u"ab", u"abc"), 0);
  EXPECT_GT(wide_compare(u"b", u"abc"), 0);
  EXPECT_LT(wide_compare(u"A", u"a"), 0);
  EXPECT_GT(wide_compare(u"\xdcff", u"a"), 0);
}

}  // namespace
