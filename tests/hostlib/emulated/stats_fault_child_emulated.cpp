// SPDX-License-Identifier: MIT
// The emulated child's seam: the image is loaded with its fstat and getrlimit imports bound to
// wrappers of the loader's own shims that consult the fault flags.
#include <string.h>

#include <vector>

#include "macho_loader.h"
#include "macos_values.h"
#include "shared_memory_model.h"
#include "stats_fault_child.h"

const char* const fault_child_object_directory = macos_shm::object_directory;
// macOS on arm64.
const size_t fault_child_host_page = 16384;
bool foreign_owner = false;
bool fstat_fails = false;
bool getrlimit_fails = false;

namespace {

int (*real_fstat)(int, macos::stat_record*);

int faulted_fstat(int fd, macos::stat_record* status) {
  if (fstat_fails) {
    *macos_errno_location() = 5;  // EIO
    return -1;
  }
  int result = real_fstat(fd, status);
  if (result == 0 && foreign_owner) status->st_uid += 0x10000;
  return result;
}

int (*real_getrlimit)(int, void*);

int faulted_getrlimit(int resource, void* limit) {
  if (getrlimit_fails) {
    *macos_errno_location() = 22;  // EINVAL
    return -1;
  }
  return real_getrlimit(resource, limit);
}

}  // namespace

fault_child_table_type fault_child_table(const char* image_path) {
  static std::vector<macho_symbol> symbols(libsystem_shims, libsystem_shims + libsystem_shim_count);
  for (macho_symbol& symbol : symbols) {
    if (strcmp(symbol.name, "_fstat") == 0) {
      real_fstat = (int (*)(int, macos::stat_record*))symbol.address;
      symbol.address = (void*)faulted_fstat;
    } else if (strcmp(symbol.name, "_getrlimit") == 0) {
      real_getrlimit = (int (*)(int, void*))symbol.address;
      symbol.address = (void*)faulted_getrlimit;
    }
  }
  if (real_fstat == nullptr || real_getrlimit == nullptr) return nullptr;
  macho_load_options options = {};
  options.symbols = symbols.data();
  options.symbol_count = symbols.size();
  static macho_image image;
  if (!macho_load(image_path, &options, &image)) return nullptr;
  return (fault_child_table_type)macho_find_export(&image, "___tovo_unix_call_funcs");
}
