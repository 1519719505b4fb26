// SPDX-License-Identifier: MIT
// The debug tests' wrapped calls, scenario harness and main.
#include "harness.h"

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

// --- wrapped calls ------------------------------------------------------------------------
// free and realloc go on to the real ones, so a test can watch a free or refuse a
// reallocation; this works under the sanitizers too. GetProcAddress is counted so that a test
// can see each service looked up once; GetTickCount can be fixed for the time stamp.

extern "C" void __real_free(void*);
extern "C" void* __real_realloc(void*, size_t);
extern "C" FARPROC WINAPI __real_GetProcAddress(HMODULE module, LPCSTR name);
extern "C" DWORD WINAPI __real_GetTickCount(void);

void* watched_pointer;
bool watched_freed;
bool refuse_realloc;
int get_proc_address_calls;
bool ticks_fixed;
DWORD fixed_ticks;

extern "C" void __wrap_free(void* memory) {
  if (memory && memory == watched_pointer) watched_freed = true;
  __real_free(memory);
}

extern "C" void* __wrap_realloc(void* memory, size_t bytes) {
  if (refuse_realloc) return nullptr;
  return __real_realloc(memory, bytes);
}

extern "C" FARPROC WINAPI __wrap_GetProcAddress(HMODULE module, LPCSTR name) {
  get_proc_address_calls++;
  return __real_GetProcAddress(module, name);
}

extern "C" DWORD WINAPI __wrap_GetTickCount(void) {
  return ticks_fixed ? fixed_ticks : __real_GetTickCount();
}

// --- scenarios ----------------------------------------------------------------------------

static int captured_stderr = -1;

std::string stderr_text() {
  std::string text;
  char chunk[4096];
  off_t at = 0;
  ssize_t got;
  while ((got = pread(captured_stderr, chunk, sizeof(chunk), at)) > 0) {
    text.append(chunk, (size_t)got);
    at += got;
  }
  return text;
}

void clear_stderr() {
  (void)!ftruncate(captured_stderr, 0);
  lseek(captured_stderr, 0, SEEK_SET);  // fd 2 shares this offset
}

void run_scenario(const char* tovodebug, const std::function<void(failures&)>& work) {
  if (tovodebug)
    setenv("TOVODEBUG", tovodebug, 1);
  else
    unsetenv("TOVODEBUG");
  int real_stderr = dup(2);
  captured_stderr = memfd_create("stderr", 0);
  dup2(captured_stderr, 2);
  failures f;
  work(f);
  std::string report = f.text.str();
  if (!report.empty()) (void)!write(real_stderr, report.data(), report.size());
  _exit(report.empty() ? 0 : 1);
}

std::string hex4(unsigned value) {
  char text[16];
  snprintf(text, sizeof(text), "%04x:", value);
  return text;
}

std::string tid_piece() {
  return hex4((unsigned)gettid());
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
