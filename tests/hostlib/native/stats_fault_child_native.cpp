// SPDX-License-Identifier: MIT
// The native child's seam: this executable's own fstat and getrlimit stand in for the C
// library's (the library resolves them through the global scope).
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "stats_fault_child.h"

const char* const fault_child_object_directory = "/dev/shm";
const size_t fault_child_host_page = (size_t)sysconf(_SC_PAGESIZE);
bool foreign_owner = false;
bool fstat_fails = false;
bool getrlimit_fails = false;

extern "C" int getrlimit(int resource, struct rlimit* limit) {
  if (getrlimit_fails) {
    errno = EINVAL;
    return -1;
  }
  return (int)syscall(SYS_getrlimit, resource, limit);
}

extern "C" int fstat(int fd, struct stat* status) {
  if (fstat_fails) {
    errno = EIO;
    return -1;
  }
  int result = (int)syscall(SYS_fstat, fd, status);
  if (result == 0 && foreign_owner) status->st_uid += 0x10000;
  return result;
}

fault_child_table_type fault_child_table(const char* library) {
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  return (fault_child_table_type)dlsym(lib, "__tovo_unix_call_funcs");
}
