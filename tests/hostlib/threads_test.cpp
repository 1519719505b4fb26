// SPDX-License-Identifier: MIT
// Sixteen threads calling the library's handlers at once through its table: each thread's
// errno (the library's, in the host's numbering) stays its own, and once they are done no
// descriptor, mapping or object is left.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_table.h"

using namespace host_table;

namespace {

const size_t page = host_page_size();
constexpr int thread_count = 16;
constexpr int rounds = 100;
// Small stacks: all sixteen fit the C library's cache of thread stacks, so a second run of
// threads maps no stack that the first run left unmapped.
constexpr size_t thread_stack_size = 256 * 1024;

struct stress_plan {
  std::string file_path, file_contents;
  record probe_alone{16};  // what the probe answers on a thread by itself
  int pid = 0;
};

struct stress_thread {
  const stress_plan* plan = nullptr;
  int index = 0;
  std::vector<std::string> faults;
  int creates_done = 0;
};

// An errno no handler or host call sets, different in every thread and every round.
int errno_marker(int thread, int round) {
  return 100000 + thread * 1000 + round;
}

void round_of_calls(stress_thread& t, int round, char* own_page) {
  const int marker = errno_marker(t.index, round);
  auto fault = [&](const std::string& what) {
    if (t.faults.size() < 5) t.faults.push_back("round " + std::to_string(round) + ": " + what);
  };
  auto errno_is = [&](int expected, const char* after) {
    int seen = host_errno();
    if (seen != expected)
      fault(std::string("errno after ") + after + " is " + std::to_string(seen) + ", not " +
            std::to_string(expected));
  };

  // Calls that set no errno: the thread's own marker must survive the other threads' ENOSYS.
  record pid(4);
  set_host_errno(marker);
  if (call(get_pid, pid.data()) != success || pid.get<int32_t>(0) != t.plan->pid) fault("GetPID");
  errno_is(marker, "GetPID");

  record tso(1);
  tso.put<uint8_t>(0, 0);
  set_host_errno(marker);
  if (call(set_hardware_tso_control, tso.data()) != success) fault("TSO control off");
  errno_is(host_enosys, "TSO control off");
  tso.put<uint8_t>(0, 1);
  set_host_errno(marker);
  if (call(set_hardware_tso_control, tso.data()) != not_supported) fault("TSO control on");
  errno_is(host_enosys, "TSO control on");

  record probe(16);
  set_host_errno(marker);
  if (call(probe_hardware_tso, probe.data()) != success ||
      probe.contents() != t.plan->probe_alone.contents())
    fault("the probe answered otherwise than on a thread alone");
  errno_is(marker, "the probe");

  record advice(24);
  advice.put<uint64_t>(0, (uint64_t)(uintptr_t)own_page);
  advice.put<uint64_t>(8, page);
  advice.put<int32_t>(16, host_advice_dontneed);
  set_host_errno(marker);
  if (call(host_table::madvise, advice.data()) != success) fault("Madvise");
  errno_is(marker, "Madvise");
  advice.put<int32_t>(16, 12345);
  if (call(host_table::madvise, advice.data()) != internal_error)
    fault("Madvise with a bad advice");
  errno_is(host_einval, "Madvise with a bad advice");

  int fd = open(t.plan->file_path.c_str(), O_RDONLY);
  record map(32);
  map.put<int32_t>(0, fd);
  map.put<uint64_t>(8, page);
  map.put<uint64_t>(16, 0);
  set_host_errno(marker);
  if (call(map_file, map.data()) != success) {
    fault("MapFile");
  } else {
    void* base = (void*)(uintptr_t)map.get<uint64_t>(24);
    if (std::string((const char*)base, t.plan->file_contents.size()) != t.plan->file_contents)
      fault("MapFile mapped other bytes");
    munmap(base, page);
  }
  errno_is(marker, "MapFile");

  // Creates and deletes of the one object race each other; the order decides which succeed,
  // and a failed create is a clean one.
  record stats(24);
  stats.put<uint64_t>(0, 0);
  stats.put<uint32_t>(8, (uint32_t)page);
  stats.put<uint32_t>(12, 4 * (uint32_t)page);
  stats.put<uint64_t>(16, 0);
  set_host_errno(marker);
  uint32_t status = call(get_shm_stats_vma, stats.data());
  uint64_t base = stats.get<uint64_t>(0);
  if (status == success && base != 0) {
    ++t.creates_done;
    errno_is(host_enosys, "a create");
    munmap((void*)(uintptr_t)base, 4 * page);
  } else if (status != internal_error || base != 0) {
    fault("create gave status " + std::to_string(status) + " with base " + std::to_string(base));
  }
  if (call(delete_shm_stats_file, nullptr) != success) fault("DeleteSHMStatsFile");
}

void* run_thread(void* argument) {
  stress_thread& t = *(stress_thread*)argument;
  char* own_page = map_host_pages(1);
  if (own_page == nullptr) {
    t.faults.push_back("no page of its own");
    return nullptr;
  }
  for (int round = 0; round < rounds; ++round) round_of_calls(t, round, own_page);
  munmap(own_page, page);
  return nullptr;
}

// Runs sixteen threads at once, all started before any begins, and joins them.
void run_threads(std::vector<stress_thread>& threads) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, thread_stack_size);
  std::vector<pthread_t> ids(threads.size());
  for (size_t i = 0; i < threads.size(); ++i)
    ASSERT_EQ(pthread_create(&ids[i], &attributes, run_thread, &threads[i]), 0);
  for (pthread_t id : ids) pthread_join(id, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace

TEST(Threads, SixteenThreadsKeepTheirErrnoAndLeaveNothing) {
  ASSERT_NE(table(), nullptr);
  stress_plan plan;
  plan.pid = getpid();
  char path_template[] = "/tmp/hostlib-threads-XXXXXX";
  int file = mkstemp(path_template);
  ASSERT_GE(file, 0);
  plan.file_path = path_template;
  plan.file_contents = "contents every thread maps";
  ASSERT_EQ(write(file, plan.file_contents.data(), plan.file_contents.size()),
            (ssize_t)plan.file_contents.size());
  close(file);
  ASSERT_EQ(call(probe_hardware_tso, plan.probe_alone.data()), success);
  const std::string object_path = host_object_path("ruk-" + std::to_string(plan.pid) + "-stats");

  // The first run leaves what any run of threads leaves in the process: cached thread stacks
  // and the allocator's state (one arena for all, so none is made on a whim of scheduling).
  // The second run is measured against it.
  mallopt(M_ARENA_MAX, 1);
  std::vector<stress_thread> first(thread_count), threads(thread_count);
  for (int i = 0; i < thread_count; ++i) {
    first[i].plan = threads[i].plan = &plan;
    first[i].index = threads[i].index = i;
  }
  run_threads(first);
  size_t fds_before = open_fd_count();
  size_t maps_before = handler_visible_mapping_count();
  run_threads(threads);
  threads.insert(threads.end(), first.begin(), first.end());

  int creates_done = 0;
  for (const stress_thread& t : threads) {
    SCOPED_TRACE("thread " + std::to_string(t.index));
    for (const std::string& f : t.faults) ADD_FAILURE() << f;
    creates_done += t.creates_done;
  }
  EXPECT_GT(creates_done, 0);
  call(delete_shm_stats_file, nullptr);
  EXPECT_EQ(open_fd_count(), fds_before);
  EXPECT_EQ(handler_visible_mapping_count(), maps_before);
  EXPECT_TRUE(mappings_of(object_path).empty());
  EXPECT_TRUE(mappings_of(object_path + " (deleted)").empty());
  EXPECT_TRUE(mappings_of(plan.file_path).empty());
  unlink(plan.file_path.c_str());
}
