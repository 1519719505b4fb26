// SPDX-License-Identifier: MIT
// What search_path asks of the file system and the heap, counted through the linker's --wrap
// of FindFirstFileW, FindNextFileW, GetFileAttributesW, HeapAlloc and _wcsdup (the calls
// search_path.cpp makes from the launcher's own objects), and of getdents64 (the stand-in's
// directory reads). A directory without a match costs one query, one with a match one query
// and its listing, each directory is read once, and nothing is allocated until a file is
// found, then exactly one copy.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_tree.h"

#include "../support/host_includes.h"

extern "C" {
HANDLE WINAPI __real_FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data);
BOOL WINAPI __real_FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW find_data);
DWORD WINAPI __real_GetFileAttributesW(LPCWSTR file_name);
LPVOID WINAPI __real_HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
WCHAR* __real__wcsdup(const WCHAR* text);
ssize_t __real_getdents64(int fd, void* buffer, size_t size);
}

namespace {

// The calls in the order made while `recording`, each as "<kind> <name>".
bool recording;
// A call on a name that begins with `refused` fails with `refusal` (when it is not empty).
std::u16string refused;
DWORD refusal;

bool refuse(const WCHAR* name) {
  if (refused.empty() || std::u16string(name).compare(0, refused.size(), refused) != 0)
    return false;
  SetLastError(refusal);
  return true;
}
std::vector<std::string>* events = new std::vector<std::string>;  // never freed: see below
// Directories read while `recording` (a read ends with the call that returns nothing).
int directory_reads;

void note(const char* kind, const WCHAR* name) {
  if (recording) events->push_back(std::string(kind) + (name ? " " + narrow(name) : ""));
}

}  // namespace

extern "C" {
HANDLE WINAPI __wrap_FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data) {
  note("find", file_name);
  if (refuse(file_name)) return INVALID_HANDLE_VALUE;
  return __real_FindFirstFileW(file_name, find_data);
}
BOOL WINAPI __wrap_FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW find_data) {
  note("next", nullptr);
  return __real_FindNextFileW(find, find_data);
}
DWORD WINAPI __wrap_GetFileAttributesW(LPCWSTR file_name) {
  note("attributes", file_name);
  if (refuse(file_name)) return INVALID_FILE_ATTRIBUTES;
  return __real_GetFileAttributesW(file_name);
}
LPVOID WINAPI __wrap_HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  note("HeapAlloc", nullptr);
  return __real_HeapAlloc(heap, flags, bytes);
}
WCHAR* __wrap__wcsdup(const WCHAR* text) {
  note("_wcsdup", text);
  return __real__wcsdup(text);
}
ssize_t __wrap_getdents64(int fd, void* buffer, size_t size) {
  ssize_t got = __real_getdents64(fd, buffer, size);
  if (recording && got == 0) directory_reads++;
  return got;
}
}

namespace {

// The copies search_path makes live until the process ends; kept reachable for the leak check.
std::vector<const void*>* kept = new std::vector<const void*>;

class CountedLookup : public temp_tree {
 protected:
  void SetUp() override {
    temp_tree::SetUp();
    unset_variable("PATH");
    unset_variable("PATHEXT");
  }

  // PATH of `count` directories d0, d1, ..., each holding files of other names only.
  std::vector<std::string> make_path(int count) {
    std::vector<std::string> directories;
    std::string path;
    for (int i = 0; i < count; i++) {
      std::string name = "d" + std::to_string(i);
      make_file(name + "/progx.exe");
      make_file(name + "/other.exe");
      directories.push_back(narrow(root_win) + "\\" + name);
      path += (i ? ";" : "") + directories.back();
    }
    set_variable("PATH", path);
    return directories;
  }

  // search_path with fresh settings; the calls it made.
  std::vector<std::string> search(const std::u16string& target) {
    store_default_settings();
    events->clear();
    directory_reads = 0;
    recording = true;
    search_path(target.c_str());
    recording = false;
    kept->push_back(launch_settings.shell_execute.lpFile);
    return *events;
  }
};

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; i++) result += text;
  return result;
}

std::string describe(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& c : calls) text += "\n  " + c;
  return text;
}

// A miss: one query per search-list element ("." first), no attribute probe for a target
// without a full stop, no allocation, and the target stays as given.
TEST_F(CountedLookup, ADirectoryWithoutAMatchCostsOneQuery) {
  for (int count : {0, 1, 3, 12}) {
    SCOPED_TRACE("directories on PATH: " + std::to_string(count));
    std::vector<std::string> directories = make_path(count);
    std::vector<std::string> expected = {"find " + narrow(root_win) + "\\prog.*"};
    for (const std::string& d : directories) expected.push_back("find " + d + "\\prog.*");
    std::u16string target = u"prog";
    std::vector<std::string> calls = search(target);
    EXPECT_EQ(calls, expected) << describe(calls);
    EXPECT_EQ(launch_settings.shell_execute.lpFile, target.c_str());
  }
}

// A directory named again, however it is written, is not searched again: it holds nothing the
// first search did not find.
TEST_F(CountedLookup, ADirectoryIsSearchedOnceHoweverOftenPathNamesIt) {
  std::vector<std::string> d = make_path(2);
  std::string here = narrow(root_win);
  const struct {
    std::string path;
    std::vector<std::string> searched;
  } rows[] = {
      {d[0] + ";" + d[1] + ";" + d[0] + ";" + d[1] + "\\;" + d[0], {d[0], d[1]}},
      {".;" + here + ";" + here + "\\d0\\..;" + d[1], {d[1]}},
      {d[1] + ";\"" + d[1] + "\";" + d[1] + "\\.\\;" + d[0], {d[1], d[0]}},
      // More elements than the frame's table holds: the table on the heap.
      {repeated(d[0] + ";", 130) + d[1] + ";" + repeated(d[0] + "\\;" + d[1] + ";", 30),
       {d[0], d[1]}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    set_variable("PATH", r.path);
    std::vector<std::string> expected = {"find " + here + "\\prog.*"};
    for (const std::string& dir : r.searched) expected.push_back("find " + dir + "\\prog.*");
    std::vector<std::string> calls = search(u"prog");
    EXPECT_EQ(calls, expected) << describe(calls);
  }
}

// A query or probe that fails for want of memory or descriptors ends the lookup with that
// failure: a later directory's file is never taken for one in a directory that could not be
// read.
TEST_F(CountedLookup, AResourceFailureEndsTheLookupWithThatFailure) {
  std::vector<std::string> d = make_path(2);
  make_file("d0/prog.exe");
  make_file("d1/prog.exe");
  set_variable("PATHEXT", ".exe");
  const struct {
    std::string refused;
    DWORD error;
    const char* message;
  } rows[] = {
      {d[0] + "\\prog.*", ERROR_NOT_ENOUGH_MEMORY, "Not enough memory"},
      {d[0] + "\\prog.exe", ERROR_NOT_ENOUGH_MEMORY, "Not enough memory"},
      {d[0] + "\\prog.*", ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
      {d[0] + "\\prog.exe", ERROR_OUTOFMEMORY, "Not enough memory"},
  };
  std::string out = root + "/stdout.txt";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.refused + " " + std::to_string(r.error));
    // Forked, so that the child writes where this process reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          dup2(fd, 2);
          refused = wide(r.refused);
          refusal = r.error;
          search_path(u"prog");
          _exit(0);  // the lookup went on
        },
        ::testing::ExitedWithCode(1), "");
    std::ifstream written(out);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_NE(text.str().find(r.message), std::string::npos) << text.str();
  }
  // The same names found when nothing fails: the first directory's.
  std::vector<std::string> calls = search(u"prog");
  EXPECT_EQ(narrow(launch_settings.shell_execute.lpFile), d[0] + "\\prog.exe");
}

// A target with a full stop is first probed as it stands, once per element, then queried.
TEST_F(CountedLookup, ANameWithAFullStopCostsOneProbeAndOneQuery) {
  std::vector<std::string> directories = make_path(3);
  std::vector<std::string> expected;
  std::vector<std::string> all = {narrow(root_win)};
  all.insert(all.end(), directories.begin(), directories.end());
  for (const std::string& d : all) {
    expected.push_back("attributes " + d + "\\doc.txt");
    expected.push_back("find " + d + "\\doc.txt.*");
  }
  std::vector<std::string> calls = search(u"doc.txt");
  EXPECT_EQ(calls, expected) << describe(calls);
}

// An extension too long for the 260-character candidate is passed over, never probed.
const std::string long_extension_first = "." + std::string(300, 'x') + ";.exe";

// A find: only the directory that holds the file is listed, by the query that found the name
// there (d3 holds prog.exe, progx.exe and other.exe: the query of prog.* lists prog.exe alone,
// and one FindNextFileW a name after the first follows, until the first extension is spelled),
// and only the extension that a listed name spells is probed, with those before it that a
// listing cannot answer for (the empty one, one without a full stop, one with a separator).
// Each directory is read once, but for the case-blind lookup of a probe whose spelling is not
// the file's: one more read of d3 for each such probe (d3 changed a moment before, so the
// read is not kept). The one allocation is the copy of the file's name, made last.
TEST_F(CountedLookup, TheExtensionsAreProbedOnlyWhereTheNameIs) {
  const struct {
    const char* pathext;  // nullptr: unset, which the stand-in presents as ".bat;.com;.cmd;.exe;"
    const char* file;
    int nexts;
    std::vector<const char*> probed;
    int reads_of_d3 = 1;
  } cases[] = {
      // Set but empty: the lookup's own default ".bat;.com;.cmd;.exe".
      {"", "prog.exe", 1, {".exe"}},
      {"", "prog.bat", 0, {".bat"}},  // the first extension: nothing more is listed
      {".com;.exe", "prog.exe", 1, {".exe"}},
      {nullptr, "prog.exe", 1, {".exe"}},
      {nullptr, "prog", 1, {""}},
      {".EXE;.exe", "prog.exe", 0, {".EXE"}, 2},  // case-blind: the first spelling wins
      {long_extension_first.c_str(), "prog.exe", 1, {".exe"}},
      // An element given again is probed once, where it first stands.
      {".com;.com;;.exe;.com;;;.exe", "prog.exe", 1, {"", ".exe"}, 2},
      {";;;;;;;;", "prog", 1, {""}},
      // What a listing cannot answer for is probed in its place: progx.exe is found here (the
      // query found prog.exe), not in the earlier directories that hold it.
      {"x.exe;\\a;.com;.exe", "prog.exe", 1, {"x.exe"}},
      {"y.exe;\\a;.com;.exe", "prog.exe", 1, {"y.exe", "\\a", ".exe"}, 3},
      {".exe;x.exe", "prog.exe", 0, {".exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pathext ? c.pathext : "(unset)").substr(0, 20) + " " + c.file);
    if (c.pathext)
      set_variable("PATHEXT", c.pathext);
    else
      unset_variable("PATHEXT");
    std::vector<std::string> directories = make_path(4);
    make_file("d3/" + std::string(c.file));
    std::string last = directories.back();
    std::vector<std::string> expected = {"find " + narrow(root_win) + "\\prog.*"};
    for (const std::string& d : directories) expected.push_back("find " + d + "\\prog.*");
    for (int i = 0; i < c.nexts; i++) expected.push_back("next");
    for (const char* e : c.probed) expected.push_back("attributes " + last + "\\prog" + e);
    std::string found = last + "\\prog" + c.probed.back();
    expected.push_back("_wcsdup " + found);
    std::vector<std::string> calls = search(u"prog");
    EXPECT_EQ(calls, expected) << describe(calls);
    ASSERT_NE(launch_settings.shell_execute.lpFile, nullptr);
    EXPECT_EQ(narrow(launch_settings.shell_execute.lpFile), found);
    // The current directory and d0 to d2 once each, d3 as the row says.
    EXPECT_EQ(directory_reads, 4 + c.reads_of_d3);
    std::remove((root + "/d3/" + c.file).c_str());
  }
}

}  // namespace
