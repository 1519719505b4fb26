// SPDX-License-Identifier: MIT
// The table tests' access to the Mach-O image: loaded by our loader from the path given on
// the command line, the table found through its export trie, errno read behind __error.
#include <unistd.h>

#include <string>

#include "host_table.h"
#include "macho_loader.h"
#include "shared_memory_model.h"

namespace host_table {

const char* image_path;

static const macho_image* image() {
  static macho_image loaded;
  static bool ok = image_path != nullptr && macho_load(image_path, nullptr, &loaded);
  if (!ok) ADD_FAILURE() << "the image " << (image_path ? image_path : "(none)") << " did not load";
  return ok ? &loaded : nullptr;
}

const handler* table() {
  const macho_image* img = image();
  return img ? (const handler*)macho_find_export(img, "___tovo_unix_call_funcs") : nullptr;
}

// Mach-O names carry a leading underscore.
bool exported(const char* name) {
  const macho_image* img = image();
  return img != nullptr && macho_find_export(img, ("_" + std::string(name)).c_str()) != nullptr;
}

int host_errno() {
  return *macos_errno_location();
}

void set_host_errno(int value) {
  *macos_errno_location() = value;
}

std::string host_object_path(const std::string& name) {
  char path[macos_shm::path_size];
  if (macos_shm::object_path(name.c_str(), path) != 0)
    ADD_FAILURE() << "no object may be named " << name;
  return path;
}

// The child is an aarch64 program beside this one, started under the same emulator. (Under it
// /proc/self/exe names the dynamic loader that runs this program, so the build says where.)
std::string fault_child_command(const std::string& fault) {
  return std::string(TOVO_EMULATOR) + " " +
         AARCH64_PROGRAMS "/hostlib_emulated_stats_fault_child " + image_path + " " + fault;
}

}  // namespace host_table
