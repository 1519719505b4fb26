// SPDX-License-Identifier: MIT
// Directory reads of the stand-in, counted through the linker's --wrap of getdents64 (a read
// ends with the call that returns nothing): a search that queries a directory and then probes
// names in it reads it once, a directory where the query matched nothing keeps no listing, and
// a directory that changes between calls is read again, so no call answers from an old
// listing. The status calls are wrapped too, to drop the nanoseconds of every time as file
// systems of whole seconds do.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/clock_set_back.h"
#include "../support/launch_support.h"
#include "../support/temp_tree.h"
#include "../support/whole_second_times.h"

#include "../../platform/posix/standin.h"
#include "../support/host_includes.h"

extern "C" {
ssize_t __real_getdents64(int fd, void* buffer, size_t size);
}

namespace {
int reads;
}  // namespace

extern "C" {
ssize_t __wrap_getdents64(int fd, void* buffer, size_t size) {
  ssize_t got = __real_getdents64(fd, buffer, size);
  if (got == 0) reads++;
  return got;
}
}

namespace {

class Listing : public temp_tree {
 protected:
  // Waits until the coarse clock has passed the directory's last change: only then may a read
  // of it be kept (a change in the same clock tick could leave its times as they were).
  void settle(const std::string& relative) {
    struct stat info;
    ASSERT_EQ(stat((root + "/" + relative).c_str(), &info), 0);
    for (;;) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (now.tv_sec > info.st_ctim.tv_sec ||
          (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
        return;
      usleep(1000);
    }
  }

  bool finds(const std::u16string& pattern, std::u16string* first = nullptr) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    if (first) *first = data.cFileName;
    FindClose(find);
    return true;
  }

  bool exists(const std::u16string& name) {
    return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

// A query reads the directory and keeps nothing; the first probe that misses exactly reads it
// once more and keeps that listing, which answers every later probe and query.
TEST_F(Listing, AQueryAndItsProbesReadTheDirectoryTwiceAtMost) {
  make_file("bin/Tool.EXE");
  make_file("other/x");
  settle("bin");
  settle("other");
  reads = 0;
  EXPECT_TRUE(finds(u"bin\\tool.*"));
  EXPECT_EQ(reads, 1);
  // A probe of the exact name reads nothing.
  EXPECT_TRUE(exists(u"bin\\Tool.EXE"));
  EXPECT_EQ(reads, 1);
  // Probes that miss, exactly and case-blind, and one found case-blind.
  for (const char16_t* extension : {u".bat", u".com", u".cmd", u".BAT", u""})
    EXPECT_FALSE(exists(u"bin\\tool" + std::u16string(extension)));
  EXPECT_TRUE(exists(u"bin\\tool.exe"));
  EXPECT_EQ(reads, 2);
  // A directory where the query matched nothing keeps no listing: each query reads it; the
  // one kept for bin answers its queries.
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(finds(u"other\\tool.*"));
    EXPECT_TRUE(finds(u"bin\\TOOL.*"));
  }
  EXPECT_EQ(reads, 5);
  // One whose case-blind lookup read it keeps that listing for the next questions.
  EXPECT_FALSE(exists(u"other\\TOOL.exe"));
  EXPECT_FALSE(exists(u"other\\Tool.bat"));
  EXPECT_FALSE(finds(u"other\\tool.*"));
  EXPECT_EQ(reads, 6);
}

// FindNextFileW answers from the read that found the first match: a query and all its matches
// read the directory once, whether or not a listing of it is kept, and in name order.
TEST_F(Listing, AQueryAndItsLaterMatchesReadTheDirectoryOnce) {
  for (const char* name : {"tool.exe", "TOOL.bat", "tool", "Tool.a", "toolbox", "x"})
    make_file(std::string("bin/") + name);
  const std::vector<std::u16string> expected = {u"tool", u"Tool.a", u"TOOL.bat", u"tool.exe"};
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "a listing kept" : "no listing kept");
    if (kept) {
      settle("bin");
      EXPECT_FALSE(exists(u"bin\\tool.com"));  // a miss reads the directory and keeps it
    }
    reads = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((root_win + u"\\bin\\tool.*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> names = {data.cFileName};
    while (FindNextFileW(find, &data)) names.push_back(data.cFileName);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(find);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(reads, kept ? 0 : 1);
  }
}

TEST_F(Listing, ChangesBetweenCallsAreSeen) {
  make_file("bin/tool.zip");
  settle("bin");
  EXPECT_TRUE(finds(u"bin\\tool.*"));
  EXPECT_FALSE(exists(u"bin\\TOOL.EXE"));
  // Made at once after the read: in the same clock tick, as likely as not.
  make_file("bin/Tool.exe");
  EXPECT_TRUE(exists(u"bin\\TOOL.EXE"));
  EXPECT_TRUE(finds(u"bin\\TOOL.E*"));
  ASSERT_EQ(rename((root + "/bin/Tool.exe").c_str(), (root + "/bin/Tool.cmd").c_str()), 0);
  EXPECT_FALSE(exists(u"bin\\tool.exe"));
  EXPECT_TRUE(exists(u"bin\\tool.CMD"));
  EXPECT_FALSE(finds(u"bin\\tool.e*"));
  ASSERT_EQ(unlink((root + "/bin/Tool.cmd").c_str()), 0);
  EXPECT_FALSE(exists(u"bin\\tool.cmd"));
  // A query asked again of a changed directory, and exact names made after a kept read.
  settle("bin");
  std::u16string first;
  ASSERT_TRUE(finds(u"bin\\tool.*", &first));
  EXPECT_EQ(first, u"tool.zip");
  make_file("bin/tool.a");
  ASSERT_TRUE(finds(u"bin\\tool.*", &first));
  EXPECT_EQ(first, u"tool.a");
  settle("bin");
  EXPECT_FALSE(exists(u"bin\\new.exe"));
  make_file("bin/new.exe");
  EXPECT_TRUE(exists(u"bin\\new.exe"));
  // A directory put in the place of another under the same name is a different directory.
  settle("bin");
  EXPECT_TRUE(finds(u"bin\\tool.*"));
  ASSERT_EQ(rename((root + "/bin").c_str(), (root + "/old").c_str()), 0);
  make_file("bin/TOOL.ZIP");
  make_file("bin/tool.bat");
  EXPECT_TRUE(exists(u"bin\\Tool.Bat"));
  EXPECT_TRUE(exists(u"bin\\tool.zip"));
  EXPECT_TRUE(exists(u"old\\TOOL.ZIP"));
}

// Where times hold whole seconds, a change in the second of the read leaves the directory's
// times as they were: such a read is not kept, so a name made after it in the same second is
// found, by the query and by the case-blind probe alike.
TEST_F(Listing, WholeSecondTimesKeepNoListingAChangeCouldHideBehind) {
  whole_second_times = true;
  make_file("bin/tool.zip");
  for (int attempt = 0; attempt < 3; attempt++) {
    // Begins early in a second, so that the steps below fall in one second of the clock.
    struct timespec now;
    do {
      usleep(1000);
      clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_nsec > 200000000);
    std::string name = "bin/Tool" + std::to_string(attempt) + ".exe";
    make_file("bin/tool.zip." + std::to_string(attempt));  // the directory changes now
    EXPECT_TRUE(finds(u"bin\\tool.*"));
    make_file(name);
    std::u16string upper = u"bin\\TOOL" + wide(std::to_string(attempt)) + u".EXE";
    EXPECT_TRUE(exists(upper)) << name;
    EXPECT_TRUE(finds(u"bin\\tool" + wide(std::to_string(attempt)) + u".e*")) << name;
  }
  whole_second_times = false;
}

// A system clock set back lets a file changed now take the times of one changed before (here
// whole seconds, the clock three seconds ahead at the first read, then set back): no listing
// kept before answers after that, and GetBinaryTypeW, which keeps no answer, reads the file.
TEST_F(Listing, NothingKeptBeforeTheClockWasSetBackAnswers) {
  whole_second_times = true;
  std::string script = "#!/bin/sh\nexit 0\n", document(script.size(), 'x');
  make_file("bin/tool.zip");
  for (int attempt = 0; attempt < 3; attempt++) {
    SCOPED_TRACE(attempt);
    // Begins early in a second, so that the steps below fall in one second of the clock.
    struct timespec now;
    do {
      usleep(1000);
      clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_nsec > 200000000);
    std::string program = root + "/bin/prog" + std::to_string(attempt);
    write_file(program, script, 0755);
    std::u16string name = root_win + u"\\bin\\prog" + wide(std::to_string(attempt));
    clock_ahead = 3;
    DWORD type;
    EXPECT_TRUE(GetBinaryTypeW(name.c_str(), &type));
    EXPECT_FALSE(exists(u"bin\\tool.exe"));  // the listing read and kept
    clock_ahead = 0;
    write_file(program, document, 0755);  // the same size, the same second
    make_file("bin/Tool.exe");
    EXPECT_FALSE(GetBinaryTypeW(name.c_str(), &type));
    EXPECT_TRUE(exists(u"bin\\TOOL.EXE"));
    ASSERT_EQ(unlink((root + "/bin/Tool.exe").c_str()), 0);
  }
  whole_second_times = false;
}

// Names compare uppercased (Unicode's simple uppercase mapping). The listings and the queries
// decide on a host name's ASCII bytes alone except where a unit above U+007F uppercases into
// ASCII; the set of those targets is generated with the table, and must be exactly the one
// the table gives, with the inline ASCII rule the table's own first page.
TEST(UppercaseTable, TheAsciiFastPathsAgreeWithIt) {
  bool reached[0x80] = {};
  for (unsigned u = 0x80; u <= 0xFFFF; u++) {
    WCHAR upper = standin_upper_case(static_cast<WCHAR>(u));
    if (upper < 0x80) reached[upper] = true;
  }
  for (WCHAR a = 0; a < 0x80; a++) {
    EXPECT_EQ(standin_uppercased_from_beyond_ascii(a), reached[a]) << static_cast<int>(a);
    WCHAR from_table = static_cast<WCHAR>(a + standin_upper_deltas[standin_upper_pages[0]][a]);
    EXPECT_EQ(standin_upper_ascii(a), from_table) << static_cast<int>(a);
  }
  const struct {
    WCHAR unit, upper;
  } rows[] = {
      {0x212A, 0x212A},                                      // KELVIN SIGN: no K
      {0x2126, 0x2126},                                      // OHM SIGN: no omega
      {0x212B, 0x212B},                                      // ANGSTROM SIGN: no A with ring
      {0x1E9E, 0x1E9E},                                      // LATIN CAPITAL LETTER SHARP S
      {0x00DF, 0x00DF},                                      // sharp s: SS only in the full mapping
      {0x0131, u'I'},                                        // dotless i
      {0x0130, 0x0130},                                      // dotted capital I
      {u'i', u'I'},     {0x017F, u'S'},                      // long s
      {0x03C2, 0x03A3},                                      // final sigma
      {0x03C9, 0x03A9}, {0x00E5, 0x00C5}, {0x01C5, 0x01C4},  // a title-case letter
      {0xFF41, 0xFF21}, {0xD801, 0xD801},                    // a surrogate stays
  };
  for (const auto& r : rows)
    EXPECT_EQ(standin_upper_case(r.unit), r.upper) << static_cast<unsigned>(r.unit);
}

// Each unit beyond ASCII whose uppercase is ASCII is found through that ASCII letter by the
// lookup, a probe and a query, and the other way round, whatever its bytes.
TEST_F(Listing, UnitsBeyondAsciiThatUppercaseIntoItAreFoundThroughIt) {
  int found = 0;
  for (unsigned u = 0x80; u <= 0xFFFF; u++) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    WCHAR upper = standin_upper_case(static_cast<WCHAR>(u));
    if (upper >= 0x80) continue;
    found++;
    std::u16string beyond = u"x" + std::u16string(1, static_cast<WCHAR>(u)) + u"y";
    std::u16string ascii = u"X" + std::u16string(1, upper) + u"Y";
    std::string dir = "unit" + std::to_string(u);
    make_file(dir + "/" + narrow(beyond) + ".exe");
    make_file(dir + "/plain/" + narrow(ascii) + ".exe");
    std::u16string d = wide(dir);
    SCOPED_TRACE(u);
    EXPECT_TRUE(exists(d + u"\\" + ascii + u".exe"));
    EXPECT_TRUE(finds(d + u"\\" + ascii + u".*"));
    EXPECT_TRUE(finds(d + u"\\" + ascii + u"*"));
    EXPECT_TRUE(exists(d + u"\\plain\\" + beyond + u".exe"));
    EXPECT_TRUE(finds(d + u"\\plain\\" + beyond + u".*"));
    DWORD error;
    standin_listing* listing = standin_read_directory(AT_FDCWD, dir.c_str(), &error);
    ASSERT_NE(listing, nullptr);
    std::u16string name = ascii + u".EXE";
    const char* entry = standin_listing_find(listing, nullptr, name.c_str(), name.size());
    EXPECT_EQ(entry ? std::string(entry) : "(none)", narrow(beyond) + ".exe");
  }
  EXPECT_GT(found, 0);
}

// The rule itself: a time in whole seconds may stand for any moment of two seconds (FAT
// keeps two), one in whole milliseconds for a millisecond, one in nanoseconds for itself.
TEST(ListingRule, AReadIsKeptOnlyAWholeStepAfterTheLastChange) {
  struct {
    long long mtime_ns, ctime_ns, began_ns;
    bool kept;
  } rows[] = {
      {1000000123, 1000000123, 1000000124, true},      // nanosecond times: any time before
      {1000000123, 1000000123, 1000000123, false},     // the same moment: a change may follow
      {1000000123, 1000000200, 1000000150, false},     // one time after the read
      {10000000000, 10000000000, 11500000000, false},  // whole seconds: 1.5 s is not enough
      {10000000000, 10000000000, 12000000000, true},  {10000000000, 9000000000, 11999999999, false},
      {10005000000, 10005000000, 10005500000, false},  // whole milliseconds
      {10005000000, 10005000000, 10006000000, true},
  };
  for (const auto& r : rows) {
    struct stat info = {};
    info.st_mtim = {static_cast<time_t>(r.mtime_ns / 1000000000), r.mtime_ns % 1000000000};
    info.st_ctim = {static_cast<time_t>(r.ctime_ns / 1000000000), r.ctime_ns % 1000000000};
    struct timespec began = {static_cast<time_t>(r.began_ns / 1000000000), r.began_ns % 1000000000};
    EXPECT_EQ(standin_listing_keepable(&info, &began), r.kept)
        << r.mtime_ns << " " << r.ctime_ns << " " << r.began_ns;
  }
}
}  // namespace
