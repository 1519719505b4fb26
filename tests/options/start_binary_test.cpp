// The built start program and the entry, run as subprocesses: what a user sees.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace {

const std::vector<std::string> no_debug = {"TOVODEBUG"};

TEST(start_binary, help_prints_the_usage_as_utf8_with_line_feeds) {
  run_result r = run_program(START_BINARY, {"/?"}, no_debug);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_EQ(r.err, "");
}

TEST(start_binary, unknown_option_reports_on_stderr_and_prints_the_usage) {
  run_result r = run_program(START_BINARY, {"/min", "/x"}, no_debug);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("[0-9a-f]{4,}:err:start:parse_command_line Unknown option 'L\"/x\"'\n")))
      << r.err;
}

TEST(start_binary, a_stray_argv_byte_reaches_the_parser_as_a_lone_surrogate) {
  run_result r = run_program(START_BINARY, {"/\xff\xc3\xa9"}, no_debug);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_NE(r.err.find("Unknown option 'L\"/\\dcff\\00e9\"'\n"), std::string::npos) << r.err;
}

TEST(start_binary, trace_messages_of_ignored_options) {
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

TEST(start_binary, err_messages_can_be_switched_off) {
  run_result r = run_program(START_BINARY, {"/unix"}, {"TOVODEBUG=-all"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_EQ(r.err, "");
}

TEST(entry, argv_and_environment_reach_wmain_without_loss) {
  run_result r = run_program(ENTRY_PROBE, {"a\xff" "b", "\xc3\xa9\xf0\x9f\x98\x80", "", "\x80"},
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
