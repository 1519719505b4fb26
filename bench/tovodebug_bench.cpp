// SPDX-License-Identifier: MIT
// The TOVODEBUG parse of 1,000 items and a lookup in the table it makes, against the same
// rules over std::map.
//
// The fallback reads the variable once per process. Each parse here is a fresh one all the
// same: before it, with the clock paused, the fallback's state is put back to its initial
// values through the globals that debug/fallback.h declares (the table is freed). The code
// measured is debug_channels as built; nothing is added to it.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <string_view>

#include "../tests/support/tovodebug_model.h"

#include "bench_headers.h"

#include "../tests/support/fallback_state.h"

// 1,000 items of distinct names of 3 to 14 characters in random order, in every form the
// parser knows: bare, all bits on or off, one class on or off; one in ten names "all".
static std::string control_variable(std::vector<std::string>* names) {
  static const char* const forms[] = {"", "+", "-", "fixme+", "err-", "warn+", "trace+"};
  std::mt19937 random(99);
  std::string value;
  std::map<std::string, bool> seen;
  while (names->size() < 1000) {
    std::string name;
    size_t length = 3 + random() % 12;
    for (size_t i = 0; i < length; i++)
      name += "abcdefghijklmnopqrstuvwxyz_0123456789"[random() % 37];
    if (seen[name]) continue;
    seen[name] = true;
    names->push_back(name);
    if (!value.empty()) value += ',';
    value += forms[random() % 7] + name;
  }
  return value;
}

static std::vector<std::string> names;
static const std::string value = control_variable(&names);

static void tovodebug_parse_1000(benchmark::State& state) {
  dbg_channel probe = {DBG_FLAGS_UNRESOLVED, "unnamed"};
  for (auto _ : state) {
    state.PauseTiming();
    reset_fallback_state();
    probe.flags = DBG_FLAGS_UNRESOLVED;
    state.ResumeTiming();
    benchmark::DoNotOptimize(fallback_get_channel_flags(&probe));  // reads and parses
  }
  if (dbg_option_count != 1000) state.SkipWithError("the table does not hold 1000 entries");
  state.counters["entries"] = dbg_option_count;
}
BENCHMARK(tovodebug_parse_1000)->Unit(benchmark::kMicrosecond);

// The same rules over the standard library's ordered map (tests/support/tovodebug_model.h).
static void std_map_parse_1000(benchmark::State& state) {
  for (auto _ : state) {
    const char* text = getenv("TOVODEBUG");  // the fallback reads the variable too
    tovodebug_model model = parse_tovodebug_model(text);
    benchmark::DoNotOptimize(model.entries.size());
  }
}
BENCHMARK(std_map_parse_1000)->Unit(benchmark::kMicrosecond);

// A message's flag lookup for a channel that the variable names: a binary search by strcmp.
static void tovodebug_lookup(benchmark::State& state) {
  reset_fallback_state();
  dbg_channel probe = {DBG_FLAGS_UNRESOLVED, "unnamed"};
  fallback_get_channel_flags(&probe);
  std::vector<dbg_channel> channels(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    channels[i].flags = DBG_FLAGS_UNRESOLVED;
    memcpy(channels[i].name, names[i].c_str(), names[i].size() + 1);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fallback_get_channel_flags(&channels[i]));
    i = (i + 1) % channels.size();
  }
}
BENCHMARK(tovodebug_lookup);

static void std_map_lookup(benchmark::State& state) {
  tovodebug_model model = parse_tovodebug_model(value);
  size_t i = 0;
  for (auto _ : state) {
    auto found = model.entries.find(std::string_view(names[i]));
    benchmark::DoNotOptimize(found->second);
    i = (i + 1) % names.size();
  }
}
BENCHMARK(std_map_lookup);

int main(int argc, char** argv) {
  setenv("TOVODEBUG", value.c_str(), 1);
  // Both parsers must agree on every entry, or the comparison means nothing.
  tovodebug_model model = parse_tovodebug_model(value);
  reset_fallback_state();
  dbg_channel probe = {DBG_FLAGS_UNRESOLVED, "unnamed"};
  fallback_get_channel_flags(&probe);
  bool same = dbg_option_count == (int)model.entries.size() && dbg_default_flags == model.defaults;
  int k = 0;
  for (auto& [name, flags] : model.entries) {
    same = same && k < dbg_option_count && name == dbg_options[k].name &&
           flags == dbg_options[k].flags;
    k++;
  }
  if (!same) {
    fprintf(stderr, "the fallback's table and the map disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
