// SPDX-License-Identifier: MIT
// IsBadStringPtrW (platform/posix/memory_probe.cpp) over strings that run into unreadable
// memory. Built natively, where process_vm_readv reads them, and for aarch64 to run under
// qemu, which refuses that call: there every row goes through the pipe probe, as in the
// emulated start.exe.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "../../platform/win32/win32_api.h"

namespace {

const ULONG_PTR unbounded = ~(ULONG_PTR)0;

// Three pages: two readable ones, then one that is not. Offsets are taken from the start of
// the unreadable page.
struct guarded_pages {
  char* base = nullptr;
  size_t page = 0;
  guarded_pages() {
    page = (size_t)sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base = (char*)map;
    memset(base, 'a', 2 * page);  // "aaaa..." in UTF-16: units 0x6161, no terminator
    if (mprotect(base + 2 * page, page, PROT_NONE) != 0) base = nullptr;
  }
  ~guarded_pages() {
    if (base) munmap(base, 3 * page);
  }
  char* guard() { return base + 2 * page; }
};

TEST(BadStringPtr, StringsThatRunIntoUnreadableMemory) {
  guarded_pages pages;
  ASSERT_NE(pages.base, nullptr);
  const long page = (long)pages.page;
  struct {
    const char* what;
    long start;  // from the unreadable page
    long zero;   // where zero bytes are written (from the same place), if any
    int zero_bytes;
    ULONG_PTR max_chars;
    BOOL bad;
  } rows[] = {
      {"no terminator before the unreadable page", -8, 0, 0, unbounded, TRUE},
      {"the bound stops before it", -8, 0, 0, 3, FALSE},
      {"the bound's last unit is the last readable one", -8, 0, 0, 4, FALSE},
      {"the bound takes one unit past it", -8, 0, 0, 5, TRUE},
      {"terminated in the last readable unit", -8, -2, 2, unbounded, FALSE},
      {"a unit with one zero byte ends nothing", -8, -4, 1, unbounded, TRUE},
      {"a unit whose other byte is zero ends nothing", -8, -3, 1, unbounded, TRUE},
      {"the terminator straddles into the unreadable page", -7, -1, 1, unbounded, TRUE},
      {"odd start, the bound ends before the straddling unit", -7, 0, 0, 3, FALSE},
      {"odd start, terminator straddling two readable pages", -page - 7, -page - 1, 2, unbounded,
       FALSE},
      {"more than a page to read, no terminator", -2 * page, 0, 0, unbounded, TRUE},
      {"more than a page to read, terminated in the second", -2 * page, -100, 2, unbounded, FALSE},
      {"starting in the unreadable page", 0, 0, 0, unbounded, TRUE},
      {"starting in the unreadable page, bound 0", 0, 0, 0, 0, FALSE},
      {"starting in the unreadable page, bound 1", 0, 0, 0, 1, TRUE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    memset(pages.base, 'a', 2 * pages.page);
    memset(pages.guard() + row.zero, 0, (size_t)row.zero_bytes);
    const WCHAR* str = (const WCHAR*)(pages.guard() + row.start);
    EXPECT_EQ(IsBadStringPtrW(str, row.max_chars), row.bad);
  }
  EXPECT_EQ(IsBadStringPtrW(nullptr, unbounded), TRUE);
}

#ifdef EXPECT_PIPE_PROBE
// The rows above test the pipe probe only while process_vm_readv is missing here.
TEST(BadStringPtr, ProcessVmReadvIsMissingUnderTheEmulator) {
  char from[1] = {1}, to[1];
  struct iovec local = {to, 1}, remote = {from, 1};
  errno = 0;
  EXPECT_EQ(syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
}
#endif

}  // namespace
