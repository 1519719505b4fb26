// SPDX-License-Identifier: MIT
/* Runs its arguments' program once and prints the time from the spawn to the end of the wait,
   in seconds, and the program's peak resident memory in KiB (wait4's ru_maxrss, as
   /usr/bin/time reads it). Static and small, so that the peak of the child that it spawns,
   which starts as a copy of the spawner, is the child's own. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
  struct timespec begin, end;
  struct rusage usage;
  pid_t pid;
  int status;
  if (argc < 2) return 127;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  if (posix_spawnp(&pid, argv[1], 0, 0, argv + 1, environ) != 0) return 127;
  if (wait4(pid, &status, 0, &usage) < 0) return 127;
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("%.9f %ld\n", (end.tv_sec - begin.tv_sec) + (end.tv_nsec - begin.tv_nsec) / 1e9,
         usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
