// SPDX-License-Identifier: MIT
// The loader's host keeps macOS's rules for POSIX shared memory: each rule seen through the
// libSystem shims as the image calls them, with macOS's flags and error numbers, and beside it
// the same call on an ordinary file, which keeps Linux's answer.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "macho_loader.h"
#include "macos_values.h"
#include "shared_memory_model.h"
#include "shim_calls.h"

namespace {

// macOS's numbers.
constexpr int o_rdonly = 0x0000, o_wronly = 0x0001, o_rdwr = 0x0002, o_nonblock = 0x0004,
              o_append = 0x0008, o_nofollow = 0x0100, o_creat = 0x0200, o_trunc = 0x0400,
              o_excl = 0x0800, o_cloexec = 0x01000000;
constexpr int map_shared = 0x1, map_private = 0x2, prot_read = 0x1, prot_write = 0x2;
constexpr int e_perm = 1, e_nxio = 6, e_exist = 17, e_inval = 22, e_fbig = 27, e_spipe = 29,
              e_nametoolong = 63;
constexpr int64_t macos_page = 16384;

// shm_open is variadic on macOS: its mode is the first stack slot, the ninth parameter here.
int shm_open_macos(const char* name, int flags, uint32_t mode = 0) {
  auto f = (int (*)(const char*, int, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                    uint64_t))shim("_shm_open");
  return f(name, flags, 0, 0, 0, 0, 0, 0, mode);
}
int shm_unlink_macos(const char* name) {
  return ((int (*)(const char*))shim("_shm_unlink"))(name);
}
int ftruncate_macos(int fd, int64_t length) {
  return ((int (*)(int, int64_t))shim("_ftruncate"))(fd, length);
}
int fstat_macos(int fd, macos::stat_record* status) {
  return ((int (*)(int, macos::stat_record*))shim("_fstat"))(fd, status);
}
int close_macos(int fd) {
  return ((int (*)(int))shim("_close"))(fd);
}
void* mmap_macos(size_t length, int protection, int flags, int fd, int64_t offset) {
  return ((void* (*)(void*, size_t, int, int, int, int64_t))shim("_mmap"))(
      nullptr, length, protection, flags, fd, offset);
}
// The file that holds the object `name`.
std::string file_of(const std::string& name) {
  char path[macos_shm::path_size];
  EXPECT_EQ(macos_shm::object_path(name.c_str(), path), 0) << name;
  return path;
}

class SharedMemoryModel : public testing::Test {
 protected:
  // A fresh name for each use, unlinked after the test.
  std::string fresh_name() {
    std::string name = "tovo-" + std::to_string(getpid()) + "-" + std::to_string(names.size());
    names.push_back(name);
    unlink(file_of(name).c_str());
    return name;
  }
  // A new object of `size` bytes (sized once), open read-write.
  int sized_object(const std::string& name, int64_t size) {
    int fd = shm_open_macos(name.c_str(), o_rdwr | o_creat | o_excl, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate_macos(fd, size), 0);
    return fd;
  }
  // An ordinary file, for the Linux answers beside the object's.
  int ordinary_file(int64_t size) {
    char path[] = "/tmp/tovo-model-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    unlink(path);
    EXPECT_EQ(ftruncate(fd, size), 0);
    return fd;
  }
  void TearDown() override {
    for (const std::string& name : names) unlink(file_of(name).c_str());
  }
  std::vector<std::string> names;
};

TEST_F(SharedMemoryModel, FstatFillsOnlyPermissionsOwnerGroupAndSize) {
  std::string name = fresh_name();
  int fd = sized_object(name, 10000);
  macos::stat_record s;
  memset(&s, 0xEE, sizeof s);
  ASSERT_EQ(fstat_macos(fd, &s), 0);
  EXPECT_EQ(s.st_mode, 0600);  // no S_IFREG
  EXPECT_EQ(s.st_nlink, 0);
  EXPECT_EQ(s.st_uid, geteuid());
  EXPECT_EQ(s.st_gid, getegid());
  EXPECT_EQ(s.st_size, macos_page);
  macos::stat_record zero;
  memset(&zero, 0, sizeof zero);
  zero.st_mode = s.st_mode;
  zero.st_uid = s.st_uid;
  zero.st_gid = s.st_gid;
  zero.st_size = s.st_size;
  EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0) << "a field beyond the four is filled";
  close_macos(fd);

  // An ordinary file keeps its type and link count.
  int file = ordinary_file(10000);
  ASSERT_EQ(fstat_macos(file, &s), 0);
  EXPECT_TRUE(S_ISREG(s.st_mode));
  EXPECT_EQ(s.st_nlink, 0);  // unlinked above
  EXPECT_EQ(s.st_size, 10000);
  EXPECT_NE(s.st_ino, 0u);
  close(file);
}

// One ftruncate in an object's life, through any descriptor, whatever the size; the size is
// rounded up to the 16 KiB page, and that is what fstat and Linux's own view report.
TEST_F(SharedMemoryModel, OneFtruncatePerLifetimeRoundedToThePage) {
  const struct {
    int64_t asked, recorded;
  } sizes[] = {{0, 0},
               {1, macos_page},
               {macos_page, macos_page},
               {macos_page + 1, 2 * macos_page},
               {4294967295, 4294967296}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.asked);
    std::string name = fresh_name();
    int fd = sized_object(name, c.asked);
    macos::stat_record s;
    ASSERT_EQ(fstat_macos(fd, &s), 0);
    EXPECT_EQ(s.st_size, c.recorded);
    struct stat linux_view;
    ASSERT_EQ(stat(file_of(name).c_str(), &linux_view), 0);
    EXPECT_EQ(linux_view.st_size, c.recorded);
    for (int64_t again : {c.asked, c.recorded, (int64_t)0, c.recorded + macos_page}) {
      EXPECT_EQ(ftruncate_macos(fd, again), -1) << again;
      EXPECT_EQ(errno_macos(), e_inval);
    }
    int other = shm_open_macos(name.c_str(), o_rdwr);
    ASSERT_GE(other, 0);
    EXPECT_EQ(ftruncate_macos(other, c.asked), -1);
    EXPECT_EQ(errno_macos(), e_inval);
    close_macos(other);
    close_macos(fd);
  }
  // An ordinary file is resized as often as asked, to the byte.
  int file = ordinary_file(0);
  EXPECT_EQ(ftruncate_macos(file, 10000), 0);
  EXPECT_EQ(ftruncate_macos(file, 100), 0);
  struct stat s;
  ASSERT_EQ(fstat(file, &s), 0);
  EXPECT_EQ(s.st_size, 100);
  close(file);
}

TEST_F(SharedMemoryModel, TruncatingOpenFailsOnASizedObject) {
  std::string name = fresh_name();
  int unsized = shm_open_macos(name.c_str(), o_rdwr | o_creat | o_excl, 0600);
  ASSERT_GE(unsized, 0);
  // Not yet sized: O_TRUNC has nothing to do, and the one ftruncate is still to come.
  int truncating = shm_open_macos(name.c_str(), o_rdwr | o_trunc);
  ASSERT_GE(truncating, 0);
  close_macos(truncating);
  ASSERT_EQ(ftruncate_macos(unsized, 100), 0);
  for (int flags : {o_rdwr | o_trunc, o_rdwr | o_creat | o_trunc}) {
    EXPECT_EQ(shm_open_macos(name.c_str(), flags, 0600), -1) << flags;
    EXPECT_EQ(errno_macos(), e_inval);
  }
  macos::stat_record s;
  ASSERT_EQ(fstat_macos(unsized, &s), 0);
  EXPECT_EQ(s.st_size, macos_page);
  close_macos(unsized);

  // An object with bytes that another process put there has been sized as well.
  std::string made = fresh_name();
  int fd = open(file_of(made).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_EQ(write(fd, "bytes", 5), 5);
  close(fd);
  EXPECT_EQ(shm_open_macos(made.c_str(), o_rdwr | o_trunc), -1);
  EXPECT_EQ(errno_macos(), e_inval);
}

TEST_F(SharedMemoryModel, OnlyTheFiveOpenFlagsAreAccepted) {
  const struct {
    int flags;
    bool accepted;
  } cases[] = {
      {o_rdonly, true},
      {o_rdwr, true},
      {o_rdwr | o_creat | o_excl, true},
      {o_rdwr | o_creat | o_trunc, true},
      {o_wronly, false},
      {o_rdwr | o_wronly, false},
      {o_rdwr | o_nonblock, false},
      {o_rdwr | o_append, false},
      {o_rdwr | o_nofollow, false},
      {o_rdwr | o_cloexec, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // A name of its own, naming an object not yet sized unless the flags create one.
    std::string name = fresh_name();
    if (!(c.flags & o_creat)) close(open(file_of(name).c_str(), O_RDWR | O_CREAT, 0600));
    int fd = shm_open_macos(name.c_str(), c.flags, 0600);
    if (c.accepted) {
      EXPECT_GE(fd, 0);
      if (fd >= 0) close_macos(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno_macos(), e_inval);
    }
  }
}

TEST_F(SharedMemoryModel, ModeIsNotReducedByTheUmask) {
  mode_t saved = umask(0277);
  std::string name = fresh_name();
  int fd = shm_open_macos(name.c_str(), o_rdwr | o_creat, 0666);
  umask(saved);
  ASSERT_GE(fd, 0);
  macos::stat_record s;
  ASSERT_EQ(fstat_macos(fd, &s), 0);
  EXPECT_EQ(s.st_mode, 0666);
  struct stat linux_view;
  ASSERT_EQ(stat(file_of(name).c_str(), &linux_view), 0);
  EXPECT_EQ(linux_view.st_mode & 07777, 0666u);
  // O_EXCL on the existing name fails; without it the object is opened as it is.
  EXPECT_EQ(shm_open_macos(name.c_str(), o_rdwr | o_creat | o_excl, 0600), -1);
  EXPECT_EQ(errno_macos(), e_exist);
  int again = shm_open_macos(name.c_str(), o_rdwr | o_creat, 0600);
  ASSERT_GE(again, 0);
  ASSERT_EQ(fstat_macos(again, &s), 0);
  EXPECT_EQ(s.st_mode, 0666);
  close_macos(again);
  close_macos(fd);
}

TEST_F(SharedMemoryModel, NamesLongerThan31CharactersFail) {
  std::string longest = fresh_name();
  longest.append(31 - longest.size(), 'n');
  names.push_back(longest);
  std::string too_long = longest + "n";
  int fd = shm_open_macos(longest.c_str(), o_rdwr | o_creat, 0600);
  ASSERT_GE(fd, 0);
  close_macos(fd);
  EXPECT_EQ(shm_unlink_macos(longest.c_str()), 0);
  EXPECT_EQ(shm_open_macos(too_long.c_str(), o_rdwr | o_creat, 0600), -1);
  EXPECT_EQ(errno_macos(), e_nametoolong);
  EXPECT_EQ(access((std::string(macos_shm::object_directory) + "/" + too_long).c_str(), F_OK), -1)
      << "created under a long name";
  // shm_unlink answers every fault of a name with EINVAL.
  EXPECT_EQ(shm_unlink_macos(too_long.c_str()), -1);
  EXPECT_EQ(errno_macos(), e_inval);
  EXPECT_EQ(shm_open_macos("", o_rdwr | o_creat, 0600), -1);
  EXPECT_EQ(errno_macos(), e_inval);
  EXPECT_EQ(shm_unlink_macos(""), -1);
  EXPECT_EQ(errno_macos(), e_inval);
}

// A name is a plain string: '/' is one of its characters, "/x" and "x" are two objects, and
// "." and ".." are names like any other.
TEST_F(SharedMemoryModel, SlashIsAnOrdinaryCharacter) {
  std::string plain = fresh_name();
  const std::string names_of_objects[] = {plain, "/" + plain, plain + "/a/b", "/",
                                          "//",  ".",         "..",           "%2F" + plain};
  int fds[sizeof names_of_objects / sizeof names_of_objects[0]];
  size_t count = 0;
  for (const std::string& name : names_of_objects) {
    SCOPED_TRACE(name);
    shm_unlink_macos(name.c_str());
    fds[count] = shm_open_macos(name.c_str(), o_rdwr | o_creat | o_excl, 0600);
    ASSERT_GE(fds[count], 0) << errno_macos();
    // Each one is an object of its own, sized once.
    EXPECT_EQ(ftruncate_macos(fds[count], 100 * (int64_t)(count + 1)), 0);
    ++count;
  }
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(names_of_objects[i]);
    int fd = shm_open_macos(names_of_objects[i].c_str(), o_rdwr);
    ASSERT_GE(fd, 0);
    macos::stat_record s;
    ASSERT_EQ(fstat_macos(fd, &s), 0);
    EXPECT_EQ(s.st_size, macos_page);
    struct stat mine, other;
    ASSERT_EQ(fstat(fd, &mine), 0);
    ASSERT_EQ(fstat(fds[i], &other), 0);
    EXPECT_EQ(mine.st_ino, other.st_ino);
    close_macos(fd);
    close_macos(fds[i]);
    EXPECT_EQ(shm_unlink_macos(names_of_objects[i].c_str()), 0);
    EXPECT_EQ(shm_open_macos(names_of_objects[i].c_str(), o_rdwr), -1);
  }
}

// A read-only descriptor: the one ftruncate succeeds through it, a writable mapping fails with
// EPERM (Linux: EACCES), a read-only one is made.
TEST_F(SharedMemoryModel, ReadOnlyDescriptorSizesButMapsNoWrites) {
  std::string name = fresh_name();
  int created = shm_open_macos(name.c_str(), o_rdwr | o_creat | o_excl, 0600);
  ASSERT_GE(created, 0);
  int read_only = shm_open_macos(name.c_str(), o_rdonly);
  ASSERT_GE(read_only, 0);
  EXPECT_EQ(ftruncate_macos(read_only, 100), 0);
  macos::stat_record s;
  ASSERT_EQ(fstat_macos(created, &s), 0);
  EXPECT_EQ(s.st_size, macos_page);
  EXPECT_EQ(mmap_macos(100, prot_read | prot_write, map_shared, read_only, 0), MAP_FAILED);
  EXPECT_EQ(errno_macos(), e_perm);
  void* readable = mmap_macos(100, prot_read, map_shared, read_only, 0);
  EXPECT_NE(readable, MAP_FAILED);
  if (readable != MAP_FAILED) munmap(readable, macos_page);
  void* writable = mmap_macos(100, prot_read | prot_write, map_shared, created, 0);
  EXPECT_NE(writable, MAP_FAILED);
  if (writable != MAP_FAILED) munmap(writable, macos_page);
  close_macos(read_only);
  close_macos(created);
}

// The file-size limit is held against the length asked, before the object rounds it to the
// page; a length above it raises SIGXFSZ and fails with EFBIG.
TEST_F(SharedMemoryModel, FileSizeLimitMeetsTheLengthAsked) {
  static volatile sig_atomic_t signals;
  signals = 0;
  struct sigaction counting = {}, saved_action;
  counting.sa_handler = [](int) { signals = signals + 1; };
  ASSERT_EQ(sigaction(SIGXFSZ, &counting, &saved_action), 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const struct {
    int64_t length;
    rlim_t limit;
    bool sized;
  } cases[] = {
      {4096, 4096, true}, {10000, 12288, true}, {1, 1, true}, {4097, 4096, false}, {1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " under " << c.limit);
    std::string name = fresh_name();
    int fd = shm_open_macos(name.c_str(), o_rdwr | o_creat | o_excl, 0600);
    ASSERT_GE(fd, 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    signals = 0;
    int result = ftruncate_macos(fd, c.length);
    int error = errno_macos();
    setrlimit(RLIMIT_FSIZE, &saved);
    macos::stat_record s;
    ASSERT_EQ(fstat_macos(fd, &s), 0);
    if (c.sized) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(signals, 0);
      EXPECT_EQ(s.st_size, (c.length + macos_page - 1) / macos_page * macos_page);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error, e_fbig);
      EXPECT_EQ(signals, 1);
      EXPECT_EQ(s.st_size, 0);
    }
    close_macos(fd);
  }
  sigaction(SIGXFSZ, &saved_action, nullptr);
}

// Runs `body` as user `uid` in a forked child; its result, or -1000 when the child could not
// become that user.
int as_user(uid_t uid, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(255);
    _exit(body() & 0xFF);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1000;
  return (int8_t)WEXITSTATUS(status);
}

// Any user with write permission may unlink an object, and its creator may whatever the mode;
// anyone else gets EACCES. (Linux's sticky /dev/shm lets the owner alone.)
TEST_F(SharedMemoryModel, UnlinkNeedsWritePermissionOrTheCreator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const uid_t creator = 65534, other = 65533;
  const struct {
    mode_t mode;
    bool other_may;
  } cases[] = {{0666, true}, {0602, true}, {0644, false}, {0600, false}, {0000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    const std::string name = fresh_name();
    ASSERT_EQ(as_user(creator,
                      [&] {
                        int fd = shm_open_macos(name.c_str(), o_rdwr | o_creat | o_excl, c.mode);
                        return fd >= 0 && close_macos(fd) == 0 ? 0 : 1;
                      }),
              0);
    int by_other =
        as_user(other, [&] { return shm_unlink_macos(name.c_str()) == 0 ? 0 : errno_macos(); });
    EXPECT_EQ(by_other, c.other_may ? 0 : 13);  // EACCES
    if (!c.other_may) {
      EXPECT_EQ(as_user(creator, [&] { return shm_unlink_macos(name.c_str()) == 0 ? 0 : 1; }), 0);
    }
    EXPECT_EQ(access(file_of(name).c_str(), F_OK), -1);
  }
}

TEST_F(SharedMemoryModel, EveryDescriptorIsCloseOnExec) {
  std::string name = fresh_name();
  int created = shm_open_macos(name.c_str(), o_rdwr | o_creat, 0600);
  int opened = shm_open_macos(name.c_str(), o_rdonly);
  for (int fd : {created, opened}) {
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close_macos(fd);
  }
}

// Only a shared mapping of a sized object, and no further than its size.
TEST_F(SharedMemoryModel, MappingNeedsSharedSizedAndWithinSize) {
  std::string name = fresh_name();
  int fd = shm_open_macos(name.c_str(), o_rdwr | o_creat, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(mmap_macos(4096, prot_read, map_shared, fd, 0), MAP_FAILED) << "before sizing";
  EXPECT_EQ(errno_macos(), e_inval);
  ASSERT_EQ(ftruncate_macos(fd, 100), 0);
  const struct {
    const char* what;
    size_t length;
    int flags;
    int64_t offset;
    bool mapped;
  } cases[] = {
      {"the rounded size", (size_t)macos_page, map_shared, 0, true},
      {"less than the size", 100, map_shared, 0, true},
      {"private", 4096, map_private, 0, false},
      {"beyond the size", (size_t)macos_page + 4096, map_shared, 0, false},
      {"at an offset past the size", 4096, map_shared, macos_page, false},
      {"across the end from an offset", (size_t)macos_page, map_shared, 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* base = mmap_macos(c.length, prot_read | prot_write, c.flags, fd, c.offset);
    if (c.mapped) {
      ASSERT_NE(base, MAP_FAILED);
      munmap(base, c.length);
    } else {
      EXPECT_EQ(base, MAP_FAILED);
      EXPECT_EQ(errno_macos(), e_inval);
    }
  }
  close_macos(fd);

  // An ordinary file may be mapped privately and past its end.
  int file = ordinary_file(100);
  void* base = mmap_macos(2 * 4096, prot_read, map_private, file, 0);
  EXPECT_NE(base, MAP_FAILED);
  if (base != MAP_FAILED) munmap(base, 2 * 4096);
  close(file);
}

TEST_F(SharedMemoryModel, FileCallsFailOnAnObjectsDescriptor) {
  std::string name = fresh_name();
  int fd = sized_object(name, 100);
  int file = ordinary_file(100);
  auto fchmod_macos = (int (*)(int, uint32_t))shim("_fchmod");
  auto read_macos = (int64_t(*)(int, void*, size_t))shim("_read");
  auto write_macos = (int64_t(*)(int, const void*, size_t))shim("_write");
  auto lseek_macos = (int64_t(*)(int, int64_t, int))shim("_lseek");
  char buffer[4] = {};
  EXPECT_EQ(fchmod_macos(fd, 0644), -1);
  EXPECT_EQ(errno_macos(), e_inval);
  EXPECT_EQ(read_macos(fd, buffer, 4), -1);
  EXPECT_EQ(errno_macos(), e_nxio);
  EXPECT_EQ(write_macos(fd, "abcd", 4), -1);
  EXPECT_EQ(errno_macos(), e_nxio);
  EXPECT_EQ(lseek_macos(fd, 0, SEEK_SET), -1);
  EXPECT_EQ(errno_macos(), e_spipe);
  struct stat linux_view;
  ASSERT_EQ(fstat(fd, &linux_view), 0);
  EXPECT_EQ(linux_view.st_mode & 07777, 0600u);

  EXPECT_EQ(fchmod_macos(file, 0644), 0);
  EXPECT_EQ(write_macos(file, "abcd", 4), 4);
  EXPECT_EQ(lseek_macos(file, 0, SEEK_SET), 0);
  EXPECT_EQ(read_macos(file, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  close_macos(fd);
  close(file);
}

// A closed object's descriptor number, reused for an ordinary file, is that file's again.
TEST_F(SharedMemoryModel, ClosedDescriptorIsNoLongerAnObjects) {
  std::string name = fresh_name();
  int fd = sized_object(name, 100);
  ASSERT_EQ(close_macos(fd), 0);
  int file = ordinary_file(100);
  ASSERT_EQ(file, fd);
  macos::stat_record s;
  ASSERT_EQ(fstat_macos(file, &s), 0);
  EXPECT_TRUE(S_ISREG(s.st_mode));
  EXPECT_EQ(ftruncate_macos(file, 200), 0);
  close(file);
}

// macOS's RLIM_INFINITY is the largest signed value, not Linux's all bits set.
TEST_F(SharedMemoryModel, FileSizeLimitInMacOSTerms) {
  struct macos_rlimit {
    uint64_t cur, max;
  } limit;
  auto getrlimit_macos = (int (*)(int, macos_rlimit*))shim("_getrlimit");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
  ASSERT_EQ(getrlimit_macos(1, &limit), 0);
  EXPECT_EQ(limit.cur, ((uint64_t)1 << 63) - 1);
  EXPECT_EQ(limit.max, ((uint64_t)1 << 63) - 1);
  struct rlimit lowered = {2048, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  ASSERT_EQ(getrlimit_macos(1, &limit), 0);
  EXPECT_EQ(limit.cur, 2048u);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(getrlimit_macos(8, &limit), -1);  // RLIMIT_NOFILE: not one the library asks for
  EXPECT_EQ(errno_macos(), e_inval);
}

}  // namespace
