// Directory reads of the stand-in, counted through the linker's --wrap of fdopendir: a search
// that queries a directory and then probes names in it reads it once, and a directory that
// changes between calls is read again, so no call answers from an old listing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "../support/temp_tree.h"

#include "../support/host_includes.h"

extern "C" {
DIR* __real_fdopendir(int fd);
}

namespace {
int reads;
}

extern "C" DIR* __wrap_fdopendir(int fd) {
  reads++;
  return __real_fdopendir(fd);
}

namespace {

class listing : public temp_tree {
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

TEST_F(listing, a_query_and_its_probes_read_the_directory_once) {
  make_file("bin/Tool.EXE");
  make_file("other/x");
  settle("bin");
  settle("other");
  reads = 0;
  EXPECT_TRUE(finds(u"bin\\tool.*"));
  EXPECT_EQ(reads, 1);
  // Probes that miss, exactly and case-blind, and one found case-blind.
  for (const char16_t* extension : {u".bat", u".com", u".cmd", u".BAT", u""})
    EXPECT_FALSE(exists(u"bin\\tool" + std::u16string(extension)));
  EXPECT_TRUE(exists(u"bin\\tool.exe"));
  EXPECT_EQ(reads, 1);
  // Going back and forth between two unchanged directories reads each once.
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(finds(u"other\\tool.*"));
    EXPECT_TRUE(finds(u"bin\\TOOL.*"));
    EXPECT_FALSE(exists(u"other\\TOOL.exe"));
  }
  EXPECT_EQ(reads, 2);
}

TEST_F(listing, changes_between_calls_are_seen) {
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

}  // namespace
