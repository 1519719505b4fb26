// SPDX-License-Identifier: MIT
/* The floor of a lookup along PATH: a static program that reads the current directory and
   then each PATH directory once, a whole listing at a time (getdents64 into one buffer), up to
   the first that holds the name it is given; then spawns that file with the rest of its
   arguments, waits for it and exits with its code. This is the work a launcher that answers
   every probe of a directory from one reading of it cannot do without.

   usage: lookup_floor NAME [ARGUMENT...] */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

struct linux_dirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

static char listing[1 << 16];

/* True when the directory `length` bytes at `dir` name holds `name`. */
static int holds(const char* dir, size_t length, const char* name) {
  char path[4096];
  if (length == 0 || length >= sizeof path) return 0;
  memcpy(path, dir, length);
  path[length] = 0;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int found = 0;
  for (;;) {
    long got = syscall(SYS_getdents64, fd, listing, sizeof listing);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct linux_dirent64* entry = (struct linux_dirent64*)(listing + at);
      if (strcmp(entry->d_name, name) == 0) found = 1;
      at += entry->d_reclen;
    }
    if (found) break;
  }
  close(fd);
  return found;
}

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  const char* name = argv[1];
  const char* path = getenv("PATH");
  char file[8192];
  int found = 0;
  if (holds(".", 1, name)) {
    snprintf(file, sizeof file, "./%s", name);
    found = 1;
  }
  for (const char* p = path; !found && p && *p;) {
    const char* end = strchr(p, ':');
    size_t length = end ? (size_t)(end - p) : strlen(p);
    if (holds(p, length, name) && length + strlen(name) + 2 <= sizeof file) {
      memcpy(file, p, length);
      file[length] = '/';
      strcpy(file + length + 1, name);
      found = 1;
    }
    p = end ? end + 1 : p + length;
  }
  if (!found) return 127;
  argv[1] = file;
  pid_t pid;
  int status;
  if (posix_spawn(&pid, file, 0, 0, argv + 1, environ) != 0) return 127;
  if (waitpid(pid, &status, 0) < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
