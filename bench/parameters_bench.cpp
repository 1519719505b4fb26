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

// Words as bench/varied_arguments.py makes them for the command line of goal 2 (the same kinds
// in the same shares, from this generator's own random numbers): 1 to 14 units, plain and
// capitalised words, numbers, backslash paths (one kind ending in a backslash), words with a
// double quote or a backslash before one, two words with a blank between, and non-ASCII words
// (accented Latin, Greek, Japanese, an emoji outside the BMP), until 1 MiB of text.
static std::u16string varied_word(std::mt19937& random) {
  static const char16_t* const non_ascii[] = {u"café", u"naïve", u"Größe", u"Ελληνικά", u"日本語",
                                              u"über", u"😀ok",   u"señor", u"Ω"};
  auto number = [&](unsigned below) {
    std::string digits = std::to_string(random() % below);
    return std::u16string(digits.begin(), digits.end());
  };
  std::u16string plain;
  for (size_t n = 1 + random() % 12; n; n--) plain += (char16_t)(u'a' + random() % 26);
  double kind = (double)random() / 4294967296.0;
  std::u16string head = plain.substr(0, 3),
                 rest = plain.substr(plain.size() < 3 ? plain.size() : 3);
  if (kind < 0.40) return plain;
  if (kind < 0.50) return (char16_t)(plain[0] - u'a' + u'A') + plain.substr(1) + number(1000);
  if (kind < 0.58) {
    std::u16string tail = plain.size() > 4 ? plain.substr(4) : u"x";
    return plain.substr(0, 4) + u"\\" + tail + u"\\f" + number(100) + u".txt";
  }
  if (kind < 0.61) return u"C:\\" + plain + u"\\";
  if (kind < 0.67) return head + u"\"" + rest;
  if (kind < 0.71) return head + u"\\\"" + rest;
  if (kind < 0.77) return plain.substr(0, 5) + u" " + (plain.size() > 5 ? plain.substr(5) : u"y");
  std::u16string word = non_ascii[random() % 9];  // then its letters: one order every compiler
  return word + plain.substr(0, random() % 5);
}

static std::vector<std::u16string> varied_arguments(size_t total_bytes) {
  std::mt19937 random(32);
  std::vector<std::u16string> arguments;
  size_t bytes = 0;
  while (bytes < total_bytes) {
    arguments.push_back(varied_word(random));
    bytes += arguments.back().size() * sizeof(char16_t);
  }
  return arguments;
}

struct argument_vector {
  explicit argument_vector(std::vector<std::u16string> from) : strings(std::move(from)) {
    for (auto& s : strings) {
      pointers.push_back(s.data());
      bytes += s.size() * sizeof(char16_t);
    }
    pointers.push_back(nullptr);
  }
  std::vector<std::u16string> strings;
  std::vector<WCHAR*> pointers;
  size_t bytes = 0;
};

static argument_vector& input() {
  static argument_vector v(mixed_arguments(1 << 20));
  return v;
}

static argument_vector& varied_input() {
  static argument_vector v(varied_arguments(1 << 20));
  return v;
}

// build_parameters over one vector of arguments, `bytes` of text, each call's allocations
// counted.
static void time_build_parameters(benchmark::State& state, WCHAR** following, size_t bytes) {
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
  state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
  state.counters["allocations"] = (double)counted / (double)state.iterations();
}

static void build_parameters_1mib(benchmark::State& state) {
  time_build_parameters(state, input().pointers.data(), input().bytes);
  state.counters["arguments"] = (double)input().strings.size();
}
BENCHMARK(build_parameters_1mib)->Unit(benchmark::kMicrosecond);

static void build_parameters_varied_1mib(benchmark::State& state) {
  time_build_parameters(state, varied_input().pointers.data(), varied_input().bytes);
  state.counters["arguments"] = (double)varied_input().strings.size();
}
BENCHMARK(build_parameters_varied_1mib)->Unit(benchmark::kMicrosecond);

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
  time_build_parameters(state, row_input().pointers.data(), input().bytes);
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
  WCHAR* varied = build_parameters(varied_input().pointers.data());
  bool same = text && from_row && quote_appending(input().strings) == std::u16string(text) &&
              std::u16string(text) == std::u16string(from_row) && varied &&
              quote_appending(varied_input().strings) == std::u16string(varied);
  free(text);
  free(from_row);
  free(varied);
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
