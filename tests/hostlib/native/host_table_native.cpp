// SPDX-License-Identifier: MIT
// The table tests' access to the native library: dlopen and dlsym as the dispatcher does,
// and the C library's errno, which the library shares with the test.
#include <dlfcn.h>
#include <errno.h>

#include "host_table.h"

namespace host_table {

static void* library() {
  static void* lib = [] {
    void* handle = dlopen(HOSTLIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) ADD_FAILURE() << "dlopen: " << dlerror();
    return handle;
  }();
  return lib;
}

const handler* table() {
  void* lib = library();
  return lib ? (const handler*)dlsym(lib, "__tovo_unix_call_funcs") : nullptr;
}

bool exported(const char* name) {
  void* lib = library();
  return lib != nullptr && dlsym(lib, name) != nullptr;
}

int host_errno() {
  return errno;
}

void set_host_errno(int value) {
  errno = value;
}

std::string host_object_path(const std::string& name) {
  return "/dev/shm/" + name;
}

std::string fault_child_command(const std::string& fault) {
  return std::string(STATS_FAULT_CHILD_PATH) + " " + HOSTLIB_PATH + " " + fault;
}

}  // namespace host_table
