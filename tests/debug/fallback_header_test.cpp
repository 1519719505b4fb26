// SPDX-License-Identifier: MIT
// The fallback header (fallback_header.cpp): its pieces, the time stamp, the process id and
// the cut of a long function name.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "../../debug/debug_channel.h"
#include "harness.h"

TEST(Header, PiecesWithoutControlChannels) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    int written = dbg_header(dbg_class_err, &channel, "fn");
    std::string expected = tid_piece() + "err:chan:fn ";
    f.equal(stderr_text(), expected, "header");
    f.equal(written, (int)expected.size(), "result");
    clear_stderr();
    dbg_header(dbg_class_fixme, &channel, nullptr);
    f.equal(stderr_text(), tid_piece(), "null function");
    f.equal(dbg_header(dbg_class_trace, &channel, "fn"), -1, "disabled class");
  });
}

// "%3u.%03u:" of the tick count taken around the call.
static bool is_time_stamp(const std::string& piece, DWORD before, DWORD after) {
  unsigned seconds, millis;
  if (sscanf(piece.c_str(), "%u.%u:", &seconds, &millis) != 2) return false;
  DWORD ticks = seconds * 1000 + millis;
  char again[32];
  snprintf(again, sizeof(again), "%3u.%03u:", seconds, millis);
  return piece == again && ticks >= before && ticks <= after;
}

// The time stamp is the tick count's seconds, at least three wide, a full stop and three digits
// of milliseconds, with the tick count fixed so that the expected text is written out here.
TEST(Header, TimeStampIsSecondsPaddedToThreeAndMilliseconds) {
  EXPECT_SCENARIO("trace+timestamp", [](failures& f) {
    const struct {
      DWORD ticks;
      const char* stamp;
    } cases[] = {
        {0, "  0.000:"},
        {7, "  0.007:"},
        {5007, "  5.007:"},
        {42050, " 42.050:"},
        {123456, "123.456:"},
        {1234567, "1234.567:"},
        {4294967295u, "4294967.295:"},
    };
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    for (const auto& c : cases) {
      ticks_fixed = true;
      fixed_ticks = c.ticks;
      clear_stderr();
      dbg_header(dbg_class_err, &channel, nullptr);
      f.equal(stderr_text(), c.stamp + tid_piece(), c.stamp);
    }
    ticks_fixed = false;
  });
}

TEST(Header, TimeStampAndProcessId) {
  EXPECT_SCENARIO("trace+timestamp,trace+pid", [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    DWORD before = GetTickCount();
    int written = dbg_header(dbg_class_err, &channel, "fn");
    DWORD after = GetTickCount();
    std::string text = stderr_text();
    std::string tail = hex4((unsigned)getpid()) + tid_piece() + "err:chan:fn ";
    f.equal(written, (int)text.size(), "result");
    f.truth(text.size() > tail.size() &&
                text.compare(text.size() - tail.size(), tail.size(), tail) == 0 &&
                is_time_stamp(text.substr(0, text.size() - tail.size()), before, after),
            ("header [" + text + "]").c_str());
  });
  EXPECT_SCENARIO("trace+pid", [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    dbg_header(dbg_class_err, &channel, nullptr);
    f.equal(stderr_text(), hex4((unsigned)getpid()) + tid_piece(), "pid only");
  });
}

// The name piece is cut so that the header is 199 characters at most.
TEST(Header, LongFunctionNameIsCut) {
  EXPECT_SCENARIO("trace+timestamp", [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    std::string function(300, 'f');
    int written = dbg_header(dbg_class_err, &channel, function.c_str());
    std::string text = stderr_text();
    f.equal(written, 199, "result");
    f.equal(text.size(), (size_t)199, "header length");
    size_t names = text.find("err:chan:f");
    f.truth(
        names != std::string::npos && text.find_first_not_of('f', names + 9) == std::string::npos,
        ("cut header [" + text + "]").c_str());
  });
  // A name that leaves exactly one byte for the NUL is not cut.
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    std::string prefix = tid_piece() + "err:chan:";
    std::string fitting(199 - prefix.size() - 1, 'g');
    int written = dbg_header(dbg_class_err, &channel, fitting.c_str());
    f.equal(stderr_text(), prefix + fitting + " ", "exact fit");
    f.equal(written, 199, "result");
  });
}
