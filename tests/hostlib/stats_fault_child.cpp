// SPDX-License-Identifier: MIT
// Test child: creates and attaches the statistics region through libarm64ecruk's table while
// the library's fstat is faulted (stats_fault_child.h says how each build does it), so the
// caller's leftover looks like another user's object, or its status cannot be read. The
// leftover is a page of the host, as large as the attach's Size, so that only the owner check
// can refuse the attach. Prints its pid and what the handler did; leaves the object.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "stats_fault_child.h"

struct stats_params {
  uint64_t Address;
  uint32_t Size;
  uint32_t ReservationSize;
  uint64_t Hint;
};

static int open_fd_count() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd)
    count += access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
  return count;
}

// The permissions of the mapping that holds `address`, as /proc/self/maps shows them.
static std::string perms_at(uintptr_t address) {
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[512];
  std::string perms = "none";
  while (maps && fgets(line, sizeof line, maps)) {
    unsigned long start, end;
    char p[8];
    if (sscanf(line, "%lx-%lx %7s", &start, &end, p) == 3 && start <= address && address < end)
      perms = p;
  }
  if (maps) fclose(maps);
  return perms;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s library none|foreign-owner|fstat-fails|getrlimit-fails\n", argv[0]);
    return 2;
  }
  const std::string fault = argv[2];
  const size_t page = fault_child_host_page;
  const std::string path =
      std::string(fault_child_object_directory) + "/ruk-" + std::to_string(getpid()) + "-stats";
  // An object left under this pid by an earlier run that was killed is not this run's leftover.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::string leftover = "leftover data";
  leftover.resize(page, '\0');
  if (fd < 0 || write(fd, leftover.data(), page) != (ssize_t)page) return 3;
  close(fd);

  fault_child_table_type table = fault_child_table(argv[1]);
  if (table == nullptr) return 4;
  // A page of the host's, on the host's page, for the attach.
  char* room = (char*)mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return 5;
  void* spot = (void*)(((uintptr_t)room + page - 1) & ~(uintptr_t)(page - 1));
  int fds_before = open_fd_count();

  foreign_owner = fault == "foreign-owner";
  fstat_fails = fault == "fstat-fails";
  getrlimit_fails = fault == "getrlimit-fails";
  stats_params created = {0, (uint32_t)page, 4 * (uint32_t)page, 0};
  uint32_t create_status = (uint32_t)table[4](&created);
  stats_params attach = {(uint64_t)(uintptr_t)spot, (uint32_t)page, 0, 0};
  stats_params attach_before = attach;
  uint32_t attach_status = (uint32_t)table[4](&attach);
  foreign_owner = fstat_fails = getrlimit_fails = false;

  printf("%d create %08x %s attach %08x %s %s %s\n", (int)getpid(), create_status,
         created.Address ? "base" : "zero", attach_status,
         memcmp(&attach, &attach_before, sizeof attach) == 0 ? "unchanged" : "changed",
         perms_at((uintptr_t)spot).c_str(),
         open_fd_count() == fds_before ? "fds-kept" : "fds-changed");
  return 0;
}
