// Stand-in for: the run time's console start-up (main). Converts argv and the environment from
// the host's UTF-8 to UTF-16 without loss (a stray byte becomes U+DC80..U+DCFF) and calls
// wmain.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

extern "C" int wmain(int argc, WCHAR** argv, WCHAR** envp);

extern char** environ;

// A null-terminated vector of wide copies of `count` narrow strings, in one block: the
// pointers, then the strings (no byte yields more than one unit). A command line of megabytes
// of small arguments would otherwise cost an allocation and its overhead an argument. Null
// when memory ran out.
static WCHAR** wide_vector(char** strings, size_t count) {
  size_t units = 0;
  for (size_t i = 0; i < count; i++) units += strlen(strings[i]) + 1;
  auto vector = static_cast<WCHAR**>(malloc((count + 1) * sizeof(WCHAR*) + units * sizeof(WCHAR)));
  if (!vector) return nullptr;
  auto text = reinterpret_cast<WCHAR*>(vector + count + 1);
  for (size_t i = 0; i < count; i++) {
    vector[i] = text;
    text += standin_utf16_decode(strings[i], strlen(strings[i]), text);
    *text++ = 0;
  }
  vector[count] = nullptr;
  return vector;
}

int main(int argc, char** argv) {
  // A closed pipe on standard output or error must not end start (or keep its child from
  // running): the write fails instead, as on Windows.
  standin_ignore_broken_pipes();
  size_t env_count = 0;
  while (environ && environ[env_count]) env_count++;
  WCHAR** wide_argv = wide_vector(argv, argc > 0 ? static_cast<size_t>(argc) : 0);
  WCHAR** wide_envp = wide_vector(environ, env_count);
  if (!wide_argv || !wide_envp) {
    fputs("start: not enough memory for the command line\n", stderr);
    return 1;
  }
  exit(wmain(argc, wide_argv, wide_envp));
}
