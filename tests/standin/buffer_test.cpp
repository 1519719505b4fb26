// SPDX-License-Identifier: MIT
// The stand-in's growing blocks, and the calls that build names in them when a block cannot
// grow: each growth refused in turn (realloc is wrapped), a call answers as it does with
// memory or fails with ERROR_NOT_ENOUGH_MEMORY, and leaks nothing (the sanitizer build checks).
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "../../platform/posix/standin.h"
#include "../support/temp_tree.h"

// The stand-in is linked with --wrap=realloc: growth number `refused` (from 0) of the armed
// run fails.
static long refused = -1;
static long growths;

extern "C" void* __real_realloc(void* block, size_t bytes);
extern "C" void* __wrap_realloc(void* block, size_t bytes) {
  if (refused >= 0 && growths++ == refused) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_realloc(block, bytes);
}

namespace {

TEST(Buffer, TextsKeepTheirBytesAndTheirTerminatorAsTheyGrow) {
  standin_text text{};
  EXPECT_STREQ(standin_text_string(&text), "");
  std::string expected;
  for (int i = 0; i < 3000; i++) {
    char byte = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(standin_text_append(&text, &byte, 1));
    expected += byte;
    ASSERT_EQ(text.length, expected.size());
    ASSERT_EQ(text.data[text.length], 0);
  }
  EXPECT_EQ(std::string(text.data), expected);
  char* room = standin_text_extend(&text, 2);
  ASSERT_NE(room, nullptr);
  memcpy(room, "!?", 2);
  EXPECT_EQ(std::string(text.data), expected + "!?");
  standin_text_clear(&text);
  EXPECT_STREQ(standin_text_string(&text), "");
  standin_text_free(&text);

  standin_wide_text wide{};
  EXPECT_EQ(std::u16string(standin_wide_text_string(&wide)), u"");
  std::u16string wide_expected;
  for (int i = 0; i < 100; i++) {
    ASSERT_TRUE(standin_wide_text_append_string(&wide, u"\u00e9t\u00e9 "));
    wide_expected += u"\u00e9t\u00e9 ";
  }
  EXPECT_EQ(std::u16string(wide.data, wide.length), wide_expected);
  EXPECT_EQ(wide.data[wide.length], 0);
  standin_wide_text_free(&wide);
}

TEST(Buffer, GrowthThatWouldOverflowIsRefusedAndTheBlockKept) {
  size_t capacity = 0;
  char* block = static_cast<char*>(standin_grow(nullptr, &capacity, 3, 1));
  ASSERT_NE(block, nullptr);
  ASSERT_GE(capacity, 3u);
  memcpy(block, "ab", 3);
  size_t before = capacity;
  EXPECT_EQ(standin_grow(block, &capacity, SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(capacity, before);
  EXPECT_EQ(standin_grow(block, &capacity, 2, 1), block);  // room enough: nothing moves
  standin_text text{};
  ASSERT_TRUE(standin_text_append(&text, "xy", 2));
  EXPECT_EQ(standin_text_extend(&text, SIZE_MAX - 1), nullptr);
  EXPECT_EQ(text.length, 2u);
  EXPECT_STREQ(text.data, "xy");
  standin_text_free(&text);
  EXPECT_STREQ(block, "ab");
  free(block);
}

// What a call answered: its text, or the error it failed with.
struct answer {
  bool succeeded;
  std::u16string text;
  DWORD error;
};

class BufferRefused : public temp_tree {
 protected:
  // Runs `call` once with memory, then again refusing each growth in turn until a run needs
  // no more than were refused: every run answers the same or fails for want of memory.
  void sweep(const std::function<answer()>& call, const std::u16string& expected) {
    answer plain = call();
    ASSERT_TRUE(plain.succeeded) << plain.error;
    EXPECT_EQ(narrow(plain.text), narrow(expected));
    for (refused = 0;; refused++) {
      growths = 0;
      answer refusal = call();
      long needed = growths;
      growths = 0;
      if (needed <= refused) {
        refused = -1;
        EXPECT_TRUE(refusal.succeeded);
        EXPECT_EQ(narrow(refusal.text), narrow(expected));
        break;
      }
      if (refusal.succeeded) {
        EXPECT_EQ(narrow(refusal.text), narrow(expected)) << "growth " << refused << " refused";
      } else {
        EXPECT_EQ(refusal.error, ERROR_NOT_ENOUGH_MEMORY) << "growth " << refused << " refused";
      }
    }
    refused = -1;
  }
};

answer unix_path_answer(const std::u16string& windows_name) {
  DWORD error = 0;
  char* path = standin_unix_path(windows_name.c_str(), &error);
  if (!path) return answer{false, u"", error};
  answer result{true, wide(path), 0};
  free(path);
  return result;
}

answer full_path_answer(const std::u16string& name) {
  WCHAR buffer[MAX_PATH];
  WCHAR* file_part = nullptr;
  SetLastError(0);
  DWORD units = GetFullPathNameW(name.c_str(), MAX_PATH, buffer, &file_part);
  if (units == 0) return answer{false, u"", GetLastError()};
  return answer{true, std::u16string(buffer, units), 0};
}

TEST_F(BufferRefused, FullPathNames) {
  sweep([] { return full_path_answer(u"Z:\\a\\.\\b\\..\\c/d."); }, u"Z:\\a\\c\\d");
  sweep([] { return full_path_answer(u"\\\\server\\share\\x\\..\\y\\"); },
        u"\\\\server\\share\\y\\");
  sweep([] { return full_path_answer(u"\\\\.\\pipe\\p"); }, u"\\\\.\\pipe\\p");
  sweep([] { return full_path_answer(u"q:r\\s"); }, u"q:\\r\\s");
}

TEST_F(BufferRefused, UnixPathsFoundCaseBlind) {
  make_file("Dir/Sub/File");
  // The directory exists as written: its listing tells the last part.
  sweep([&] { return unix_path_answer(root_win + u"\\Dir\\Sub\\FILE"); },
        wide(root + "/Dir/Sub/File"));
  // Neither does: the walk from the root finds each part case-blind.
  sweep([&] { return unix_path_answer(root_win + u"\\dir\\sub\\file"); },
        wide(root + "/Dir/Sub/File"));
  sweep([&] { return unix_path_answer(u"dir\\sub\\..\\SUB\\file"); }, wide(root + "/Dir/Sub/File"));
}

TEST_F(BufferRefused, WindowsNamesAndPathErrors) {
  sweep(
      [] {
        WCHAR* name = standin_windows_path("a//b/");
        if (!name) return answer{false, u"", ERROR_NOT_ENOUGH_MEMORY};
        answer result{true, name, 0};
        free(name);
        return result;
      },
      root_win + u"\\a\\b\\");
  std::string missing = root + "/no/such";
  sweep(
      [&] {
        DWORD error = standin_path_error(missing.c_str(), ENOENT);
        if (error == ERROR_NOT_ENOUGH_MEMORY) return answer{false, u"", error};
        return answer{true, error == ERROR_PATH_NOT_FOUND ? u"path" : u"file", 0};
      },
      u"path");
}

TEST_F(BufferRefused, SystemMessagesWithInserts) {
  sweep(
      [] {
        const WCHAR* name = u"x.exe";
        ULONG_PTR arguments[] = {reinterpret_cast<ULONG_PTR>(name)};
        WCHAR* message = nullptr;
        SetLastError(0);
        DWORD units =
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                               FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           nullptr, 193, 0, reinterpret_cast<WCHAR*>(&message), 0, arguments);
        if (units == 0) return answer{false, u"", GetLastError()};
        answer result{true, std::u16string(message, units), 0};
        LocalFree(message);
        return result;
      },
      u"x.exe is not a valid Win32 application.\n");
}

// The shell's searches along PATH that find nothing, so that no run starts a process.
// A query gathers its later matches as it reads; where it cannot, FindNextFileW reads them.
TEST_F(BufferRefused, AQueryAndItsLaterMatches) {
  for (const char* name : {"tool.exe", "TOOL.bat", "tool", "Tool.a", "toolbox"})
    make_file(std::string("d/") + name, name);
  auto listed = [&] {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((root_win + u"\\d\\tool.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return answer{false, u"", GetLastError()};
    std::u16string names = data.cFileName;
    while (FindNextFileW(find, &data)) names += u" " + std::u16string(data.cFileName);
    DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return answer{false, u"", error};
    return answer{true, names, 0};
  };
  sweep(listed, u"tool Tool.a TOOL.bat tool.exe");
}

TEST_F(BufferRefused, ShellSearchesAlongPath) {
  set_variable("PATH", root + "/one:" + root + "/two::" + root + "/three");
  auto shell = [](const char16_t* file) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file;
    SetLastError(0);
    BOOL started = ShellExecuteExW(&info);
    EXPECT_FALSE(started);
    DWORD error = GetLastError();
    ULONG_PTR code = reinterpret_cast<ULONG_PTR>(info.hInstApp);
    if (error == ERROR_NOT_ENOUGH_MEMORY) {
      EXPECT_EQ(code, static_cast<ULONG_PTR>(SE_ERR_OOM));
      return answer{false, u"", error};
    }
    return answer{true, wide(std::to_string(code) + " " + std::to_string(error)), 0};
  };
  sweep([&] { return shell(u"https://example.org/"); },
        wide(std::to_string(SE_ERR_NOASSOC) + " " + std::to_string(ERROR_NO_ASSOCIATION)));
  sweep([&] { return shell(u"no-such-program"); },
        wide(std::to_string(SE_ERR_FNF) + " " + std::to_string(ERROR_FILE_NOT_FOUND)));
}

}  // namespace
