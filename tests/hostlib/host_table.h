// SPDX-License-Identifier: MIT
// Test access to libarm64ecruk the way the dispatcher reaches it: the table found by its
// name, entry i called with a record pointer. Records are laid out byte by byte at their wire
// offsets inside guard bytes, so a handler that writes outside its fields is seen.
//
// The same tests run against two builds: the native library (dlopen) and the Mach-O image
// under emulation (our loader). What differs between them is declared here and defined once
// per build: how the table is found, where the library's errno lives, and the host's numbers
// (host_numbers.h, from the build's own include directory).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host_numbers.h"

namespace host_table {

constexpr uint32_t success = 0x00000000;
constexpr uint32_t not_supported = 0xC00000BB;
constexpr uint32_t internal_error = 0xC00000E5;

enum index : int {
  set_hardware_tso_control = 0,
  set_kernel_unaligned_atomic_control = 1,
  madvise = 2,
  set_vma_name = 3,
  get_shm_stats_vma = 4,
  delete_shm_stats_file = 5,
  map_file = 6,
  get_pid = 7,
  jit_write_protect_supported = 8,
  jit_write_protect = 9,
  probe_hardware_tso = 10,
};

using handler = int32_t (*)(void*);

// The library's table, loaded on first use (null, with a test failure, when it cannot be).
const handler* table();

// True when the library exports `name` (its C name) to the dispatcher.
bool exported(const char* name);

// The calling thread's errno as the library sees it, in the host's numbering.
int host_errno();
void set_host_errno(int value);

// The file in which the host's POSIX shared memory keeps the object `name` (no leading slash):
// /dev/shm on Linux, the model's directory under emulation.
std::string host_object_path(const std::string& name);

// The object `name` opened, or created with `mode`, straight through the file system, as an
// earlier process would have left it; -1 with errno on failure.
inline int open_object(const std::string& name, int flags, mode_t mode = 0600) {
  return open(host_object_path(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}
inline int unlink_object(const std::string& name) {
  return unlink(host_object_path(name).c_str());
}

// The shell command that runs the statistics test child (stats_fault_child.cpp) over this
// build's library with `fault` ("none", "foreign-owner" or "fstat-fails").
std::string fault_child_command(const std::string& fault);

inline uint32_t call(int i, void* record) {
  return (uint32_t)table()[i](record);
}

constexpr uint8_t guard_byte = 0xA5;
constexpr size_t guard_size = 32;

// A record of `size` bytes, 8-aligned, between guard bytes; every byte starts as guard_byte.
struct record {
  explicit record(size_t size) : size(size), words((guard_size * 2 + size + 7) / 8) {
    std::memset(words.data(), guard_byte, words.size() * 8);
  }
  uint8_t* bytes() { return (uint8_t*)words.data(); }
  const uint8_t* bytes() const { return (const uint8_t*)words.data(); }
  void* data() { return bytes() + guard_size; }
  template <class T>
  void put(size_t offset, T value) {
    std::memcpy(bytes() + guard_size + offset, &value, sizeof value);
  }
  template <class T>
  T get(size_t offset) const {
    T value;
    std::memcpy(&value, bytes() + guard_size + offset, sizeof value);
    return value;
  }
  // True when no byte outside the record changed.
  bool guards_intact() const {
    for (size_t i = 0; i < guard_size; ++i)
      if (bytes()[i] != guard_byte || bytes()[guard_size + size + i] != guard_byte) return false;
    return true;
  }
  // True when bytes [offset, offset + count) of the record still hold guard_byte.
  bool untouched(size_t offset, size_t count) const {
    for (size_t i = 0; i < count; ++i)
      if (bytes()[guard_size + offset + i] != guard_byte) return false;
    return true;
  }
  // A copy of the record's own bytes, to show that a handler wrote nothing.
  std::vector<uint8_t> contents() const {
    return std::vector<uint8_t>(bytes() + guard_size, bytes() + guard_size + size);
  }
  size_t size;
  std::vector<uint64_t> words;
};

inline bool fd_is_open(int fd) {
  return access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
}

inline size_t open_fd_count() {
  size_t count = 0;
  for (int fd = 0; fd < 4096; ++fd) count += fd_is_open(fd);
  return count;
}

struct mapping {
  uint64_t start, end;
  std::string perms;
  uint64_t offset;
  std::string path;
};

inline std::vector<mapping> process_maps() {
  std::vector<mapping> maps;
  std::ifstream in("/proc/self/maps");
  std::string line;
  while (std::getline(in, line)) {
    mapping m{};
    char perms[8] = {};
    char path[4096] = {};
    unsigned long long start, end, offset;
    if (sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %4095[^\n]", &start, &end, perms, &offset,
               path) < 4)
      continue;
    m.start = start;
    m.end = end;
    m.perms = perms;
    m.offset = offset;
    m.path = path;
    while (!m.path.empty() && m.path.front() == ' ') m.path.erase(0, 1);
    maps.push_back(m);
  }
  return maps;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_TABLE_ASAN 1
#endif
#endif

// The number of mappings a handler could have left. Under the address sanitizer its heap maps
// a new part of its own reserved space whenever a size class is first used (and freed blocks
// wait in quarantine), so the mappings inside that space are the test's allocations, not the
// handler's: the run of adjacent anonymous mappings around a heap block is left out.
inline size_t handler_visible_mapping_count() {
  std::vector<mapping> maps = process_maps();
#ifdef HOST_TABLE_ASAN
  auto probe = std::make_unique<char>(0);
  uint64_t address = (uint64_t)(uintptr_t)probe.get();
  size_t i = 0;
  while (i < maps.size() && !(maps[i].start <= address && address < maps[i].end)) ++i;
  if (i == maps.size()) {
    ADD_FAILURE() << "no mapping holds a heap block";
    return maps.size();
  }
  size_t first = i, last = i;
  while (first > 0 && maps[first - 1].path.empty() && maps[first - 1].end == maps[first].start)
    --first;
  while (last + 1 < maps.size() && maps[last + 1].path.empty() &&
         maps[last + 1].start == maps[last].end)
    ++last;
  // The run time also maps small private writable pages of its own as threads come and go.
  // No handler makes a private writable mapping, so those are left out as well.
  size_t own = 0;
  for (size_t j = 0; j < maps.size(); ++j)
    if ((j < first || j > last) && maps[j].path.empty() && maps[j].perms == "rw-p") ++own;
  return maps.size() - (last - first + 1) - own;
#else
  return maps.size();
#endif
}

// `count` of the host's pages (macOS's 16 KiB under emulation), private and anonymous,
// starting on the host's page as the host's own mmap would place them; null on failure.
inline char* map_host_pages(size_t count, int protection = PROT_READ | PROT_WRITE) {
  const size_t host_page = host_page_size(), length = count * host_page;
  char* room =
      (char*)mmap(nullptr, length + host_page, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return nullptr;
  char* start = (char*)(((uintptr_t)room + host_page - 1) & ~(uintptr_t)(host_page - 1));
  if (start > room) munmap(room, (size_t)(start - room));
  munmap(start + length, host_page - (size_t)(start - room));
  return start;
}

// A free range of `count` host pages starting on the host's page, for a hint.
inline void* free_host_range(size_t count) {
  char* range = map_host_pages(count, PROT_NONE);
  if (range != nullptr) munmap(range, count * host_page_size());
  return range;
}

// `size` rounded up to whole host pages: what a mapping of `size` bytes covers.
inline uint64_t host_pages_of(uint64_t size) {
  const uint64_t host_page = host_page_size();
  return (size + host_page - 1) / host_page * host_page;
}

// The mapping that contains `address`, or one with start 0 when none does.
inline mapping mapping_at(uint64_t address) {
  for (const mapping& m : process_maps())
    if (m.start <= address && address < m.end) return m;
  return mapping{};
}

inline std::vector<mapping> mappings_of(const std::string& path) {
  std::vector<mapping> found;
  for (const mapping& m : process_maps())
    if (m.path == path) found.push_back(m);
  return found;
}

// The kernel's flags for the mapping that contains `address`, from the VmFlags line of
// /proc/self/smaps ("rd", "sh", "nr" for no reserve, ...); empty when no mapping holds it.
inline std::vector<std::string> vm_flags_at(uint64_t address) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    unsigned long long start, end;
    char dash;
    if (line.find(':') > line.find(' ') &&
        sscanf(line.c_str(), "%llx%c%llx", &start, &dash, &end) == 3 && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      std::vector<std::string> flags;
      size_t at = 8;
      while (at < line.size()) {
        size_t from = line.find_first_not_of(' ', at);
        if (from == std::string::npos) break;
        size_t to = line.find(' ', from);
        if (to == std::string::npos) to = line.size();
        flags.push_back(line.substr(from, to - from));
        at = to;
      }
      return flags;
    }
  }
  return {};
}

inline bool has_flag(const std::vector<std::string>& flags, const std::string& flag) {
  for (const std::string& f : flags)
    if (f == flag) return true;
  return false;
}

// With overcommit disabled (vm.overcommit_memory 2) the kernel ignores MAP_NORESERVE, so no
// mapping can show it.
inline bool kernel_honours_noreserve() {
  std::ifstream in("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  in >> mode;
  return mode != 2;
}

// A hint the kernel cannot honour, so that it places a mapping lower: the last page of the
// 47-bit user address space of an x86-64 host (this one, also under qemu-user, whose guest
// mappings are the host's), kept occupied for the life of the process. Nothing of a page or
// more fits at or above it, wherever the kernel starts its search.
inline uint64_t occupied_high_address() {
  static const uint64_t top = [] {
    const uint64_t address = (1ull << 47) - 2 * 4096;
    void* placed = mmap((void*)(uintptr_t)address, 4096, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // EEXIST: something holds it already, which serves as well.
    if (placed == MAP_FAILED && errno != EEXIST) ADD_FAILURE() << "cannot occupy the top page";
    return address;
  }();
  return top;
}

}  // namespace host_table
