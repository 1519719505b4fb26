// SPDX-License-Identifier: MIT
// search_path along the PATH that bench/run sets up (64 directories of 1,000 files, the
// program in the last one), in process, against the lookup a POSIX shell makes for
// `command -v` (one stat of directory/name a directory, here written out the same way).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "bench_headers.h"

static void search_path_64_directories(benchmark::State& state) {
  for (auto _ : state) {
    search_path(u"prog");
    const WCHAR* found = launch_settings.shell_execute.lpFile;
    benchmark::DoNotOptimize(found);
    free((void*)found);  // the copy of the path found
  }
}
BENCHMARK(search_path_64_directories)->Unit(benchmark::kMicrosecond);

static bool shell_lookup(const char* path, const char* name, std::string* found) {
  const char* p = path;
  for (;;) {
    const char* end = strchr(p, ':');
    std::string candidate(p, end ? (size_t)(end - p) : strlen(p));
    candidate += '/';
    candidate += name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111)) {
      *found = candidate;
      return true;
    }
    if (!end) return false;
    p = end + 1;
  }
}

static void shell_style_lookup_64_directories(benchmark::State& state) {
  const char* path = getenv("PATH");
  std::string found;
  for (auto _ : state) benchmark::DoNotOptimize(shell_lookup(path, "prog", &found));
}
BENCHMARK(shell_style_lookup_64_directories)->Unit(benchmark::kMicrosecond);

// The floor of a lookup that answers every probe from one listing of each directory: reading
// each directory of PATH once, every name of it, and nothing else.
static void read_directories_once_64_directories(benchmark::State& state) {
  const char* path = getenv("PATH");
  for (auto _ : state) {
    size_t names = 0;
    for (const char* p = path;;) {
      const char* end = strchr(p, ':');
      std::string directory(p, end ? (size_t)(end - p) : strlen(p));
      if (DIR* d = opendir(directory.c_str())) {
        while (readdir(d)) names++;
        closedir(d);
      }
      if (!end) break;
      p = end + 1;
    }
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(read_directories_once_64_directories)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  store_default_settings();
  // The lookup must find the program in the last directory, or there is nothing to measure.
  search_path(u"prog");
  std::u16string found = launch_settings.shell_execute.lpFile;
  std::string shell_found;
  // prog itself, or prog.exe where PATHEXT has no empty element first.
  bool in_last = found.find(u"\\d63\\prog") != std::u16string::npos;
  if (!in_last || !shell_lookup(getenv("PATH"), "prog", &shell_found)) {
    fprintf(stderr, "lookup_bench: run it from bench/run, which sets up PATH\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
