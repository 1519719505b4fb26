// SPDX-License-Identifier: MIT
// dbg_message and the channel's flags byte (message.cpp): the defaults without a control
// variable, named and disabled channels, header pieces, and the text's bound.
#include <unistd.h>

#include <string>

#include "../../debug/debug_channel.h"
#include "harness.h"

// Each test builds a fresh unresolved channel, sends messages through the macros or dbg_message,
// and compares the captured stderr text, the result and the channel's flags byte. The counter
// below shows whether a macro evaluated its arguments; it starts at 0 in each scenario because the
// child is a new process.
static int evaluations;
static int counted_argument() {
  return ++evaluations;
}

TEST(Message, FlagsSettleToDefaultsWithoutControlVariable) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel start = {DBG_FLAGS_UNRESOLVED, "start"};
    // An unresolved byte passes every class, so the first message always reaches the header, where
    // the real flags are settled.
    for (unsigned cls = 0; cls < 4; cls++)
      f.truth(dbg_enabled(cls, &start), "fresh channel enabled");
    DBG_ERR(start, "first %d\n", counted_argument());
    // The macros pass __func__, which inside a lambda is operator().
    f.equal(stderr_text(), tid_piece() + "err:start:operator() first 1\n", "err message");
    f.equal((int)start.flags, 0x03, "flags after first message");
    clear_stderr();
    DBG_TRACE(start, "hidden %d\n", counted_argument());
    // Still 1 from the first DBG_ERR: with the byte at 0x03 the trace bit 0x08 is clear, so the
    // macro skips the call to counted_argument.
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
    // The byte does not record that the channel is off, so dbg_enabled still passes and the header
    // is what refuses each message with -1.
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
    // Only the time stamp contains a full stop, so one ahead of the first colon means the stamp
    // leads the header.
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
    // The header's length is not added to the result.
    f.equal(result, 1023, "result is the output's");
  });
}

TEST(Message, LeadingByteOneGivesBareHeader) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    // The octal escape ends at 'b', so the text starts with a byte of value 1, which drops the
    // class, channel and function pieces and is not printed itself.
    dbg_message(dbg_class_err, &channel, "fn", "\1bare %s\n", "text");
    f.equal(stderr_text(), tid_piece() + "bare text\n", "output");
  });
}
