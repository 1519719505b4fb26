// SPDX-License-Identifier: MIT
// FormatMessageW for system messages: the inserts, a text for every code the stand-in produces,
// caller buffers and unknown codes.
#include <errno.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../../platform/posix/standin.h"
#include "../support/options_support.h"

namespace {

// Checks the system texts FormatMessageW gives, mostly through buffers the call allocates and the
// test frees with LocalFree. system_text wraps one such lookup and turns a failure into an empty
// string, so the sweep over many codes can test each result as a plain string. The flags here are
// shared by these lookups: with ALLOCATE_BUFFER the buffer argument is really the address of a
// pointer, hence the casts, and with ARGUMENT_ARRAY the last argument is an array of ULONG_PTR
// instead of a va_list.
const DWORD system_flags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY;

TEST(FormatMessage, FillsTheFirstInsert) {
  // %1 is filled from args[0], which carries the address of a NUL-terminated UTF-16 string as an
  // integer.
  ULONG_PTR args[1] = {reinterpret_cast<ULONG_PTR>(u"C:\\x.exe")};
  WCHAR* message = nullptr;
  DWORD n = FormatMessageW(system_flags, nullptr, ERROR_BAD_EXE_FORMAT, 0,
                           reinterpret_cast<WCHAR*>(&message), 0, args);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::u16string(message), u"C:\\x.exe is not a valid Win32 application.\n");
  // The count returned leaves out the terminating NUL.
  EXPECT_EQ(n, std::u16string(message).size());
  LocalFree(message);
}

// The text for `code` with "f" as its insert; empty when FormatMessageW has none.
std::u16string system_text(DWORD code) {
  // The insert holds neither '%' nor a carriage return, so either one found in a result comes from
  // the message text itself.
  ULONG_PTR args[1] = {reinterpret_cast<ULONG_PTR>(u"f")};
  WCHAR* message = nullptr;
  DWORD n =
      FormatMessageW(system_flags, nullptr, code, 0, reinterpret_cast<WCHAR*>(&message), 0, args);
  // Copies exactly the n units reported, and does so before the buffer is freed below.
  std::u16string text = n && message ? std::u16string(message, n) : u"";
  if (message) LocalFree(message);
  return text;
}

// A reason for every failure the stand-in can report: each code its errno translation yields,
// each error code it names, and each shell result in hInstApp. A text ends in one line feed
// and no carriage return, and has no insert left unfilled.
TEST(FormatMessage, EveryCodeTheStandInProducesHasAText) {
  std::vector<DWORD> codes;
  // The range takes in 0 and numbers that name no errno, so whatever the translation falls back to
  // needs a text as well.
  for (int error_number = 0; error_number < 4096; error_number++)
    codes.push_back(standin_error_from_errno(error_number));
  const DWORD named[] = {ERROR_SUCCESS,
                         ERROR_INVALID_FUNCTION,
                         ERROR_FILE_NOT_FOUND,
                         ERROR_PATH_NOT_FOUND,
                         ERROR_ACCESS_DENIED,
                         ERROR_INVALID_HANDLE,
                         ERROR_NOT_ENOUGH_MEMORY,
                         ERROR_BAD_FORMAT,
                         ERROR_OUTOFMEMORY,
                         ERROR_INVALID_DRIVE,
                         ERROR_NO_MORE_FILES,
                         ERROR_GEN_FAILURE,
                         ERROR_HANDLE_DISK_FULL,
                         ERROR_NOT_SUPPORTED,
                         ERROR_BAD_NETPATH,
                         ERROR_INVALID_PARAMETER,
                         ERROR_BROKEN_PIPE,
                         ERROR_CALL_NOT_IMPLEMENTED,
                         ERROR_INSUFFICIENT_BUFFER,
                         ERROR_INVALID_NAME,
                         ERROR_MOD_NOT_FOUND,
                         ERROR_PROC_NOT_FOUND,
                         ERROR_BAD_PATHNAME,
                         ERROR_BAD_EXE_FORMAT,
                         ERROR_ENVVAR_NOT_FOUND,
                         ERROR_FILENAME_EXCED_RANGE,
                         ERROR_DIRECTORY,
                         ERROR_MR_MID_NOT_FOUND,
                         ERROR_INVALID_FLAGS,
                         ERROR_NO_ASSOCIATION,
                         ERROR_RESOURCE_DATA_NOT_FOUND,
                         ERROR_RESOURCE_TYPE_NOT_FOUND,
                         ERROR_RESOURCE_NAME_NOT_FOUND,
                         ERROR_RESOURCE_LANG_NOT_FOUND,
                         SE_ERR_FNF,
                         SE_ERR_PNF,
                         SE_ERR_ACCESSDENIED,
                         SE_ERR_OOM,
                         SE_ERR_NOASSOC,
                         11 /* the shell's bad format */};
  codes.insert(codes.end(), std::begin(named), std::end(named));
  // std::unique drops only neighbouring duplicates, so the sort has to come first. Repeats are
  // expected: SE_ERR_FNF and ERROR_FILE_NOT_FOUND are both 2, and many errno values can share one
  // code.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  for (DWORD code : codes) {
    std::u16string text = system_text(code);
    // More than one unit, so a bare line feed does not pass as a text. It must be an ASSERT:
    // back() below is undefined on an empty string.
    ASSERT_GT(text.size(), 1u) << "no text for " << code;
    EXPECT_EQ(text.back(), u'\n') << code;
    EXPECT_EQ(text.find(u'\r'), std::u16string::npos) << code;
    EXPECT_EQ(text.find(u'%'), std::u16string::npos) << code;
  }
  EXPECT_EQ(system_text(ERROR_NO_ASSOCIATION),
            u"No application is associated with the specified file for this operation.\n");
  // The codes that had none before, EMFILE's among them.
  EXPECT_EQ(system_text(standin_error_from_errno(EMFILE)), u"The system cannot open the file.\n");
  EXPECT_EQ(system_text(standin_error_from_errno(ELOOP)),
            u"The name of the file cannot be resolved by the system.\n");
}

TEST(FormatMessage, IgnoreInsertsKeepsThem) {
  WCHAR* message = nullptr;
  // Passing no arguments is fine here because the inserts are not read; 193 is
  // ERROR_BAD_EXE_FORMAT.
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, 193, 0, reinterpret_cast<WCHAR*>(&message), 0, nullptr),
            0u);
  EXPECT_EQ(std::u16string(message), u"%1 is not a valid Win32 application.\n");
  LocalFree(message);
}

TEST(FormatMessage, IntoACallerBuffer) {
  ULONG_PTR args[1] = {reinterpret_cast<ULONG_PTR>(u"p")};
  WCHAR buffer[64];
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  const std::u16string expected = u"p is not a valid Win32 application.\n";
  // The size counts WCHARs, not bytes. The text is 36 units, 37 with its NUL, so it fits in 64 but
  // not in the 10 offered next.
  EXPECT_EQ(FormatMessageW(flags, nullptr, 193, 0, buffer, 64, args), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
  // Cleared so that the code read afterwards can only come from the failing call.
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(flags, nullptr, 193, 0, buffer, 10, args), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FormatMessage, UnknownCodeFails) {
  WCHAR* message = nullptr;
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(system_flags, nullptr, 0x12345, 0, reinterpret_cast<WCHAR*>(&message), 0,
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // A failed call leaves the caller's pointer null, so there is nothing to free.
  EXPECT_EQ(message, nullptr);
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 0, 0,
                           reinterpret_cast<WCHAR*>(&message), 0, nullptr),
            0u);
  // A message taken from a string has to fail with some error; which one is left open.
  EXPECT_NE(GetLastError(), 0u);
}

}  // namespace
