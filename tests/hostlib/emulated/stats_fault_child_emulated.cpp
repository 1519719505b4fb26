// The emulated child's seam: the image is loaded with its geteuid and fstat imports bound to
// wrappers of the loader's own shims that consult the fault flags.
#include <string.h>

#include <vector>

#include "macho_loader.h"
#include "stats_fault_child.h"

bool foreign_owner = false;
bool fstat_fails = false;

namespace {

uint32_t (*real_geteuid)();
int (*real_fstat)(int, void*);

uint32_t faulted_geteuid() {
  uint32_t real = real_geteuid();
  return foreign_owner ? real + 0x10000 : real;
}

int faulted_fstat(int fd, void* status) {
  if (fstat_fails) {
    *macos_errno_location() = 5;  // EIO
    return -1;
  }
  return real_fstat(fd, status);
}

}  // namespace

fault_child_table_type fault_child_table(const char* image_path) {
  static std::vector<macho_symbol> symbols(libsystem_shims, libsystem_shims + libsystem_shim_count);
  for (macho_symbol& symbol : symbols) {
    if (strcmp(symbol.name, "_geteuid") == 0) {
      real_geteuid = (uint32_t(*)())symbol.address;
      symbol.address = (void*)faulted_geteuid;
    } else if (strcmp(symbol.name, "_fstat") == 0) {
      real_fstat = (int (*)(int, void*))symbol.address;
      symbol.address = (void*)faulted_fstat;
    }
  }
  if (real_geteuid == nullptr || real_fstat == nullptr) return nullptr;
  macho_load_options options = {};
  options.symbols = symbols.data();
  options.symbol_count = symbols.size();
  static macho_image image;
  if (!macho_load(image_path, &options, &image)) return nullptr;
  return (fault_child_table_type)macho_find_export(&image, "___tovo_unix_call_funcs");
}
