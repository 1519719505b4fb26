// SPDX-License-Identifier: MIT
// The fallback output (fallback_output.cpp): an unfinished line suppresses the next header
// of its own thread only.
#include <string>
#include <thread>

#include "../../debug/debug_channel.h"
#include "harness.h"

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
