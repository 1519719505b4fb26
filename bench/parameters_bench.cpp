// SPDX-License-Identifier: MIT
// build_parameters over 1 MiB of mixed arguments: throughput and allocations per call, against
// the same quoting rule written the usual way, appending to a std::u16string.
//
// Allocations are counted honestly: this binary replaces malloc, calloc and realloc (glibc's
// own entry points do the work), so every allocation of the process passes through the count,
// HeapAlloc (malloc underneath in the stand-in) and operator new included.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench_headers.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

static bool counting;
static size_t allocations;

extern "C" void* malloc(size_t bytes) {
  if (counting) allocations++;
  return __libc_malloc(bytes);
}
extern "C" void* calloc(size_t count, size_t bytes) {
  if (counting) allocations++;
  return __libc_calloc(count, bytes);
}
extern "C" void* realloc(void* memory, size_t bytes) {
  if (counting) allocations++;
  return __libc_realloc(memory, bytes);
}

// Arguments of 0 to 40 units until 1 MiB of text: letters and digits mostly, with blanks,
// tabs, double quotes, backslashes and non-ASCII units mixed in, so that every branch of the
// rule is taken. The same seed every run.
static std::vector<std::u16string> mixed_arguments(size_t total_bytes) {
  std::mt19937 random(1234);
  static const char16_t pieces[] = u"abcdefghijklmnopqrstuvwxyz0123456789 \t\"\\\\\u00e9\u4e2d.:-";
  std::vector<std::u16string> arguments;
  size_t bytes = 0;
  while (bytes < total_bytes) {
    size_t length = random() % 41;
    std::u16string a;
    for (size_t i = 0; i < length; i++) a += pieces[random() % (sizeof(pieces) / 2 - 1)];
    bytes += a.size() * sizeof(char16_t);
    arguments.push_back(std::move(a));
  }
  return arguments;
}

struct argument_vector {
  std::vector<std::u16string> strings = mixed_arguments(1 << 20);
  std::vector<WCHAR*> pointers;
  size_t bytes = 0;
  argument_vector() {
    for (auto& s : strings) {
      pointers.push_back(s.data());
      bytes += s.size() * sizeof(char16_t);
    }
    pointers.push_back(nullptr);
  }
};

static argument_vector& input() {
  static argument_vector v;
  return v;
}

static void build_parameters_1mib(benchmark::State& state) {
  WCHAR** following = input().pointers.data();
  size_t counted = 0;
  for (auto _ : state) {
    allocations = 0;
    counting = true;
    WCHAR* text = build_parameters(following);
    counting = false;
    counted += allocations;
    benchmark::DoNotOptimize(text);
    free(text);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * input().bytes));
  state.counters["allocations"] = (double)counted / (double)state.iterations();
  state.counters["arguments"] = (double)input().strings.size();
}
BENCHMARK(build_parameters_1mib)->Unit(benchmark::kMicrosecond);

// The same arguments laid as start's own argv lies: one after another, each right after the
// previous one's terminator (the start-up widening keeps the kernel's layout).
struct argument_row {
  std::vector<WCHAR> units;
  std::vector<WCHAR*> pointers;
  argument_row() {
    for (const auto& s : input().strings) {
      units.insert(units.end(), s.begin(), s.end());
      units.push_back(0);
    }
    size_t at = 0;
    for (const auto& s : input().strings) {
      pointers.push_back(units.data() + at);
      at += s.size() + 1;
    }
    pointers.push_back(nullptr);
  }
};

static argument_row& row_input() {
  static argument_row row;
  return row;
}

static void build_parameters_1mib_in_a_row(benchmark::State& state) {
  WCHAR** following = row_input().pointers.data();
  size_t counted = 0;
  for (auto _ : state) {
    allocations = 0;
    counting = true;
    WCHAR* text = build_parameters(following);
    counting = false;
    counted += allocations;
    benchmark::DoNotOptimize(text);
    free(text);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * input().bytes));
  state.counters["allocations"] = (double)counted / (double)state.iterations();
}
BENCHMARK(build_parameters_1mib_in_a_row)->Unit(benchmark::kMicrosecond);

// The peer: the same rule appending to a string that grows as it goes.
static std::u16string quote_appending(const std::vector<std::u16string>& arguments) {
  std::u16string out;
  for (size_t k = 0; k < arguments.size(); k++) {
    const std::u16string& a = arguments[k];
    if (k) out += u' ';
    bool quoted = a.empty() || a.find_first_of(u" \t") != std::u16string::npos;
    if (!quoted && a.find(u'"') == std::u16string::npos) {
      out += a;
      continue;
    }
    size_t backslashes = 0;
    if (quoted) out += u'"';
    for (char16_t c : a) {
      if (c == u'\\') {
        backslashes++;
      } else if (c == u'"') {
        out.append(backslashes + 1, u'\\');
        backslashes = 0;
        out += c;
        continue;
      } else {
        backslashes = 0;
      }
      out += c;
    }
    if (quoted) {
      out.append(backslashes, u'\\');
      out += u'"';
    }
  }
  return out;
}

static void string_append_1mib(benchmark::State& state) {
  const auto& arguments = input().strings;
  size_t counted = 0;
  for (auto _ : state) {
    allocations = 0;
    counting = true;
    std::u16string text = quote_appending(arguments);
    counting = false;
    counted += allocations;
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * input().bytes));
  state.counters["allocations"] = (double)counted / (double)state.iterations();
}
BENCHMARK(string_append_1mib)->Unit(benchmark::kMicrosecond);

// Both must give the same text (from either layout), or the comparison means nothing.
static bool same_output() {
  WCHAR* text = build_parameters(input().pointers.data());
  WCHAR* from_row = build_parameters(row_input().pointers.data());
  bool same = text && from_row && quote_appending(input().strings) == std::u16string(text) &&
              std::u16string(text) == std::u16string(from_row);
  free(text);
  free(from_row);
  return same;
}

int main(int argc, char** argv) {
  if (!same_output()) {
    fprintf(stderr, "build_parameters and the peer disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
