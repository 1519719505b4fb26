// SPDX-License-Identifier: MIT
// The loader's host keeps macOS's virtual-memory rules: the 16 KiB page for every mapping and
// madvise as macOS answers it, seen through the libSystem shims with macOS's numbers.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "macho_loader.h"
#include "shim_calls.h"

namespace {

constexpr int prot_read = 0x1, prot_write = 0x2, map_shared = 0x1, map_private = 0x2,
              map_fixed = 0x10, map_anonymous = 0x1000;
constexpr int e_perm = 1, e_inval = 22, e_notsup = 45;
constexpr uint64_t macos_page = 16384;

void* mmap_macos(void* address, size_t length, int protection, int flags, int fd, int64_t offset) {
  return ((void* (*)(void*, size_t, int, int, int, int64_t))shim("_mmap"))(
      address, length, protection, flags, fd, offset);
}
int munmap_macos(void* address, size_t length) {
  return ((int (*)(void*, size_t))shim("_munmap"))(address, length);
}
int madvise_macos(void* address, size_t length, int advice) {
  return ((int (*)(void*, size_t, int))shim("_madvise"))(address, length, advice);
}
void* anonymous(size_t length, int protection = prot_read | prot_write) {
  return mmap_macos(nullptr, length, protection, map_private | map_anonymous, -1, 0);
}
// Whether [from, to) is mapped, as the process's maps show it.
bool mapped(uint64_t from, uint64_t to) {
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[512];
  uint64_t covered = from;
  while (covered < to && maps && fgets(line, sizeof line, maps)) {
    unsigned long long start, end;
    if (sscanf(line, "%llx-%llx", &start, &end) != 2 || end <= covered) continue;
    if (start > covered) break;
    covered = end;
  }
  if (maps) fclose(maps);
  return covered >= to;
}

// Every mapping starts on the page and covers whole pages; a fixed address or an offset off
// the page fails with EINVAL, and so does an unmapping from off the page.
TEST(MemoryModel, MappingsKeepThe16KiBPage) {
  for (int round = 0; round < 8; ++round) {
    char* base = (char*)anonymous(100 + round * 4096);
    ASSERT_NE(base, MAP_FAILED);
    EXPECT_EQ((uint64_t)(uintptr_t)base % macos_page, 0u);
    EXPECT_TRUE(mapped((uintptr_t)base, (uintptr_t)base + macos_page));
    base[macos_page - 1] = 1;  // the whole page is the mapping's
    EXPECT_EQ(munmap_macos(base, 100), 0);
    EXPECT_FALSE(mapped((uintptr_t)base, (uintptr_t)base + 1));
  }
  char* base = (char*)anonymous(2 * macos_page);
  ASSERT_NE(base, MAP_FAILED);
  EXPECT_EQ(
      mmap_macos(base + 4096, 4096, prot_read, map_private | map_anonymous | map_fixed, -1, 0),
      MAP_FAILED);
  EXPECT_EQ(errno_macos(), e_inval);
  EXPECT_EQ(mmap_macos(base + macos_page, 4096, prot_read, map_private | map_anonymous | map_fixed,
                       -1, 0),
            base + macos_page);
  EXPECT_EQ(munmap_macos(base + 4096, 4096), -1);
  EXPECT_EQ(errno_macos(), e_inval);
  EXPECT_TRUE(mapped((uintptr_t)base, (uintptr_t)base + 2 * macos_page));
  EXPECT_EQ(munmap_macos(base, 2 * macos_page), 0);

  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(ftruncate(fileno(file), 2 * macos_page), 0);
  EXPECT_EQ(mmap_macos(nullptr, 4096, prot_read, map_shared, fileno(file), 4096), MAP_FAILED);
  EXPECT_EQ(errno_macos(), e_inval);
  void* at_page = mmap_macos(nullptr, 4096, prot_read, map_shared, fileno(file), macos_page);
  EXPECT_NE(at_page, MAP_FAILED);
  if (at_page != MAP_FAILED) munmap_macos(at_page, 4096);
  fclose(file);
}

// madvise: the start is truncated to the page, a page not mapped is EINVAL, MADV_DONTNEED
// keeps the contents, MADV_ZERO zero-fills writable pages, MADV_PAGEOUT is ENOTSUP.
TEST(MemoryModel, AdviceAsMacOSAnswersIt) {
  char* pages = (char*)anonymous(3 * macos_page);
  ASSERT_NE(pages, MAP_FAILED);
  memset(pages, 'x', 3 * macos_page);
  EXPECT_EQ(madvise_macos(pages + 100, 10, 4), 0);
  EXPECT_EQ(madvise_macos(pages, 3 * macos_page, 4), 0);
  EXPECT_EQ(pages[0], 'x');
  EXPECT_EQ(pages[3 * macos_page - 1], 'x');
  // MADV_ZERO from a start inside the second page: the whole second page, nothing else.
  EXPECT_EQ(madvise_macos(pages + macos_page + 100, 1, 11), 0);
  EXPECT_EQ(pages[macos_page - 1], 'x');
  EXPECT_EQ(pages[macos_page], 0);
  EXPECT_EQ(pages[2 * macos_page - 1], 0);
  EXPECT_EQ(pages[2 * macos_page], 'x');
  EXPECT_EQ(madvise_macos(pages, macos_page, 10), -1);
  EXPECT_EQ(errno_macos(), e_notsup);
  EXPECT_EQ(madvise_macos(pages, 0, 9999), -1);
  EXPECT_EQ(errno_macos(), e_inval);
  EXPECT_EQ(madvise_macos(pages, 0, 4), 0);
  EXPECT_EQ(madvise_macos(pages + macos_page, (size_t)-macos_page, 0), -1);
  EXPECT_EQ(errno_macos(), e_inval);

  ASSERT_EQ(munmap_macos(pages + macos_page, macos_page), 0);
  for (int advice : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) {
    EXPECT_EQ(madvise_macos(pages, 3 * macos_page, advice), -1) << advice;
    EXPECT_EQ(errno_macos(), e_inval) << advice;
  }
  // The last byte of the first page reaches into the page not mapped only when rounded past it.
  EXPECT_EQ(madvise_macos(pages + macos_page - 1, 1, 0), 0);
  EXPECT_EQ(madvise_macos(pages + macos_page - 1, 2, 0), -1);
  EXPECT_EQ(errno_macos(), e_inval);
  munmap_macos(pages, macos_page);
  munmap_macos(pages + 2 * macos_page, macos_page);

  char* read_only = (char*)anonymous(macos_page, prot_read);
  ASSERT_NE(read_only, MAP_FAILED);
  EXPECT_EQ(madvise_macos(read_only, macos_page, 11), -1);
  EXPECT_EQ(errno_macos(), e_perm);
  EXPECT_EQ(madvise_macos(read_only, macos_page, 4), 0);
  munmap_macos(read_only, macos_page);
}

}  // namespace
