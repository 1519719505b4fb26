// SPDX-License-Identifier: MIT
// SetConsoleCtrlHandler: the ignore flag makes SIGINT harmless; handler routines are refused.
#include <gtest/gtest.h>

#include "process_fixture.h"

namespace {

TEST_F(StandinProcess, CtrlHandlerFlagIgnoresSigint) {
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  raise(SIGINT);  // would end the test program
  struct sigaction current;
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  EXPECT_FALSE(SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE));
}

}  // namespace
