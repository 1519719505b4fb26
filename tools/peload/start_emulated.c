// SPDX-License-Identifier: MIT
/* start-emulated: runs start.exe under qemu-aarch64 through the test loader, with the given
 * arguments. LD_PRELOAD names aarch64 layers for the emulated process: it is handed to the
 * guest (-E) and taken out of qemu's own environment. Linked statically, so that no host
 * loader tries to preload those layers into this program either. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* fixed[] = {QEMU_AARCH64, "-L", AARCH64_LINUX_ROOT};
  size_t fixed_count = sizeof fixed / sizeof fixed[0];
  char** args = calloc(fixed_count + 4 + (size_t)argc, sizeof(char*));
  if (!args) return 126;
  size_t n = 0;
  for (size_t k = 0; k < fixed_count; k++) args[n++] = (char*)fixed[k];
  const char* preload = getenv("LD_PRELOAD");
  if (preload && *preload) {
    char* setting = malloc(strlen(preload) + sizeof "LD_PRELOAD=");
    if (!setting) return 126;
    strcpy(setting, "LD_PRELOAD=");
    strcat(setting, preload);
    args[n++] = "-E";
    args[n++] = setting;
  }
  unsetenv("LD_PRELOAD");
  args[n++] = PELOAD;
  args[n++] = START_EXE;
  for (int k = 1; k < argc; k++) args[n++] = argv[k];
  args[n] = NULL;
  execv(QEMU_AARCH64, args);
  perror("start-emulated: " QEMU_AARCH64);
  return 127;
}
