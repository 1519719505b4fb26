// SPDX-License-Identifier: MIT
// ExitProcess: the process ends at once with the code given, and what stdio still holds for
// its streams is written first, as the run time's exit writes it on Windows.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../../platform/win32/win32_api.h"

namespace {

TEST(ExitProcess, EndsWithTheCodeAfterWritingWhatStdioHolds) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    // Fully buffered and not ended by a line feed: nothing is written before the flush.
    static char buffer[BUFSIZ];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    fputs("held by stdio", stdout);
    FILE* other = fdopen(dup(out[1]), "w");
    if (other) fputs(", and by another stream", other);
    ExitProcess(7);
    _exit(100);  // never reached
  }
  close(out[1]);
  std::string written;
  char chunk[256];
  ssize_t got;
  while ((got = read(out[0], chunk, sizeof chunk)) > 0) written.append(chunk, got);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_NE(written.find("held by stdio"), std::string::npos) << written;
  EXPECT_NE(written.find(", and by another stream"), std::string::npos) << written;
}

}  // namespace
