// SPDX-License-Identifier: MIT
// The process tests' fixture: record_child copied into a fresh directory, and the helpers
// that create it with CreateProcessW and wait for its end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "../../platform/posix/standin.h"
#include "../support/launch_support.h"

// The descriptors this process has open.
inline size_t open_descriptors() {
  size_t count = 0;
  DIR* table = opendir("/proc/self/fd");
  while (table && readdir(table)) count++;
  if (table) closedir(table);
  return count;
}

inline std::u16string win(const std::string& unix_path) {
  WCHAR* name = standin_windows_path(unix_path.c_str());
  std::u16string result = name ? name : u"";
  free(name);
  return result;
}

inline std::u16string wide(const std::string& text) {
  WCHAR* w = standin_utf16_from_utf8(text.c_str(), text.size(), nullptr);
  std::u16string result = w;
  free(w);
  return result;
}

// A minimal PE32+ header: "MZ", e_lfanew, "PE\0\0", the file header, the optional magic.
inline std::string pe_image() {
  std::string image(0x200, '\0');
  image[0] = 'M', image[1] = 'Z';
  image[0x3C] = 0x40;
  memcpy(&image[0x40], "PE\0\0", 4);
  image[0x44] = 0x64, image[0x45] = (char)0xAA;  // arm64
  image[0x58] = 0x0B, image[0x59] = 0x02;        // PE32+
  return image;
}

class StandinProcess : public ::testing::Test {
 protected:
  std::string dir, child, record_path;
  std::string saved_path;
  void SetUp() override {
    dir = make_temp_dir();
    child = dir + "/record_child";
    copy_file(RECORD_CHILD, child);
    record_path = dir + "/record";
    setenv("RECORD_FILE", record_path.c_str(), 1);
    unsetenv("RECORD_EXIT");
    unsetenv("RECORD_SLEEP");
    unsetenv("RECORD_SIGNAL");
    unsetenv("RECORD_GRANDCHILD");
    saved_path = getenv("PATH") ? getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    remove_tree(dir);
  }

  // CreateProcessW of record_child with the given command line and options.
  BOOL create(const std::u16string& command_line, PROCESS_INFORMATION* info, DWORD flags = 0,
              const WCHAR* directory = nullptr, BOOL inherit = FALSE,
              STARTUPINFOW* startup = nullptr) {
    STARTUPINFOW plain{};
    plain.cb = sizeof(plain);
    std::u16string line = command_line;
    std::u16string app = win(child);
    return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                          directory, startup ? startup : &plain, info);
  }

  DWORD finish(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
  }
};
