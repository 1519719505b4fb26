// SPDX-License-Identifier: MIT
// What every debug test file shares: the wrapped calls a test can watch or steer, and the
// harness that runs a scenario in a fresh child process with its standard error captured.
//
// The binding and the fallback state are process-wide and settled once, so every scenario
// that depends on them runs in a fresh process: death tests in the "threadsafe" style re-run
// the test binary for each one. The child captures fd 2 in a memfd, does its work, reports
// what went wrong on the real stderr and exits with 0 only when everything held.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "../../platform/win32/win32_api.h"

// --- wrapped calls (harness.cpp) ----------------------------------------------------------
// The test is linked with --wrap=free, --wrap=realloc, --wrap=GetProcAddress and
// --wrap=GetTickCount: the facility's and the stand-in's calls come to the harness first.

extern void* watched_pointer;  // its free sets watched_freed
extern bool watched_freed;
extern bool refuse_realloc;  // every reallocation fails while set
extern int get_proc_address_calls;
extern bool ticks_fixed;  // GetTickCount answers fixed_ticks while set
extern DWORD fixed_ticks;

// --- scenarios ----------------------------------------------------------------------------

// Everything written to fd 2 since the child started.
std::string stderr_text();

// Discards what fd 2 holds so far.
void clear_stderr();

// The checks of one scenario; any that fails is written out by the child.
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
void run_scenario(const char* tovodebug, const std::function<void(failures&)>& work);

#define EXPECT_SCENARIO(tovodebug, ...) \
  EXPECT_EXIT(run_scenario((tovodebug), (__VA_ARGS__)), ::testing::ExitedWithCode(0), "")

// "%04x:" of a value, as the header writes the process and thread ids.
std::string hex4(unsigned value);

// The header's thread-id piece for the calling thread.
std::string tid_piece();
