// SPDX-License-Identifier: MIT
// The table and the handlers that wrap one host call or answer at once, through the built
// library's table.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "host_table.h"

using namespace host_table;

// The host's page: macOS's 16 KiB under emulation, where the image maps whole pages of it.
static const size_t page = host_page_size();

TEST(HostTable, ElevenDistinctEntries) {
  ASSERT_NE(table(), nullptr);
  std::set<handler> seen;
  // Indices 0 to 10 match the index enum in host_table.h. The set drops duplicates, so a size of
  // 11 proves that no two entries share a handler.
  for (int i = 0; i < 11; ++i) {
    ASSERT_NE(table()[i], nullptr) << i;
    seen.insert(table()[i]);
  }
  EXPECT_EQ(seen.size(), 11u);
}

TEST(HostTable, OnlyTheTableIsExported) {
  ASSERT_NE(table(), nullptr);
  EXPECT_TRUE(exported("__tovo_unix_call_funcs"));
  // The pid handler is looked up both by its plain name and by the mangled form of a file-local
  // function, so neither spelling may be visible.
  for (const char* name : {"RUKUnixLib_GetPIDHandler", "_ZL24RUKUnixLib_GetPIDHandlerPv",
                           "pthread_jit_write_protect_np", "probe_hardware_tso"})
    EXPECT_FALSE(exported(name)) << name;
}

// Requests the host cannot serve: errno becomes ENOSYS and the status is immediate.
struct unsupported_case {
  int index;
  int enable;  // -1: the handler reads no record and gets a null pointer
  uint32_t status;
};

TEST(UnsupportedRequests, SetErrnoAndAnswerAtOnce) {
  // Only enable 0 succeeds for the TSO request, yet it sets ENOSYS like the rest. The values 2,
  // 0x80 and 0xFF show that every nonzero byte tried is answered like 1.
  const unsupported_case cases[] = {
      {set_hardware_tso_control, 0, success},
      {set_hardware_tso_control, 1, not_supported},
      {set_hardware_tso_control, 2, not_supported},
      {set_hardware_tso_control, 0x80, not_supported},
      {set_hardware_tso_control, 0xFF, not_supported},
      {set_kernel_unaligned_atomic_control, -1, not_supported},
      {set_vma_name, -1, internal_error},
  };
  for (const unsupported_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " enable " << c.enable);
    record r(1);
    if (c.enable >= 0) r.put<uint8_t>(0, (uint8_t)c.enable);
    set_host_errno(0);
    EXPECT_EQ(call(c.index, c.enable >= 0 ? r.data() : nullptr), c.status);
    EXPECT_EQ(host_errno(), host_enosys);
    EXPECT_TRUE(r.guards_intact());
    // The enable byte is input only and must survive the call.
    if (c.enable >= 0) EXPECT_EQ(r.get<uint8_t>(0), (uint8_t)c.enable);
  }
}

// Lays out the 24-byte request: address at 0, length at 8, advice at 16.
static record madvise_record(void* address, uint64_t length, int32_t advice) {
  record r(24);
  r.put<uint64_t>(0, (uint64_t)(uintptr_t)address);
  r.put<uint64_t>(8, length);
  r.put<int32_t>(16, advice);
  return r;  // bytes 20-23 keep the guard pattern: the filler is not read
}

// Advice that zero-fills private anonymous pages (Linux's MADV_DONTNEED, macOS's MADV_ZERO):
// exactly the advised range reads zero afterwards, so address, length and advice arrived.
TEST(Madvise, PassesAddressLengthAndAdviceUnchanged) {
  char* pages = map_host_pages(3);
  ASSERT_NE(pages, nullptr);
  memset(pages, 'x', 3 * page);
  record r = madvise_record(pages + page, page, host_advice_zeroing);
  set_host_errno(4711);
  EXPECT_EQ(call(host_table::madvise, r.data()), success);
  EXPECT_EQ(host_errno(), 4711);
  EXPECT_EQ(pages[page - 1], 'x');
  EXPECT_EQ(pages[page], 0);
  EXPECT_EQ(pages[2 * page - 1], 0);
  EXPECT_EQ(pages[2 * page], 'x');
  EXPECT_TRUE(r.guards_intact());
  munmap(pages, 3 * page);
}

// MADV_DONTNEED: Linux drops private anonymous pages to zero; macOS only deactivates them, and
// they keep their contents.
TEST(Madvise, DontneedAsTheHostAdvises) {
  char* pages = map_host_pages(2);
  ASSERT_NE(pages, nullptr);
  memset(pages, 'x', 2 * page);
  record r = madvise_record(pages, page, host_advice_dontneed);
  EXPECT_EQ(call(host_table::madvise, r.data()), success);
  EXPECT_EQ(pages[0], host_dontneed_keeps_contents ? 'x' : 0);
  EXPECT_EQ(pages[page - 1], host_dontneed_keeps_contents ? 'x' : 0);
  EXPECT_EQ(pages[page], 'x');
  munmap(pages, 2 * page);
}

// Every advice the host acts on is taken over mapped pages, with the host's own answer.
TEST(Madvise, AdviceTheHostActsOn) {
  char* pages = map_host_pages(2);
  ASSERT_NE(pages, nullptr);
  for (const host_advice_case& c : host_advice_cases) {
    SCOPED_TRACE(c.advice);
    record r = madvise_record(pages, 2 * page, c.advice);
    set_host_errno(4711);
    EXPECT_EQ(call(host_table::madvise, r.data()), c.error == 0 ? success : internal_error);
    EXPECT_EQ(host_errno(), c.error == 0 ? 4711 : c.error);
  }
  munmap(pages, 2 * page);
}

TEST(Madvise, HostRejectionBecomesInternalErrorWithHostErrno) {
  // Three pages with the middle one unmapped.
  char* p = map_host_pages(3);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(munmap(p + page, page), 0);
  const struct {
    const char* what;
    char* address;
    uint64_t length;
    int32_t advice;
    int error;  // 0: the host takes it
  } cases[] = {
      {"unknown advice", p, page, 9999, host_einval},
      {"negative advice", p, page, -1, host_einval},
      // macOS truncates the start to its page; Linux refuses it.
      {"start off the page", p + 1, page - 1, host_advice_normal,
       host_madvise_truncates_start ? 0 : host_einval},
      {"a page not mapped", p, 3 * page, host_advice_normal, host_madvise_hole_errno},
      {"only the page not mapped", p + page, page, host_advice_dontneed, host_madvise_hole_errno},
      {"a page not mapped, from a start off the page", p + 1, 2 * page, host_advice_willneed,
       host_madvise_truncates_start ? host_madvise_hole_errno : host_einval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    record r = madvise_record(c.address, c.length, c.advice);
    set_host_errno(4711);
    EXPECT_EQ(call(host_table::madvise, r.data()), c.error == 0 ? success : internal_error);
    EXPECT_EQ(host_errno(), c.error == 0 ? 4711 : c.error);
  }
  munmap(p, page);
  munmap(p + 2 * page, page);
}

// A file of 100 known bytes; the mapping tests look for it in /proc/self/maps by path.
class MapFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(table(), nullptr);  // loaded before any test looks at the address space
    // mkdtemp rewrites the template in place, so it must be a writable array. The fresh directory
    // makes the path unique, so mappings_of(path) finds only this test's mappings.
    char dir_template[] = "/tmp/hostlib-mapfile-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    path = dir + "/data";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The letters repeat every 26 bytes: byte 26 is 'a' again and the last, byte 99, is 'v'.
    for (int i = 0; i < 100; ++i) contents.push_back((char)('a' + i % 26));
    ASSERT_EQ(write(fd, contents.data(), contents.size()), 100);
    close(fd);
  }
  void TearDown() override {
    // The file goes first, because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  // The handler closes the descriptor it is given, so each call needs a new one from here.
  int open_file(int flags = O_RDONLY) { return open(path.c_str(), flags); }
  // Fields: descriptor at 0, length at 8, hint at 16, and the resulting base at 24. Bytes 4-7 and
  // the result keep the guard pattern until something writes them.
  static record map_record(int fd, uint64_t length, uint64_t hint) {
    record r(32);
    r.put<int32_t>(0, fd);
    r.put<uint64_t>(8, length);
    r.put<uint64_t>(16, hint);
    return r;
  }
  std::string dir, path, contents;
};

TEST_F(MapFile, MapsReadOnlySharedFromOffsetZeroAndClosesDescriptor) {
  int fd = open_file();
  ASSERT_GE(fd, 0);
  // Three pages for a 100-byte file: the length goes to mmap as it is.
  record r = map_record(fd, 3 * page, 0);
  ASSERT_EQ(call(map_file, r.data()), success);
  EXPECT_FALSE(fd_is_open(fd));
  uint64_t base = r.get<uint64_t>(24);
  ASSERT_NE(base, 0u);
  // Only the file's 100 bytes are read: touching a page wholly past the end of the file would
  // raise SIGBUS.
  EXPECT_EQ(std::string((const char*)(uintptr_t)base, 100), contents);
  std::vector<mapping> maps = mappings_of(path);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].start, base);
  EXPECT_EQ(maps[0].end - maps[0].start, 3 * page);
  EXPECT_EQ(maps[0].perms, "r--s");
  EXPECT_EQ(maps[0].offset, 0u);
  EXPECT_EQ(r.get<int32_t>(0), fd);
  EXPECT_EQ(r.get<uint64_t>(8), 3 * page);
  EXPECT_EQ(r.get<uint64_t>(16), 0u);
  // The gap between the 4-byte descriptor and the 8-aligned length.
  EXPECT_TRUE(r.untouched(4, 4));
  EXPECT_TRUE(r.guards_intact());
  munmap((void*)(uintptr_t)base, 3 * page);
}

// MAP_NORESERVE: a large file mapping must not count against the commit limit.
TEST_F(MapFile, MappingIsNoReserve) {
  if (!kernel_honours_noreserve()) GTEST_SKIP() << "vm.overcommit_memory is 2: no-reserve ignored";
  int fd = open_file();
  record r = map_record(fd, 2 * page, 0);
  ASSERT_EQ(call(map_file, r.data()), success);
  uint64_t base = r.get<uint64_t>(24);
  std::vector<std::string> flags = vm_flags_at(base);
  EXPECT_TRUE(has_flag(flags, "ms"));  // may share: a shared mapping of a read-only descriptor
  EXPECT_TRUE(has_flag(flags, "nr")) << "VmFlags of the file mapping lack nr";
  munmap((void*)(uintptr_t)base, 2 * page);
}

TEST_F(MapFile, BaseAtOrAboveHintIsAccepted) {
  // A free range as the hint: the kernel places the mapping exactly there.
  void* probe = free_host_range(1);
  ASSERT_NE(probe, nullptr);
  int fd = open_file();
  record at = map_record(fd, page, (uint64_t)(uintptr_t)probe);
  ASSERT_EQ(call(map_file, at.data()), success);
  EXPECT_EQ(at.get<uint64_t>(24), (uint64_t)(uintptr_t)probe);
  munmap(probe, page);

  // An occupied low hint: the kernel places the mapping higher up, which is acceptable.
  void* low = mmap((void*)0x10000, page, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (low != (void*)0x10000) GTEST_SKIP() << "address 0x10000 not available";
  fd = open_file();
  record above = map_record(fd, page, 0x10000);
  ASSERT_EQ(call(map_file, above.data()), success);
  EXPECT_GT(above.get<uint64_t>(24), 0x10000u);
  EXPECT_FALSE(fd_is_open(fd));
  munmap((void*)(uintptr_t)above.get<uint64_t>(24), page);
  munmap(low, page);
}

TEST_F(MapFile, BaseBelowHintIsUnmappedAgain) {
  int fd = open_file();
  record r = map_record(fd, page, occupied_high_address());
  // A nonzero value in the result field, so that the zero checked below must have been written by
  // the handler.
  r.put<uint64_t>(24, 0x1234);
  EXPECT_EQ(call(map_file, r.data()), internal_error);
  EXPECT_EQ(r.get<uint64_t>(24), 0u);
  EXPECT_FALSE(fd_is_open(fd));
  EXPECT_TRUE(mappings_of(path).empty());
  EXPECT_TRUE(r.guards_intact());
}

TEST_F(MapFile, FailedMappingStillClosesDescriptor) {
  // A shared read mapping needs a readable descriptor, hence the access error for the write-only
  // one.
  const struct {
    const char* what;
    int flags;
    uint64_t length;
    int error;
  } cases[] = {
      {"zero length", O_RDONLY, 0, host_einval},
      {"write-only descriptor", O_WRONLY, page, host_eacces},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = open_file(c.flags);
    ASSERT_GE(fd, 0);
    record r = map_record(fd, c.length, 0);
    r.put<uint64_t>(24, 0x1234);
    set_host_errno(0);
    EXPECT_EQ(call(map_file, r.data()), internal_error);
    EXPECT_EQ(host_errno(), c.error);
    EXPECT_EQ(r.get<uint64_t>(24), 0u);
    EXPECT_FALSE(fd_is_open(fd));
    EXPECT_TRUE(mappings_of(path).empty());
  }
}

TEST_F(MapFile, InvalidDescriptor) {
  int closed_fd = open_file();
  // Nothing opens a file between this close and the calls, so the number stays invalid.
  close(closed_fd);
  for (int fd : {-1, closed_fd}) {
    record r = map_record(fd, page, 0);
    r.put<uint64_t>(24, 0x1234);
    set_host_errno(0);
    EXPECT_EQ(call(map_file, r.data()), internal_error) << fd;
    EXPECT_EQ(r.get<uint64_t>(24), 0u);
    EXPECT_EQ(host_errno(), host_ebadf);
  }
}

TEST(GetPID, WritesExactlyFourBytes) {
  // With a 4-byte record the trailing guard starts at byte 4, so an 8-byte pid write would break
  // it.
  record r(4);
  set_host_errno(4711);
  EXPECT_EQ(call(get_pid, r.data()), success);
  EXPECT_EQ(r.get<int32_t>(0), (int32_t)getpid());
  EXPECT_EQ(host_errno(), 4711);
  EXPECT_TRUE(r.guards_intact());
}

// Linux has no per-thread JIT write protection, and the native library's stand-in says so;
// Apple silicon has it. Either way the switch takes the record's value and reads nothing else.
TEST(JITWriteProtect, SupportedAsOnTheHostAndRecordOnlyRead) {
  set_host_errno(4711);
  EXPECT_EQ(call(jit_write_protect_supported, nullptr),
            host_has_jit_write_protection ? success : not_supported);
  for (uint8_t enable : {0, 1, 2, 0x80}) {
    record r(1);
    r.put<uint8_t>(0, enable);
    EXPECT_EQ(call(jit_write_protect, r.data()), success);
    EXPECT_EQ(r.get<uint8_t>(0), enable);
    EXPECT_TRUE(r.guards_intact());
  }
  EXPECT_EQ(host_errno(), 4711);
}
