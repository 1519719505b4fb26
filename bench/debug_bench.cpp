// SPDX-License-Identifier: MIT
// Debug messages: a message of a disabled class (one byte load and one bit test), and an
// enabled one through the fallback services into /dev/null, against fprintf of the same text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench_headers.h"

static dbg_channel bench_channel = {DBG_FLAGS_UNRESOLVED, "bench"};
static const WCHAR* const search_list = u".;Z:\\usr\\local\\bin;Z:\\usr\\bin;Z:\\bin";
static const WCHAR* const file_part = u"notepad";

// The floor: the loop and the forced reload alone.
static void disabled_floor(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
}
BENCHMARK(disabled_floor);

// The launcher's form of a trace message, with trace off on the channel: the arguments, two
// dbg_wstr renderings, are never evaluated. ClobberMemory makes every iteration reload the
// flags byte, as a message in straight-line code does.
static void disabled_message(benchmark::State& state) {
  bench_channel.flags = 0x03;  // settled: fixme and err
  for (auto _ : state) {
    DBG_TRACE(bench_channel, "Searching in '%s' for '%s'\n", dbg_wstr(search_list),
              dbg_wstr(file_part));
    benchmark::ClobberMemory();
  }
  bench_channel.flags = DBG_FLAGS_UNRESOLVED;
}
BENCHMARK(disabled_message);

// The usual alternative: a level test behind a call, as a logging library that is not inline.
__attribute__((noinline)) static bool level_enabled(int level) {
  benchmark::ClobberMemory();
  return level >= 3;
}
static void disabled_out_of_line_check(benchmark::State& state) {
  for (auto _ : state) {
    if (level_enabled(1)) fprintf(stderr, "unreachable %s\n", "x");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(disabled_out_of_line_check);

// Enabled (TOVODEBUG=trace+bench, set in main): header and text through the fallbacks, each
// with its own fwrite to the unbuffered standard error, which is /dev/null.
static void enabled_message(benchmark::State& state) {
  for (auto _ : state) DBG_TRACE(bench_channel, "LoadString failed, error %ld\n", 1814L);
}
BENCHMARK(enabled_message);

// The same bytes with one fprintf: the header the fallback writes, then the text.
static void enabled_fprintf(benchmark::State& state) {
  unsigned tid = (unsigned)GetCurrentThreadId();
  for (auto _ : state)
    fprintf(stderr, "%04x:trace:bench:enabled_message LoadString failed, error %ld\n", tid, 1814L);
}
BENCHMARK(enabled_fprintf);

// With two rendered wide strings, as search_path's trace message is.
static void enabled_message_rendered(benchmark::State& state) {
  for (auto _ : state)
    DBG_TRACE(bench_channel, "Searching in '%s' for '%s'\n", dbg_wstr(search_list),
              dbg_wstr(file_part));
}
BENCHMARK(enabled_message_rendered);

static void enabled_fprintf_rendered(benchmark::State& state) {
  unsigned tid = (unsigned)GetCurrentThreadId();
  for (auto _ : state)
    fprintf(stderr, "%04x:trace:bench:enabled_message_rendered Searching in '%s' for '%s'\n", tid,
            "L\".;Z:\\\\usr\\\\local\\\\bin;Z:\\\\usr\\\\bin;Z:\\\\bin\"", "L\"notepad\"");
}
BENCHMARK(enabled_fprintf_rendered);

int main(int argc, char** argv) {
  // Before the first lookup, which reads the variable once.
  setenv("TOVODEBUG", "trace+bench", 1);
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0 || dup2(null_fd, 2) < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
