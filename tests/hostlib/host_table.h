// Test access to the built libarm64ecruk the way the dispatcher reaches it: dlopen, dlsym of
// the table, entry i called with a record pointer. Records are laid out byte by byte at their
// wire offsets inside guard bytes, so a handler that writes outside its fields is seen.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace host_table {

constexpr uint32_t success = 0x00000000;
constexpr uint32_t not_supported = 0xC00000BB;
constexpr uint32_t internal_error = 0xC00000E5;
constexpr int enosys = 38;  // Linux's value; the Mach-O build has macOS's 78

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

inline const handler* table() {
  static const handler* funcs = [] {
    void* lib = dlopen(HOSTLIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) ADD_FAILURE() << "dlopen: " << dlerror();
    return lib ? (const handler*)dlsym(lib, "__tovo_unix_call_funcs") : nullptr;
  }();
  return funcs;
}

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
  return maps.size() - (last - first + 1);
#else
  return maps.size();
#endif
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

// An address inside this thread's stack: always mapped, and above where the kernel places
// mappings that it may choose freely, so a hint there is one the kernel cannot honour.
inline uint64_t occupied_high_address() {
  volatile char here = 0;
  return (uint64_t)(uintptr_t)&here & ~(uint64_t)4095;
}

}  // namespace host_table
