// SPDX-License-Identifier: MIT
// The loader's translations of macOS values: each known value maps to Linux's, and every value
// outside what is known, including macOS's own that Linux lacks, is refused.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <set>

#include "macos_values.h"

using namespace macos;

// Each row pairs a macOS flag word with its verdict. Exactly one of shared (0x1) and private (0x2)
// must be set, and one unknown bit refuses the whole word. For example, 0x1042 is 0x1000 | 0x40 |
// 0x2: anonymous, no-reserve and private.
TEST(MacOSValues, MappingFlagsAndProtections) {
  const struct {
    int macos;
    bool known;
    int linux_flags;
  } flags[] = {
      {0x0001, true, MAP_SHARED},
      {0x0002, true, MAP_PRIVATE},
      {0x0011, true, MAP_SHARED | MAP_FIXED},
      {0x0041, true, MAP_SHARED | MAP_NORESERVE},
      {0x1042, true, MAP_PRIVATE | MAP_NORESERVE | MAP_ANONYMOUS},
      {0x0000, false, 0},        // neither shared nor private
      {0x0003, false, 0},        // both
      {0x0022, false, 0},        // MAP_RENAME
      {0x0802, false, 0},        // MAP_JIT
      {0x0202, false, 0},        // MAP_HASSEMAPHORE
      {0x0402, false, 0},        // MAP_NOCACHE
      {0x0020 | 0x2, false, 0},  // Linux's MAP_ANONYMOUS is not macOS's
      {0x4002, false, 0},        // nor its MAP_NORESERVE
  };
  for (const auto& c : flags) {
    SCOPED_TRACE(c.macos);
    // Starting at -1 makes a translation that reports success without writing its result fail the
    // comparison. On refusal the value is left unchecked.
    int out = -1;
    EXPECT_EQ(map_flags_to_linux(c.macos, &out), c.known);
    if (c.known) EXPECT_EQ(out, c.linux_flags);
  }
  int out = -1;
  // 0x7 is read, write and execute together; 0x8 is the first bit above them and must be refused,
  // not masked off.
  EXPECT_TRUE(protection_to_linux(0x7, &out));
  EXPECT_EQ(out, PROT_READ | PROT_WRITE | PROT_EXEC);
  EXPECT_TRUE(protection_to_linux(0, &out));
  EXPECT_EQ(out, PROT_NONE);
  EXPECT_FALSE(protection_to_linux(0x8, &out));
}

// The same bit means different things on the two systems, so the word is rebuilt flag by flag.
// 0x0602 is truncate 0x0400, create 0x0200 and read-write 0x0002.
TEST(MacOSValues, SharedMemoryOpenFlags) {
  const struct {
    int macos;
    bool known;
    int linux_flags;
  } cases[] = {
      {0x0000, true, O_RDONLY},
      {0x0002, true, O_RDWR},
      {0x0602, true, O_RDWR | O_CREAT | O_TRUNC},
      {0x0A02, true, O_RDWR | O_CREAT | O_EXCL},
      {0x0001, false, 0},      // O_WRONLY: not for shared memory
      {0x0003, false, 0},      // no such access mode
      {0x0102, false, 0},      // O_NOFOLLOW
      {0x01000002, false, 0},  // O_CLOEXEC
      {0x0042, false, 0},      // Linux's O_CREAT
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.macos);
    int out = -1;
    EXPECT_EQ(shm_open_flags_to_linux(c.macos, &out), c.known);
    if (c.known) EXPECT_EQ(out, c.linux_flags);
  }
}

// EAGAIN and EDEADLK show why numbers can't pass through unchanged: Linux has 11 and 35, macOS 35
// and 11, so each would be read as the other.
TEST(MacOSValues, ErrnoNumbering) {
  const struct {
    int linux_errno, macos;
  } cases[] = {{ENOENT, 2},     {EBADF, 9},         {EAGAIN, 35}, {EDEADLK, 11},
               {EINVAL, 22},    {ENAMETOOLONG, 63}, {ENOSYS, 78}, {ELOOP, 62},
               {EOVERFLOW, 84}, {ENOTSUP, 45},      {EDQUOT, 69}, {EFBIG, 27}};
  for (const auto& c : cases) {
    int out = -1;
    EXPECT_TRUE(errno_from_linux(c.linux_errno, &out)) << c.linux_errno;
    EXPECT_EQ(out, c.macos) << c.linux_errno;
  }
  // Distinct Linux numbers never meet in one macOS number.
  std::set<int> seen;
  int known = 0;
  for (int e = 1; e < 200; ++e) {
    int out;
    // A refused number is skipped before `out` is read, since nothing has set it.
    if (!errno_from_linux(e, &out)) continue;
    ++known;
    EXPECT_TRUE(seen.insert(out).second) << e << " -> " << out;
  }
  EXPECT_EQ((size_t)known, seen.size());
  int out;
  EXPECT_FALSE(errno_from_linux(EHWPOISON, &out));  // no macOS counterpart
}

// The fields hold distinctive values and are read back by byte offset, so the test pins the layout
// the image sees, whatever the record's members are called.
TEST(MacOSValues, StatLayoutAndLimits) {
  struct stat in = {};
  in.st_dev = makedev(8, 3);
  in.st_rdev = makedev(0, 0);
  in.st_ino = 0x123456789;
  in.st_mode = S_IFREG | 0600;
  in.st_nlink = 1;
  in.st_uid = 1000;
  in.st_gid = 100;
  in.st_size = 4096;
  in.st_blocks = 8;
  in.st_blksize = 4096;
  in.st_mtim = {1700000000, 5};
  stat_record out;
  ASSERT_TRUE(stat_from_linux(in, &out));
  const uint8_t* bytes = (const uint8_t*)&out;
  // Copies the field into the low bytes of a zeroed 64-bit value, which gives the right number for
  // short fields only on a little-endian host.
  auto at = [&](size_t offset, size_t size) {
    uint64_t value = 0;
    memcpy(&value, bytes + offset, size);
    return value;
  };
  EXPECT_EQ(at(0, 4), (8u << 24) | 3u);  // st_dev: major over a 24-bit minor
  EXPECT_EQ(at(4, 2), (uint64_t)(S_IFREG | 0600));
  EXPECT_EQ(at(6, 2), 1u);
  EXPECT_EQ(at(8, 8), 0x123456789u);
  EXPECT_EQ(at(16, 4), 1000u);
  EXPECT_EQ(at(20, 4), 100u);
  EXPECT_EQ(at(48, 8), 1700000000u);  // st_mtimespec
  EXPECT_EQ(at(56, 8), 5u);
  EXPECT_EQ(at(96, 8), 4096u);  // st_size
  EXPECT_EQ(at(104, 8), 8u);
  EXPECT_EQ(at(112, 4), 4096u);

  struct stat too_many_links = in;
  // The link count has two bytes, at offset 6, so 65535 is its limit. Cut to fit, 70000 would read
  // as 4464.
  too_many_links.st_nlink = 70000;
  EXPECT_FALSE(stat_from_linux(too_many_links, &out));
  struct stat wide_device = in;
  // Eight bits remain above the 24-bit minor, so a major of 300 can't fit; cut down it would
  // become 44.
  wide_device.st_dev = makedev(300, 1);
  EXPECT_FALSE(stat_from_linux(wide_device, &out));
}
