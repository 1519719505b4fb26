// SPDX-License-Identifier: MIT
// libarm64ecruk's handlers, called through the table of the built library as the dispatcher
// calls them, against the bare host calls they wrap: the difference is the library's cost.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using handler = int32_t (*)(void*);

// The function-local static runs dlopen and dlsym once, on the first call. Later calls only check
// that it is initialised, and that check is part of every table timing.
const handler* table() {
  static const handler* funcs = [] {
    void* lib = dlopen(HOSTLIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      fprintf(stderr, "dlopen: %s\n", dlerror());
      abort();
    }
    return (const handler*)dlsym(lib, "__tovo_unix_call_funcs");
  }();
  return funcs;
}

// Indices of the table.
enum {
  // Each value is a position in the library's array, so it must follow the order of that array;
  // the gaps are entries not called here.
  call_madvise = 2,
  call_get_shm_stats_vma = 4,
  call_delete_shm_stats_file = 5,
  call_map_file = 6,
  call_get_pid = 7,
  call_probe_hardware_tso = 10
};

const size_t page = (size_t)sysconf(_SC_PAGESIZE);

// Handlers take a bare void*, so the compiler cannot check these layouts: field order and widths
// must match what the handler reads. The explicit fillers bring this one to 24 bytes with no
// hidden padding.
struct alignas(8) madvise_record {
  uint64_t address, length;
  int32_t advice, filler;
};
// The caller sets fd, length and hint; address is read back after the call, for the unmapping.
struct alignas(8) map_file_record {
  int32_t fd, filler;
  uint64_t length, hint, address;
};
struct alignas(8) stats_record {
  uint64_t address;
  uint32_t size, reservation;
  uint64_t hint;
};
struct alignas(8) probe_record {
  int64_t syscall_number;
  uint32_t status, filler;
};

void BM_GetPID_Table(benchmark::State& state) {
  int32_t pid;
  for (auto _ : state) {
    table()[call_get_pid](&pid);
    benchmark::DoNotOptimize(pid);
  }
}
BENCHMARK(BM_GetPID_Table);

void BM_GetPID_Host(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(getpid());
}
BENCHMARK(BM_GetPID_Host);

void* anonymous_page() {
  return mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

void BM_Madvise_Table(benchmark::State& state) {
  void* p = anonymous_page();
  // MADV_NORMAL is the default advice, so repeating it leaves the page as it was and every
  // iteration does the same work.
  madvise_record r = {(uint64_t)(uintptr_t)p, page, MADV_NORMAL, 0};
  for (auto _ : state) benchmark::DoNotOptimize(table()[call_madvise](&r));
  munmap(p, page);
}
BENCHMARK(BM_Madvise_Table);

void BM_Madvise_Host(benchmark::State& state) {
  void* p = anonymous_page();
  for (auto _ : state) benchmark::DoNotOptimize(madvise(p, page, MADV_NORMAL));
  munmap(p, page);
}
BENCHMARK(BM_Madvise_Host);

// A one-page file; each iteration maps a fresh duplicate of its descriptor, as the handler
// consumes the descriptor it is given, and unmaps again.
struct mapped_file {
  mapped_file() {
    char name[] = "/tmp/hostlib-bench-XXXXXX";
    fd = mkstemp(name);
    // The open descriptor keeps the file alive without its name, so nothing stays in /tmp even if
    // the run aborts.
    unlink(name);
    if (fd < 0 || ftruncate(fd, (off_t)page) != 0) abort();
  }
  ~mapped_file() { close(fd); }
  int fd;
};

void BM_MapFile_Table(benchmark::State& state) {
  mapped_file file;
  for (auto _ : state) {
    map_file_record r = {dup(file.fd), 0, page, 0, 0};
    if (table()[call_map_file](&r) != 0) state.SkipWithError("MapFile failed");
    munmap((void*)(uintptr_t)r.address, page);
  }
}
BENCHMARK(BM_MapFile_Table);

void BM_MapFile_Host(benchmark::State& state) {
  mapped_file file;
  for (auto _ : state) {
    int fd = dup(file.fd);
    void* p = mmap(nullptr, page, PROT_READ, MAP_SHARED | MAP_NORESERVE, fd, 0);
    // The mapping keeps its own reference to the file, so the duplicate can be closed at once.
    // This matches the handler's consuming of its descriptor, and keeps descriptors from piling up
    // over the iterations.
    close(fd);
    if (p == MAP_FAILED) state.SkipWithError("mmap failed");
    munmap(p, page);
  }
}
BENCHMARK(BM_MapFile_Host);

// One page of statistics in a 16-page reservation, created and deleted each iteration.
void BM_StatsCreateDelete_Table(benchmark::State& state) {
  for (auto _ : state) {
    // With 4096-byte pages this asks for 4096 bytes of statistics in a reservation of 65536.
    stats_record r = {0, (uint32_t)page, 16 * (uint32_t)page, 0};
    if (table()[call_get_shm_stats_vma](&r) != 0) state.SkipWithError("create failed");
    table()[call_delete_shm_stats_file](nullptr);
    // Deleting the file does not unmap it, so the whole reservation is released here, not just its
    // first page.
    munmap((void*)(uintptr_t)r.address, 16 * page);
  }
}
BENCHMARK(BM_StatsCreateDelete_Table);

void BM_StatsCreateDelete_Host(benchmark::State& state) {
  // Built before the loop, so that formatting the name is not timed.
  std::string name = "ruk-" + std::to_string(getpid()) + "-stats";
  for (auto _ : state) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0777);
    if (fd < 0 || ftruncate(fd, (off_t)page) != 0) state.SkipWithError("shm failed");
    void* base =
        mmap(nullptr, 16 * page, PROT_NONE, MAP_PRIVATE | MAP_NORESERVE | MAP_ANONYMOUS, -1, 0);
    // MAP_FIXED replaces the first page of the reservation in place; the other 15 stay PROT_NONE.
    mmap(base, page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    close(fd);
    shm_unlink(name.c_str());
    munmap(base, 16 * page);
  }
}
BENCHMARK(BM_StatsCreateDelete_Host);

void BM_ProbeHardwareTSO_Table(benchmark::State& state) {
  unsetenv("RUK_HARDWARE_TSO");
  probe_record r;
  for (auto _ : state) {
    table()[call_probe_hardware_tso](&r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ProbeHardwareTSO_Table);

void BM_ProbeHardwareTSO_Host(benchmark::State& state) {
  // As in the table variant, the variable is removed first, so getenv searches the whole
  // environment and returns null; the time therefore grows with the size of the environment.
  unsetenv("RUK_HARDWARE_TSO");
  for (auto _ : state) benchmark::DoNotOptimize(getenv("RUK_HARDWARE_TSO"));
}
BENCHMARK(BM_ProbeHardwareTSO_Host);

}  // namespace

BENCHMARK_MAIN();
