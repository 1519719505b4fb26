// SPDX-License-Identifier: MIT
/* start-emulated: runs start.exe under qemu-aarch64 through the test loader, with the given
 * arguments. qemu runs the cross C library's dynamic loader, which runs the test loader: qemu
 * needs no sysroot, so the image sees this machine's file system unremapped. LD_PRELOAD names
 * aarch64 layers for the emulated process: it is handed to the guest (-E) and taken out of
 * qemu's own environment. Linked statically, so that no host loader tries to preload those
 * layers into this program either. START_EMULATED_IMAGE, when set, names another copy of the
 * image to run (the mutation audit runs its mutants so). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* image = getenv("START_EMULATED_IMAGE");
  if (!image || !*image) image = START_EXE;
  const char* loader[] = {AARCH64_LINUX_LOADER,
                          "--inhibit-cache",
                          "--library-path",
                          AARCH64_LINUX_LIBRARIES,
                          PELOAD,
                          image};
  size_t loader_count = sizeof loader / sizeof loader[0];
  char** args = calloc(loader_count + 4 + (size_t)argc, sizeof(char*));
  if (!args) return 126;
  size_t n = 0;
  args[n++] = QEMU_AARCH64;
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
  for (size_t k = 0; k < loader_count; k++) args[n++] = (char*)loader[k];
  for (int k = 1; k < argc; k++) args[n++] = argv[k];
  args[n] = NULL;
  execv(QEMU_AARCH64, args);
  perror("start-emulated: " QEMU_AARCH64);
  return 127;
}
