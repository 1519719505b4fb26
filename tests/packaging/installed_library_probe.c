// SPDX-License-Identifier: MIT
// Loads an installed libarm64ecruk by path as the dispatcher loads it and asks its table for
// the process id through the records of the installed header, as a C caller would: exit 0
// when the answer is ours.
#include <dlfcn.h>
#include <stdio.h>
#include <tovo/host_calls.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: installed_library_probe LIBRARY\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  const RukHandler* calls = (const RukHandler*)dlsym(library, "__tovo_unix_call_funcs");
  if (!calls) {
    fprintf(stderr, "no __tovo_unix_call_funcs in %s\n", argv[1]);
    return 1;
  }
  RukGetPIDParams params = {-1};
  RukStatus status = calls[RUK_CALL_GET_PID](&params);
  if (status != RUK_STATUS_SUCCESS || params.PID != getpid()) {
    fprintf(stderr, "GetPID: status 0x%08x, pid %d, expected %d\n", (unsigned)status, params.PID,
            (int)getpid());
    return 1;
  }
  return 0;
}
