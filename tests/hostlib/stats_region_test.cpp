// SPDX-License-Identifier: MIT
// The statistics region through the built library's table: create, attach, delete, and what
// every failure leaves behind in /dev/shm, the descriptor table and the address space.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "host_table.h"

using namespace host_table;

// The host's page: macOS's 16 KiB under emulation, where the image maps whole pages of it.
static const size_t page = host_page_size();

static std::string object_name(pid_t pid) {
  return "ruk-" + std::to_string(pid) + "-stats";
}

static record stats_record(uint64_t address, uint32_t size, uint32_t reservation, uint64_t hint) {
  record r(24);
  r.put<uint64_t>(0, address);
  r.put<uint32_t>(8, size);
  r.put<uint32_t>(12, reservation);
  r.put<uint64_t>(16, hint);
  return r;
}

class StatsRegion : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(table(), nullptr);  // loaded before any test looks at the address space
    name = object_name(getpid());
    path = host_object_path(name);
    unlink_object(name);
    fds_before = open_fd_count();
  }
  void TearDown() override {
    unlink_object(name);
    for (auto& m : mapped) munmap(m.first, m.second);
  }

  // A create through the table; the region is unmapped after the test.
  uint32_t create(record& r) {
    uint32_t status = call(get_shm_stats_vma, r.data());
    uint64_t base = r.get<uint64_t>(0);
    if (status == success && base != 0)
      mapped.push_back({(void*)(uintptr_t)base, (size_t)r.get<uint32_t>(12)});
    return status;
  }
  bool object_exists() const { return access(path.c_str(), F_OK) == 0; }
  struct stat object_status() const {
    struct stat s {};
    EXPECT_EQ(stat(path.c_str(), &s), 0);
    return s;
  }
  // An object of our own made by the test, as an earlier process would leave it.
  void make_object(const std::string& text, mode_t mode = 0600) {
    int fd = open_object(name, O_RDWR | O_CREAT, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, mode), 0);  // whatever the umask
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
  }
  std::string object_text(size_t n) const {
    std::string text(n, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, text.data(), n, 0), (ssize_t)n);
    close(fd);
    return text;
  }
  static bool all_zero(uint64_t base, size_t n) {
    const char* p = (const char*)(uintptr_t)base;
    for (size_t i = 0; i < n; ++i)
      if (p[i] != 0) return false;
    return true;
  }

  std::string name, path;
  size_t fds_before = 0;
  std::vector<std::pair<void*, size_t>> mapped;
};

TEST_F(StatsRegion, CreateMapsZeroFilledObjectAtFrontOfReservation) {
  record r = stats_record(0, 10000, 1 << 20, 0);
  // An errno left at EEXIST by anything before is no sign of a taken name.
  set_host_errno(host_eexist);
  ASSERT_EQ(create(r), success);
  EXPECT_EQ(host_errno(), host_enosys);
  uint64_t base = r.get<uint64_t>(0);
  ASSERT_NE(base, 0u);
  EXPECT_EQ(base % page, 0u);
  EXPECT_EQ(r.get<uint32_t>(8), 10000u);
  EXPECT_EQ(r.get<uint32_t>(12), 1u << 20);
  EXPECT_EQ(r.get<uint64_t>(16), 0u);
  EXPECT_TRUE(r.guards_intact());
  EXPECT_EQ(open_fd_count(), fds_before);

  ASSERT_TRUE(object_exists());
  EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(10000));
  EXPECT_TRUE(all_zero(base, 10000));

  mapping front = mapping_at(base);
  EXPECT_EQ(front.start, base);
  EXPECT_EQ(front.perms, "rw-s");
  EXPECT_EQ(front.path, path);
  EXPECT_EQ(front.end, base + host_pages_of(10000));  // 10000 bytes rounded up to pages
  mapping rest = mapping_at(base + host_pages_of(10000));
  EXPECT_EQ(rest.start, base + host_pages_of(10000));
  EXPECT_EQ(rest.end, base + (1 << 20));
  EXPECT_EQ(rest.perms, "---p");

  // The region is the object: what is written through it is in the object.
  memcpy((char*)(uintptr_t)base, "stats", 5);
  EXPECT_EQ(object_text(5), "stats");
}

// Only the owner may open the object: others could read the statistics, or truncate the
// object under the owner's mapping and crash the owner with SIGBUS. A new object is 0600
// whatever the umask, and a leftover is never reused in place: a descriptor someone opened on
// a loose leftover before the create (permissions are checked only at open) reaches nothing of
// the new region.
TEST_F(StatsRegion, ObjectIsOwnerOnly) {
  struct mode_case {
    const char* what;
    mode_t umask_during_create;
    bool leftover;
    mode_t leftover_mode;
    bool keep_descriptor;  // on the leftover, opened before the create
  };
  const mode_case cases[] = {
      {"new object, umask 000", 0, false, 0, false},
      {"new object, umask 022", 022, false, 0, false},
      {"new object, umask 077", 077, false, 0, false},
      {"new object, umask 0277", 0277, false, 0, false},
      {"leftover 0666 with data, umask 000", 0, true, 0666, false},
      {"leftover 0644 with data, umask 022", 022, true, 0644, false},
      {"leftover 0755 with data, umask 022", 022, true, 0755, false},
      {"leftover 0600 with data, umask 0277", 0277, true, 0600, false},
      {"leftover 0666 with a descriptor kept on it", 022, true, 0666, true},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink_object(name);
    if (c.leftover) make_object("leftover data", c.leftover_mode);
    int kept = c.keep_descriptor ? open(path.c_str(), O_RDWR) : -1;
    if (c.keep_descriptor) ASSERT_GE(kept, 0);
    mode_t saved = umask(c.umask_during_create);
    record r = stats_record(0, page, 4 * page, 0);
    uint32_t status = create(r);
    umask(saved);
    ASSERT_EQ(status, success);
    EXPECT_EQ(object_status().st_mode & 07777, 0600u);
    char* region = (char*)(uintptr_t)r.get<uint64_t>(0);
    EXPECT_TRUE(all_zero(r.get<uint64_t>(0), page));
    // The owner attaches to what it made.
    record attach = stats_record(r.get<uint64_t>(0), page, 0, 0);
    EXPECT_EQ(call(get_shm_stats_vma, attach.data()), success);

    if (kept >= 0) {
      struct stat old_object {};
      ASSERT_EQ(fstat(kept, &old_object), 0);
      EXPECT_NE(old_object.st_ino, object_status().st_ino);
      // Written through the kept descriptor: not in the region.
      ASSERT_EQ(pwrite(kept, "attack", 6, 0), 6);
      EXPECT_TRUE(all_zero(r.get<uint64_t>(0), page));
      // Written into the region: not readable through it.
      memcpy(region, "owner", 5);
      char seen[5] = {};
      ASSERT_EQ(pread(kept, seen, 5, 0), 5);
      EXPECT_NE(std::string(seen, 5), "owner");
      // Truncated through it: the owner's region still works (no SIGBUS).
      ASSERT_EQ(ftruncate(kept, 0), 0);
      region[page - 1] = 1;
      EXPECT_EQ(std::string(region, 5), "owner");
      EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(page));
      close(kept);
    }
  }
}

// MAP_NORESERVE: the reserved range beyond the object must not count against the commit
// limit, whatever its size.
TEST_F(StatsRegion, ReservationIsNoReserve) {
  if (!kernel_honours_noreserve()) GTEST_SKIP() << "vm.overcommit_memory is 2: no-reserve ignored";
  record r = stats_record(0, page, 16 * page, 0);
  ASSERT_EQ(create(r), success);
  uint64_t base = r.get<uint64_t>(0);
  ASSERT_EQ(mapping_at(base + page).perms, "---p");
  EXPECT_TRUE(has_flag(vm_flags_at(base + page), "nr")) << "VmFlags of the reservation lack nr";
  EXPECT_TRUE(has_flag(vm_flags_at(base + 15 * page), "nr"));
}

TEST_F(StatsRegion, LifeOfTheRegion) {
  record created = stats_record(0, 2 * page, 16 * page, 0);
  ASSERT_EQ(create(created), success);
  uint64_t base = created.get<uint64_t>(0);
  char* region = (char*)(uintptr_t)base;
  memcpy(region, "kept", 4);

  // Attach at the size the create gave: the object keeps its size and its bytes.
  record same = stats_record(base, 2 * page, 0, 0);
  ASSERT_EQ(call(get_shm_stats_vma, same.data()), success);
  EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(2 * page));
  EXPECT_EQ(std::string(region, 4), "kept");

  // Attach with a larger size inside the reservation: grown, old bytes kept, new ones zero;
  // where the host sizes an object only once, refused with the object and mapping as they were.
  record grow = stats_record(base, 8 * page, 0x11111111, 0x2222);
  std::vector<uint8_t> before = grow.contents();
  if (host_resizes_shared_memory) {
    ASSERT_EQ(call(get_shm_stats_vma, grow.data()), success);
    EXPECT_EQ(object_status().st_size, (off_t)(8 * page));
    EXPECT_TRUE(all_zero(base + 2 * page, 6 * page));
    EXPECT_EQ(mapping_at(base + 7 * page).perms, "rw-s");
  } else {
    EXPECT_EQ(call(get_shm_stats_vma, grow.data()), internal_error);
    EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(2 * page));
    EXPECT_EQ(mapping_at(base + page).perms, "rw-s");
    EXPECT_EQ(mapping_at(base + 7 * page).perms, "---p");
  }
  EXPECT_EQ(grow.contents(), before);
  EXPECT_TRUE(grow.guards_intact());
  EXPECT_EQ(std::string(region, 4), "kept");
  EXPECT_EQ(open_fd_count(), fds_before);

  // Attach with a smaller size: shrunk, or left larger where the host cannot shrink.
  record shrink = stats_record(base, page, 0, 0);
  ASSERT_EQ(call(get_shm_stats_vma, shrink.data()), success);
  EXPECT_EQ(object_status().st_size,
            (off_t)(host_resizes_shared_memory ? page : host_shm_size(2 * page)));

  // Delete: the name goes, the mapping stays and works.
  set_host_errno(0);
  EXPECT_EQ(call(delete_shm_stats_file, nullptr), success);
  EXPECT_FALSE(object_exists());
  EXPECT_EQ(std::string(region, 4), "kept");
  region[1] = 'E';
  EXPECT_EQ(region[1], 'E');

  // Attach after delete fails, creates nothing and leaves the mapping in place.
  record late = stats_record(base, page, 0, 0);
  before = late.contents();
  EXPECT_EQ(call(get_shm_stats_vma, late.data()), internal_error);
  EXPECT_EQ(late.contents(), before);
  EXPECT_FALSE(object_exists());
  EXPECT_EQ(std::string(region, 4), "kEpt");

  // A create after delete makes a new, empty object.
  record again = stats_record(0, page, page, 0);
  ASSERT_EQ(create(again), success);
  EXPECT_TRUE(all_zero(again.get<uint64_t>(0), page));
  EXPECT_EQ(open_fd_count(), fds_before);
}

// The failed open is the last host call: errno is its ENOENT.
TEST_F(StatsRegion, AttachWithoutObjectFailsAndCreatesNone) {
  record r = stats_record(0x7f0000000000, page, page, 0);
  std::vector<uint8_t> before = r.contents();
  set_host_errno(0);
  EXPECT_EQ(call(get_shm_stats_vma, r.data()), internal_error);
  EXPECT_EQ(host_errno(), host_enoent);
  EXPECT_EQ(r.contents(), before);
  EXPECT_FALSE(object_exists());
  EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(StatsRegion, AttachMappingFailureKeepsResizedObject) {
  record created = stats_record(0, page, 4 * page, 0);
  ASSERT_EQ(create(created), success);
  // An address off a page boundary cannot be mapped at.
  record r = stats_record(created.get<uint64_t>(0) + 1, 2 * page, 0, 0);
  std::vector<uint8_t> before = r.contents();
  EXPECT_EQ(call(get_shm_stats_vma, r.data()), internal_error);
  EXPECT_EQ(r.contents(), before);
  ASSERT_TRUE(object_exists());
  EXPECT_EQ(object_status().st_size,
            (off_t)(host_resizes_shared_memory ? 2 * page : host_shm_size(page)));
  EXPECT_EQ(open_fd_count(), fds_before);
}

// A file-size limit below Size, as `ulimit -f` sets it. With SIGXFSZ left at its default, a
// library that sized the object past the limit would end the test with that signal.
class SizeLimit {
 public:
  SizeLimit(rlim_t limit, bool ignore_signal) {
    getrlimit(RLIMIT_FSIZE, &saved);
    old_handler = signal(SIGXFSZ, ignore_signal ? SIG_IGN : SIG_DFL);
    struct rlimit lowered = saved;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
  }

 private:
  struct rlimit saved;
  sighandler_t old_handler;
};

// A Size beyond the file-size limit is refused before the object is opened, even where the
// object already has that size and needs no resizing.
TEST_F(StatsRegion, AttachBeyondFileSizeLimitLeavesObjectAsItWas) {
  struct limit_case {
    const char* what;
    uint32_t size;
    rlim_t limit;
    bool ignore_signal;
  };
  const limit_case cases[] = {
      {"growing past the limit", 3 * (uint32_t)page, 2 * page, true},
      {"the object's own size, ulimit -f 4, SIGXFSZ at its default", (uint32_t)page, 4 * 512,
       false},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink_object(name);
    record created = stats_record(0, page, 4 * page, 0);
    ASSERT_EQ(create(created), success);
    record r = stats_record(created.get<uint64_t>(0), c.size, 0, 0);
    std::vector<uint8_t> before = r.contents();
    {
      SizeLimit limit(c.limit, c.ignore_signal);
      EXPECT_EQ(call(get_shm_stats_vma, r.data()), internal_error);
    }
    EXPECT_EQ(r.contents(), before);
    EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(page));
    EXPECT_EQ(open_fd_count(), fds_before);
  }
}

// A Size equal to the file-size limit is within it, with SIGXFSZ at its default: also where
// the host rounds the object past the limit, since the limit meets the length asked.
TEST_F(StatsRegion, SizeAtTheFileSizeLimitIsTaken) {
  const struct {
    uint32_t size;
    rlim_t limit;
  } cases[] = {
      {4096, 4096}, {10000, 12288}, {(uint32_t)page, page}, {3 * (uint32_t)page, 3 * page}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " under " << c.limit);
    unlink_object(name);
    record r = stats_record(0, c.size, 4 * (uint32_t)page, 0);
    uint32_t created, attached;
    record attach = stats_record(0, c.size, 0, 0);
    {
      SizeLimit limit(c.limit, false);
      created = create(r);
      attach.put<uint64_t>(0, r.get<uint64_t>(0));
      attached = call(get_shm_stats_vma, attach.data());
    }
    ASSERT_EQ(created, success);
    EXPECT_EQ(attached, success);
    EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(c.size));
    EXPECT_TRUE(all_zero(r.get<uint64_t>(0), c.size));
    EXPECT_EQ(open_fd_count(), fds_before);
  }
}

// An own object that was never sized (its maker ended between open and ftruncate) is sized by
// the attach and mapped.
TEST_F(StatsRegion, AttachSizesAnObjectNeverSized) {
  make_object("");
  char* spot = map_host_pages(2, PROT_NONE);
  ASSERT_NE(spot, nullptr);
  mapped.push_back({spot, 2 * page});
  record r = stats_record((uint64_t)(uintptr_t)spot, (uint32_t)page, 0, 0);
  ASSERT_EQ(call(get_shm_stats_vma, r.data()), success);
  EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(page));
  EXPECT_EQ(mapping_at((uint64_t)(uintptr_t)spot).perms, "rw-s");
  EXPECT_TRUE(all_zero((uint64_t)(uintptr_t)spot, page));
  memcpy(spot, "seen", 4);
  EXPECT_EQ(object_text(4), "seen");
  EXPECT_EQ(open_fd_count(), fds_before);
}

// An attach at exactly the size the create's object was rounded to maps all of it, as it is;
// a byte more needs a resize, which only Linux makes.
TEST_F(StatsRegion, AttachAtTheRoundedSizeOfACreate) {
  record created = stats_record(0, 10000, 4 * (uint32_t)page, 0);
  ASSERT_EQ(create(created), success);
  uint64_t base = created.get<uint64_t>(0);
  memcpy((char*)(uintptr_t)base, "kept", 4);
  const uint32_t rounded = (uint32_t)host_shm_size(10000);
  record at = stats_record(base, rounded, 0, 0);
  ASSERT_EQ(call(get_shm_stats_vma, at.data()), success);
  EXPECT_EQ(object_status().st_size, (off_t)rounded);
  EXPECT_EQ(mapping_at(base).end, base + host_pages_of(rounded));
  EXPECT_EQ(std::string((const char*)(uintptr_t)base, 4), "kept");
  record beyond = stats_record(base, rounded + 1, 0, 0);
  EXPECT_EQ(call(get_shm_stats_vma, beyond.data()),
            host_resizes_shared_memory ? success : internal_error);
  EXPECT_EQ(object_status().st_size, (off_t)(host_resizes_shared_memory ? rounded + 1 : rounded));
  EXPECT_EQ(open_fd_count(), fds_before);
}

// An attach address must start a page of the host's: base + 4 KiB is on Linux's page and
// not on macOS's 16 KiB one, where the mapping fails with EINVAL and the object stays as it is.
TEST_F(StatsRegion, AttachAddressStartsAHostPage) {
  record created = stats_record(0, 4 * (uint32_t)page, 8 * (uint32_t)page, 0);
  ASSERT_EQ(create(created), success);
  uint64_t base = created.get<uint64_t>(0);
  const bool on_the_page = 4096 % page == 0;
  record r = stats_record(base + 4096, (uint32_t)page, 0, 0);
  EXPECT_EQ(call(get_shm_stats_vma, r.data()), on_the_page ? success : internal_error);
  EXPECT_EQ(mapping_at(base + 4096).start, on_the_page ? base + 4096 : base);
  EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(StatsRegion, FailedCreateLeavesNothingBehind) {
  struct failing_create {
    const char* what;
    uint32_t size, reservation;
    uint64_t hint;
    rlim_t size_limit;  // 0: none
  };
  const failing_create cases[] = {
      {"size beyond the reservation", 2 * (uint32_t)page, (uint32_t)page, 0, 0},
      {"file-size limit below Size, ulimit -f 4, SIGXFSZ at its default", 4 * (uint32_t)page,
       4 * (uint32_t)page, 0, 4 * 512},
      {"reservation below the hint", (uint32_t)page, 4 * (uint32_t)page, occupied_high_address(),
       0},
  };
  for (const failing_create& c : cases) {
    SCOPED_TRACE(c.what);
    size_t maps_before = handler_visible_mapping_count();
    record r = stats_record(0, c.size, c.reservation, c.hint);
    {
      std::unique_ptr<SizeLimit> limit(c.size_limit ? new SizeLimit(c.size_limit, false) : nullptr);
      EXPECT_EQ(call(get_shm_stats_vma, r.data()), internal_error);
    }
    EXPECT_EQ(r.get<uint64_t>(0), 0u);
    EXPECT_FALSE(object_exists());
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_EQ(handler_visible_mapping_count(), maps_before);
    EXPECT_TRUE(r.guards_intact());
  }
}

static bool write_text(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
  if (fd >= 0) close(fd);
  return written;
}

// Gives the calling process a mount namespace of its own (inside a user namespace of its own
// where it lacks the right to make one directly) with a fresh tmpfs of `options` on /dev/shm.
// Returns "" or why it could not.
static std::string enter_private_dev_shm(const char* options) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("no mount namespace allowed here: ") + strerror(errno);
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return std::string("user namespace without id maps: ") + strerror(errno);
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts cannot be made private: ") + strerror(errno);
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
    return std::string("no tmpfs may be mounted on /dev/shm: ") + strerror(errno);
  return "";
}

// Runs `body` in a forked child and returns its report ("ok", the first check that failed, or
// "skip: " and why the child could not check); the child's pid in `child_pid` if asked.
static std::string in_child(const std::function<std::string()>& body, pid_t* child_pid = nullptr) {
  int report_pipe[2];
  if (pipe(report_pipe) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(report_pipe[0]);
    std::string report = body();
    ssize_t ignored = write(report_pipe[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  if (child_pid != nullptr) *child_pid = child;
  close(report_pipe[1]);
  std::string report;
  char buffer[256];
  ssize_t n;
  while ((n = read(report_pipe[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  close(report_pipe[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
    return report + " (child ended with wait status " + std::to_string(wstatus) + ")";
  return report;
}

// Runs `checks` in a forked child that has a small tmpfs of its own on /dev/shm, and returns
// its report: "ok", the first check that failed, or "skip: " and why there is no such tmpfs.
static std::string in_small_dev_shm(const char* options, std::string (*checks)()) {
  return in_child([&] {
    std::string why = enter_private_dev_shm(options);
    return why.empty() ? checks() : "skip: " + why;
  });
}

// On tmpfs ftruncate is sparse: without reserving its pages a create on a full /dev/shm would
// report success, and the first write into the region would die with SIGBUS.
static std::string full_dev_shm_checks() {
  const std::string path = host_object_path(object_name(getpid()));
  size_t fds = open_fd_count();
  size_t maps = handler_visible_mapping_count();

  // One page fits into the 8 KiB tmpfs, and all of it can be written.
  record small = stats_record(0, (uint32_t)page, 256 * (uint32_t)page, 0);
  uint32_t status = call(get_shm_stats_vma, small.data());
  if (status != success) return "a one-page create failed: " + std::to_string(status);
  uint64_t base = small.get<uint64_t>(0);
  memset((void*)(uintptr_t)base, 0x5a, page);

  // Growing it past what the tmpfs holds fails and leaves the record as it was.
  record grow = stats_record(base, 256 * (uint32_t)page, 0, 0);
  std::vector<uint8_t> before = grow.contents();
  status = call(get_shm_stats_vma, grow.data());
  if (status != internal_error)
    return "an attach growing the object to 1 MiB gave status " + std::to_string(status);
  if (grow.contents() != before) return "the failed attach wrote its record";
  call(delete_shm_stats_file, nullptr);
  munmap((void*)(uintptr_t)base, 256 * page);
  if (open_fd_count() != fds) return "descriptors left after the attach";

  // A 1 MiB object does not fit: the create fails and leaves nothing behind.
  record big = stats_record(0, 1 << 20, 2 << 20, 0);
  status = call(get_shm_stats_vma, big.data());
  if (status != internal_error)
    return "a 1 MiB create on a full /dev/shm gave status " + std::to_string(status);
  if (big.get<uint64_t>(0) != 0) return "the failed create left an address in its record";
  if (access(path.c_str(), F_OK) == 0) return "the failed create left its object";
  if (open_fd_count() != fds) return "the failed create left a descriptor";
  if (handler_visible_mapping_count() != maps) return "the failed create left a mapping";
  return "ok";
}

TEST_F(StatsRegion, FullDevShmFailsTheCallCleanly) {
  if (!host_reserves_shared_memory_pages)
    GTEST_SKIP() << "this build leaves sizing shared memory to its host (macOS reserves no pages "
                    "on ftruncate), so a full Linux tmpfs is not its condition";
  std::string report = in_small_dev_shm("size=8k,mode=1777", full_dev_shm_checks);
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

// Users without root: the test's own, or nobody (65534) and a second plain user (65533) when
// the test runs as root.
constexpr uid_t plain_user = 65534, other_plain_user = 65533;

// Makes the calling process a plain user: nothing when it is one, else plain_user. "" or why not.
static std::string become_plain_user() {
  if (geteuid() != 0) return "";
  if (setgroups(0, nullptr) != 0 || setgid(plain_user) != 0 || setuid(plain_user) != 0)
    return std::string("cannot become user 65534: ") + strerror(errno);
  return "";
}

static std::string octal(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", (unsigned)mode);
  return text;
}

// A leftover of the caller's own is replaced whatever its mode, also one its owner cannot open
// (what builds before the mode was set exactly left under restrictive umasks), and also for an
// owner without root, whom no permission check passes by default.
static std::string restrictive_leftover_checks() {
  const std::string name = object_name(getpid()), path = host_object_path(name);
  for (mode_t mode : {0000, 0100, 0200, 0300, 0400, 0500, 0600, 0700}) {
    const std::string what = "a leftover of mode " + octal(mode);
    unlink_object(name);
    int fd = open_object(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || write(fd, "leftover", 8) != 8 || fchmod(fd, mode) != 0)
      return what + ": cannot be made: " + strerror(errno);
    close(fd);
    struct stat old_object {};
    stat(path.c_str(), &old_object);
    record r = stats_record(0, (uint32_t)page, 4 * (uint32_t)page, 0);
    uint32_t status = call(get_shm_stats_vma, r.data());
    if (status != success) return what + ": the create gave " + std::to_string(status);
    struct stat made {};
    if (stat(path.c_str(), &made) != 0) return what + ": no object after the create";
    if (made.st_ino == old_object.st_ino) return what + ": reused in place";
    if (made.st_uid != geteuid() || (made.st_mode & 07777) != 0600)
      return what + ": the new object is " + octal(made.st_mode & 07777) + " of user " +
             std::to_string(made.st_uid);
    const char* region = (const char*)(uintptr_t)r.get<uint64_t>(0);
    for (size_t i = 0; i < page; ++i)
      if (region[i] != 0) return what + ": the region is not empty";
    munmap((void*)(uintptr_t)r.get<uint64_t>(0), 4 * page);
  }
  unlink_object(name);
  return "ok";
}

TEST_F(StatsRegion, OwnLeftoverOfAnyModeIsReplacedWithoutRoot) {
  std::string report = in_child([] {
    std::string why = become_plain_user();
    return why.empty() ? restrictive_leftover_checks() : "skip: " + why;
  });
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

// Another plain user's leftover is refused by both modes and kept by the delete, whether the
// caller may open it or not and whether the host lets any writer unlink (macOS) or the owner
// alone (Linux's sticky /dev/shm).
TEST_F(StatsRegion, ForeignLeftoverIsRefusedAndKeptWithoutRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make an object of another user's";
  for (mode_t mode : {0000, 0600, 0644, 0666}) {
    SCOPED_TRACE(octal(mode));
    pid_t child = 0;
    std::string report = in_child(
        [mode] {
          // The child makes the leftover as the other user under its own name, then checks as
          // plain_user.
          const std::string name = object_name(getpid()), path = host_object_path(name);
          unlink_object(name);
          int fd = open_object(name, O_RDWR | O_CREAT | O_EXCL, 0600);
          if (fd < 0 || write(fd, "foreign", 7) != 7 ||
              fchown(fd, other_plain_user, other_plain_user) != 0 || fchmod(fd, mode) != 0)
            return std::string("skip: cannot make the other user's object: ") + strerror(errno);
          close(fd);
          std::string why = become_plain_user();
          if (!why.empty()) return "skip: " + why;
          record r = stats_record(0, (uint32_t)page, 4 * (uint32_t)page, 0);
          uint32_t created = call(get_shm_stats_vma, r.data());
          char* spot = map_host_pages(1, PROT_NONE);
          record attach = stats_record((uint64_t)(uintptr_t)spot, 7, 0, 0);
          uint32_t attached = call(get_shm_stats_vma, attach.data());
          uint32_t deleted = call(delete_shm_stats_file, nullptr);
          struct stat after {};
          if (stat(path.c_str(), &after) != 0) return std::string("the other user's object went");
          if (created != internal_error || r.get<uint64_t>(0) != 0)
            return "the create gave " + std::to_string(created);
          if (attached != internal_error) return "the attach gave " + std::to_string(attached);
          if (deleted != success) return "the delete gave " + std::to_string(deleted);
          if (after.st_uid != other_plain_user || (after.st_mode & 07777) != mode ||
              after.st_size != 7)
            return std::string("the other user's object changed");
          return std::string("ok");
        },
        &child);
    unlink_object(object_name(child));
    if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(report, "ok");
  }
}

// A record refused before the object is made leaves a leftover of the caller's as it was.
TEST_F(StatsRegion, RefusedCreateTouchesNoLeftover) {
  struct refused_case {
    const char* what;
    uint32_t size, reservation;
    rlim_t size_limit;  // 0: none
  };
  const refused_case cases[] = {
      {"size beyond the reservation", 2 * (uint32_t)page, (uint32_t)page, 0},
      {"file-size limit below Size, ulimit -f 4, SIGXFSZ at its default", (uint32_t)page,
       (uint32_t)page, 4 * 512},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink_object(name);
    make_object("leftover");
    ino_t leftover = object_status().st_ino;
    record r = stats_record(0, c.size, c.reservation, 0);
    {
      std::unique_ptr<SizeLimit> limit(c.size_limit ? new SizeLimit(c.size_limit, false) : nullptr);
      EXPECT_EQ(call(get_shm_stats_vma, r.data()), internal_error);
    }
    EXPECT_EQ(r.get<uint64_t>(0), 0u);
    ASSERT_TRUE(object_exists());
    EXPECT_EQ(object_status().st_ino, leftover);
    EXPECT_EQ(object_status().st_size, 8);
    EXPECT_EQ(object_text(8), "leftover");
    EXPECT_EQ(open_fd_count(), fds_before);
  }
}

TEST_F(StatsRegion, CreateHonoursHint) {
  // A free range as the hint: the reservation starts exactly there.
  void* free_range = free_host_range(8);
  ASSERT_NE(free_range, nullptr);
  record at = stats_record(0, page, 8 * page, (uint64_t)(uintptr_t)free_range);
  ASSERT_EQ(create(at), success);
  EXPECT_EQ(at.get<uint64_t>(0), (uint64_t)(uintptr_t)free_range);

  // An occupied low hint: the kernel reserves higher up, which is acceptable.
  void* low = mmap((void*)0x10000, page, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (low != (void*)0x10000) GTEST_SKIP() << "address 0x10000 not available";
  mapped.push_back({low, page});
  record above = stats_record(0, page, 8 * page, 0x10000);
  ASSERT_EQ(create(above), success);
  EXPECT_GT(above.get<uint64_t>(0), 0x10000u);
}

// A leftover of the caller's own, from an earlier process with this pid or an earlier create,
// is unlinked and a new object made: the old one is never emptied and reused in place.
TEST_F(StatsRegion, CreateReplacesOwnLeftover) {
  make_object(std::string(3 * page, 'L'));
  ino_t leftover = object_status().st_ino;
  record r = stats_record(0, 2 * page, 4 * page, 0);
  ASSERT_EQ(create(r), success);
  EXPECT_NE(object_status().st_ino, leftover);
  EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(2 * page));
  EXPECT_TRUE(all_zero(r.get<uint64_t>(0), 2 * page));

  // A second create in the same process replaces the object it made itself; the first region
  // keeps the old object's bytes.
  char* first = (char*)(uintptr_t)r.get<uint64_t>(0);
  memset(first, 'x', 2 * page);
  ino_t made = object_status().st_ino;
  record second = stats_record(0, 2 * page, 4 * page, 0);
  ASSERT_EQ(create(second), success);
  EXPECT_NE(object_status().st_ino, made);
  EXPECT_TRUE(all_zero(second.get<uint64_t>(0), 2 * page));
  EXPECT_EQ(first[0], 'x');
  EXPECT_EQ(first[2 * page - 1], 'x');
  EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(StatsRegion, LargestSizesAreUnsigned) {
  // 0xFFFFFFFF bytes of reservation: the range spans 4 GiB, not a negative length.
  record reserve = stats_record(0, page, 0xFFFFFFFF, 0);
  ASSERT_EQ(create(reserve), success);
  uint64_t base = reserve.get<uint64_t>(0);
  EXPECT_EQ(mapping_at(base + page).end, base + 0x100000000ull);
  unlink_object(name);

  record both = stats_record(0, 0xFFFFFFFF, 0xFFFFFFFF, 0);
  uint32_t status = create(both);
  if (status == success) {
    uint64_t b = both.get<uint64_t>(0);
    EXPECT_EQ(object_status().st_size, (off_t)host_shm_size(4294967295));
    EXPECT_EQ(mapping_at(b).end, b + 0x100000000ull);
    EXPECT_EQ(((volatile char*)(uintptr_t)b)[0xFFFFFFFEu], 0);
  } else {
    // The host may refuse an object that large; then it fails cleanly.
    EXPECT_EQ(status, internal_error);
    EXPECT_EQ(both.get<uint64_t>(0), 0u);
    EXPECT_FALSE(object_exists());
  }
  EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(StatsRegion, DeleteWithoutObjectSucceedsWithHostErrno) {
  set_host_errno(0);
  EXPECT_EQ(call(delete_shm_stats_file, nullptr), success);
  EXPECT_EQ(host_errno(), host_enoent);
}

// The name is built afresh on every call: a forked child addresses its own object.
TEST_F(StatsRegion, NameFollowsTheCallingProcess) {
  record warm = stats_record(0, page, page, 0);
  ASSERT_EQ(create(warm), success);
  pid_t child = fork();
  if (child == 0) {
    record r = stats_record(0, page, page, 0);
    _exit(call(get_shm_stats_vma, r.data()) == success ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  EXPECT_EQ(wstatus, 0);
  std::string child_name = object_name(child);
  EXPECT_EQ(access((host_object_path(child_name)).c_str(), F_OK), 0);
  EXPECT_EQ(unlink_object(child_name), 0);
}

// What another name may put under the statistics name while owned by the caller: a hard link
// to another object of ours, or a file that is no shared-memory object at all. Both are refused
// in both modes like another user's object: nothing is emptied, resized, mapped or unlinked.
TEST_F(StatsRegion, LinkedOrSpecialObjectIsRefused) {
  const std::string other_name = "ruk-test-other-" + std::to_string(getpid());
  const std::string other_path = host_object_path(other_name);
  struct refused_case {
    const char* what;
    bool hard_link;  // else a FIFO
  };
  if (!host_shm_name_holds_any_file)
    GTEST_SKIP() << "this host keeps its objects in no file system: no link or FIFO can take "
                    "an object's name";
  for (const refused_case& c : {refused_case{"hard link to another object", true},
                                refused_case{"FIFO under the name", false}}) {
    SCOPED_TRACE(c.what);
    unlink_object(name);
    unlink_object(other_name);
    if (c.hard_link) {
      int fd = open_object(other_name, O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "other object", 12), 12);
      close(fd);
      ASSERT_EQ(link(other_path.c_str(), path.c_str()), 0) << strerror(errno);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << strerror(errno);
    }

    size_t maps_before = handler_visible_mapping_count();
    record created = stats_record(0, page, 4 * page, 0);
    EXPECT_EQ(call(get_shm_stats_vma, created.data()), internal_error);
    EXPECT_EQ(created.get<uint64_t>(0), 0u);
    EXPECT_EQ(handler_visible_mapping_count(), maps_before);

    void* spot = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(spot, MAP_FAILED);
    mapped.push_back({spot, page});
    record attach = stats_record((uint64_t)(uintptr_t)spot, 2 * page, 0, 0);
    std::vector<uint8_t> before = attach.contents();
    EXPECT_EQ(call(get_shm_stats_vma, attach.data()), internal_error);
    EXPECT_EQ(attach.contents(), before);
    EXPECT_EQ(mapping_at((uint64_t)(uintptr_t)spot).perms, "---p");

    ASSERT_TRUE(object_exists()) << "the name was unlinked";
    if (c.hard_link) {
      struct stat other {};
      ASSERT_EQ(stat(other_path.c_str(), &other), 0);
      EXPECT_EQ(other.st_size, 12);
      EXPECT_EQ(other.st_nlink, 2u);
    } else {
      EXPECT_TRUE(S_ISFIFO(object_status().st_mode));
    }
    EXPECT_EQ(open_fd_count(), fds_before);
  }
  unlink_object(other_name);
}

// The owner check without root: a child whose own fstat reports another owner (the caller's
// id plus 65536, so an id narrowed to 16 bits anywhere reads as the caller's) sees the
// test's leftover as foreign, and one whose fstat fails cannot tell whose it is. Either way
// both modes refuse it and leave it as it was; so does a child whose getrlimit fails. The
// child without a fault shows that the same leftover is otherwise replaced.
TEST_F(StatsRegion, ForeignOrUnreadableLeftoverIsRefusedWithoutRoot) {
  struct fault_case {
    const char* fault;
    const char* outcome;  // what the child reports after its pid
    std::string object;   // the object's bytes afterwards
  };
  // The child's leftover fills a page, as much as its attach asks for: refused only by the check.
  std::string leftover = "leftover data";
  leftover.resize(page, '\0');
  const fault_case cases[] = {
      {"none", "create 00000000 base attach 00000000 unchanged rw-s fds-kept",
       std::string(host_shm_size(page), '\0')},
      {"foreign-owner", "create c00000e5 zero attach c00000e5 unchanged ---p fds-kept", leftover},
      {"fstat-fails", "create c00000e5 zero attach c00000e5 unchanged ---p fds-kept", leftover},
      // Without the file-size limit no size is known to be within it: refused before any open.
      {"getrlimit-fails", "create c00000e5 zero attach c00000e5 unchanged ---p fds-kept", leftover},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string command = fault_child_command(c.fault);
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    char line[256] = {};
    bool got_line = fgets(line, sizeof line, child) != nullptr;
    EXPECT_EQ(pclose(child), 0);
    ASSERT_TRUE(got_line);
    int child_pid = 0, consumed = 0;
    ASSERT_EQ(sscanf(line, "%d %n", &child_pid, &consumed), 1);
    std::string outcome(line + consumed);
    if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
    EXPECT_EQ(outcome, c.outcome);

    std::string child_path = host_object_path(object_name(child_pid));
    struct stat s {};
    ASSERT_EQ(stat(child_path.c_str(), &s), 0) << "the child's object is gone";
    EXPECT_EQ(s.st_uid, geteuid());
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    std::string text(c.object.size(), 'x');
    int fd = open(child_path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), (ssize_t)text.size());
    close(fd);
    EXPECT_EQ(s.st_size, (off_t)c.object.size());
    EXPECT_EQ(text, c.object);
    unlink_object(object_name(child_pid));
  }
}

// The name is predictable and /dev/shm is shared by all users: another user's object is
// refused in both modes and never emptied, resized or unlinked.
TEST_F(StatsRegion, ForeignObjectIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give an object to another user "
                    "(ForeignOrUnreadableLeftoverIsRefusedWithoutRoot runs "
                    "without it)";
  // Above 65535, with the caller's low 16 bits: an id narrowed anywhere reads as the caller's.
  const uid_t foreign = 0x10000 + (geteuid() & 0xFFFF);
  make_object("foreign data");
  int fd = open_object(name, O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, foreign, foreign), 0);
  close(fd);

  record created = stats_record(0, page, 4 * page, 0);
  EXPECT_EQ(call(get_shm_stats_vma, created.data()), internal_error);
  EXPECT_EQ(created.get<uint64_t>(0), 0u);

  void* spot = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(spot, MAP_FAILED);
  mapped.push_back({spot, page});
  record attach = stats_record((uint64_t)(uintptr_t)spot, page, 0, 0);
  std::vector<uint8_t> before = attach.contents();
  EXPECT_EQ(call(get_shm_stats_vma, attach.data()), internal_error);
  EXPECT_EQ(attach.contents(), before);
  EXPECT_EQ(mapping_at((uint64_t)(uintptr_t)spot).perms, "---p");

  ASSERT_TRUE(object_exists());
  EXPECT_EQ(object_status().st_uid, foreign);
  EXPECT_EQ(object_status().st_size, 12);
  EXPECT_EQ(object_text(12), "foreign data");
  EXPECT_EQ(open_fd_count(), fds_before);
}
