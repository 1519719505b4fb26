// SPDX-License-Identifier: MIT
// wmain's order of steps against fakes of each step: the parameter string is checked once,
// before either road; the Unix road is taken only for a Unix target that begins with a
// slash; and the job and the wait come exactly when the mask asks for them, the job before
// the launch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_endings.h"

namespace {

// What the fake parser hands on, and the steps the fakes saw.
struct flow_fake {
  const WCHAR* target = u"prog";
  bool unix_target = false;
  bool parameters_fail = false;
  DWORD mask_after_parse = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  std::vector<std::string> steps;
};

flow_fake* fake;
WCHAR* no_following[] = {nullptr};
WCHAR empty_parameters[] = u"";

}  // namespace

void parse_command_line(int, WCHAR**, parse_result* result) {
  fake->steps.push_back("parse");
  result->target = fake->target;
  result->following = no_following;
  result->unix_target = fake->unix_target;
  launch_settings.shell_execute.fMask = fake->mask_after_parse;
}

WCHAR* build_parameters(WCHAR**, SIZE_T) {
  fake->steps.push_back("parameters");
  return fake->parameters_fail ? nullptr : empty_parameters;
}

// The ASCII names of these tests, narrowed for the step list.
std::string ascii(const WCHAR* text) {
  std::u16string wide(text);
  return std::string(wide.begin(), wide.end());
}

void translate_unix_name(const WCHAR* target) {
  fake->steps.push_back("translate " + ascii(target));
}

void search_path(const WCHAR* target) {
  fake->steps.push_back("search " + ascii(target));
}

void tie_children_to_start(void) {
  fake->steps.push_back("tie");
}

void launch_target(void) {
  fake->steps.push_back("launch");
}

void wait_for_child(void) {
  fake->steps.push_back("wait");
  throw process_ended{7};
}

namespace {

class MainFlow : public ::testing::Test {
 protected:
  flow_fake flow;
  void SetUp() override { fake = &flow; }
  // wmain's exit code, or 1000 + the error code of a fatal ending.
  unsigned run() {
    WCHAR* argv[] = {nullptr};
    try {
      wmain(1, argv);
    } catch (const process_ended& e) {
      return e.exit_code;
    } catch (const fatal_ended& e) {
      EXPECT_EQ(e.id, 103u);
      EXPECT_EQ(e.name, std::u16string(flow.target));
      return 1000 + e.error;
    }
    ADD_FAILURE() << "wmain returned";
    return 9999;
  }
};

TEST_F(MainFlow, RoadChoiceAndWait) {
  const struct {
    const WCHAR* target;
    bool unix_target;
    DWORD mask;
    std::vector<std::string> steps;
    unsigned exit_code;
  } cases[] = {
      {u"prog", false, 0x500, {"parse", "parameters", "search prog", "launch"}, 0},
      {u"/x/prog", true, 0x500, {"parse", "parameters", "translate /x/prog", "launch"}, 0},
      // A Unix target without a leading slash is looked up like any other.
      {u"prog.exe", true, 0x500, {"parse", "parameters", "search prog.exe", "launch"}, 0},
      // A slash without /unix is an ordinary name.
      {u"/x/prog", false, 0x500, {"parse", "parameters", "search /x/prog", "launch"}, 0},
      // A child that is waited for is tied to start before it is created.
      {u"prog", false, 0x540, {"parse", "parameters", "search prog", "tie", "launch", "wait"}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ascii(c.target) + (c.unix_target ? " unix" : ""));
    flow.steps.clear();
    flow.target = c.target;
    flow.unix_target = c.unix_target;
    flow.mask_after_parse = c.mask;
    EXPECT_EQ(run(), c.exit_code);
    EXPECT_EQ(flow.steps, c.steps);
  }
}

// Without its parameter string the child would start without its arguments: the process ends
// before either road is taken, with the memory error and the target's name.
TEST_F(MainFlow, FailedParameterStringEndsBeforeEitherRoad) {
  for (bool unix_target : {false, true}) {
    SCOPED_TRACE(unix_target ? "unix road" : "lookup");
    flow.steps.clear();
    flow.target = unix_target ? u"/x/doc.txt" : u"doc.txt";
    flow.unix_target = unix_target;
    flow.parameters_fail = true;
    EXPECT_EQ(run(), 1000u + ERROR_OUTOFMEMORY);
    EXPECT_EQ(flow.steps, (std::vector<std::string>{"parse", "parameters"}));
  }
}

}  // namespace
