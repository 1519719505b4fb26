// SPDX-License-Identifier: MIT
/* Times two commands against each other, run in turn so that a change of the machine's load
   falls on both alike: after a warm-up of each, ROUNDS rounds of PAIRS pairs, the pairs in
   the order A B, B A, A B, ... (ABBA). Each run is timed from its spawn to the end of its
   wait; its peak RSS is wait4's. Static and small, so that what a spawn of it copies is
   little and the same for both commands.

   usage: paired ROUNDS PAIRS WARMUP COUNT_A A... COUNT_B B...
   Prints one line a timed run: "round command seconds max_rss_kib", command being A or B.
   Every run must exit with 0, or the timing means nothing: paired then stops with 1. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

struct command {
  char** argv;
};

static int run(struct command* c, double* seconds, long* max_rss) {
  struct timespec begin, end;
  struct rusage usage;
  pid_t pid;
  int status;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  if (posix_spawn(&pid, c->argv[0], 0, 0, c->argv, environ) != 0) return -1;
  if (wait4(pid, &status, 0, &usage) < 0) return -1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  *seconds = (double)(end.tv_sec - begin.tv_sec) + (double)(end.tv_nsec - begin.tv_nsec) / 1e9;
  *max_rss = usage.ru_maxrss;
  return status;
}

static int succeeded(struct command* c, double* seconds, long* max_rss) {
  int status = run(c, seconds, max_rss);
  if (status == 0) return 1;
  fprintf(stderr, "paired: %s %s (status %d)\n", c->argv[0],
          status == -1 ? "could not be run" : "did not exit with 0", status);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fputs("usage: paired ROUNDS PAIRS WARMUP COUNT_A A... COUNT_B B...\n", stderr);
    return 2;
  }
  int rounds = atoi(argv[1]), pairs = atoi(argv[2]), warmup = atoi(argv[3]);
  int count_a = atoi(argv[4]);
  if (count_a < 1 || 5 + count_a >= argc) return 2;
  int count_b = atoi(argv[5 + count_a]);
  if (count_b < 1 || 6 + count_a + count_b != argc) return 2;
  struct command commands[2];
  commands[0].argv = argv + 5;
  commands[1].argv = argv + 6 + count_a;
  argv[5 + count_a] = NULL; /* ends A's vector; B's ends with argv's own null */
  double seconds;
  long rss;
  for (int i = 0; i < warmup; i++)
    for (int k = 0; k < 2; k++)
      if (!succeeded(&commands[k], &seconds, &rss)) return 1;
  for (int round = 1; round <= rounds; round++) {
    for (int pair = 0; pair < pairs; pair++) {
      for (int j = 0; j < 2; j++) {
        int k = (pair & 1) ? 1 - j : j;
        if (!succeeded(&commands[k], &seconds, &rss)) return 1;
        printf("%d %c %.9f %ld\n", round, "AB"[k], seconds, rss);
      }
    }
  }
  return 0;
}
