// SPDX-License-Identifier: MIT
// Stand-in for: the run time's console start-up (main). Converts argv and the environment from
// the host's UTF-8 to UTF-16 without loss (a stray byte becomes U+DC80..U+DCFF) and calls
// wmain.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

extern "C" int wmain(int argc, WCHAR** argv, WCHAR** envp);

extern char** environ;

int main(int argc, char** argv) {
  standin_stack_top = static_cast<const char*>(__builtin_frame_address(0));
  // A closed pipe on standard output or error must not end start (or keep its child from
  // running): the write fails instead, as on Windows. An inherited ignored SIGCHLD must not
  // take the child's exit code away.
  standin_settle_signals();
  size_t env_count = 0;
  while (environ && environ[env_count]) env_count++;
  WCHAR** wide_argv =
      standin_utf16_vector_from_utf8(argv, argc > 0 ? static_cast<size_t>(argc) : 0);
  WCHAR** wide_envp = standin_utf16_vector_from_utf8(environ, env_count);
  if (!wide_argv || !wide_envp) {
    fputs("start: not enough memory for the command line\n", stderr);
    return 1;
  }
  exit(wmain(argc, wide_argv, wide_envp));
}
