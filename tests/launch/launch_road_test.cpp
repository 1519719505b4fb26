// SPDX-License-Identifier: MIT
// The launch and the wait against recorded platform calls: which road is taken, what
// CreateProcessW and ShellExecuteExW are given, the PATHEXT retry, and the wait's calls.
// launch.cpp and wait.cpp are compiled into this test with fakes of every call they make;
// the operations that end the process throw instead (fake_endings.h).
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <stdio.h>

#include "fake_endings.h"

namespace {

// Defines the platform calls beneath launch_target and wait_for_child so that they note what they
// are given and answer as the current test has arranged. A test fills in its fake_platform and the
// global launch_settings, runs one step through launch() or wait_exit_code(), and then compares
// the records. The fakes are plain functions and reach the record through the pointer fake, which
// SetUp must aim before a step runs. launch_settings carries both the input of a step and its
// results, such as hProcess, so SetUp restores its defaults for each test.
struct create_call {
  std::u16string application, command_line, directory, title;
  // A null directory or title is stored as an empty string, so only these flags tell "none passed"
  // from "empty passed".
  bool has_directory, has_title;
  BOOL inherit;
  DWORD flags;
  DWORD cb, startup_flags;
  WORD show;
  // Stays null unless cb announces the extended startup record. It is a bare address, and the
  // tests only compare it with null.
  LPPROC_THREAD_ATTRIBUTE_LIST list;
};

struct fake_platform {
  bool is_binary = false;
  BOOL create_result = TRUE;
  DWORD last_error = 0;
  std::vector<create_call> creates;
  std::vector<std::u16string> shell_files;
  std::function<bool(const std::u16string&)> shell_accepts = [](const std::u16string&) {
    return false;
  };
  ULONG_PTR shell_failure_code = SE_ERR_FNF;
  std::optional<std::u16string> pathext, path;
  // The names each FindFirstFileW pattern lists; a pattern not here fails with listing_error.
  std::map<std::u16string, std::vector<std::u16string>> listings;
  DWORD listing_error = ERROR_ACCESS_DENIED;
  std::vector<std::u16string> patterns;
  std::vector<std::u16string> listed;  // what the open find handle has still to give
  std::vector<std::string> calls;
  DWORD init_count = 99, update_size = 0;
  DWORD_PTR update_attribute = 0;
  WORD update_machine = 0;
  BOOL exit_code_result = TRUE;
  DWORD child_exit_code = 0;
  DWORD job_flags = 0, job_length = 0;
  std::vector<DWORD> job_flag_history;
  std::vector<HANDLE> assigned_history;
  // The job call that fails (its name), with this error.
  std::string failing_job_call;
  DWORD job_error = 0;
  HANDLE assigned = nullptr, waited = nullptr;
  DWORD wait_ms = 0;
};

fake_platform* fake;

// The launch's buffers (command line, attribute list, PATHEXT copy, extended name) live until
// the process ends; the fakes keep each one they are handed reachable here, so that the leak
// check at the end of a test program that launches many times still sees them.
void keep_launch_copy(const void* buffer) {
  // Never destroyed, so that the leak check at exit still sees the buffers.
  static auto* kept = new std::vector<const void*>;
  kept->push_back(buffer);
}

const HANDLE fake_process = (HANDLE)0x1234;
const HANDLE fake_job = (HANDLE)0x4321;
const HANDLE fake_self = (HANDLE)(LONG_PTR)-1;

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) {
  return fake->last_error;
}

// is_binary alone steers the launch: TRUE leads to CreateProcessW, FALSE to ShellExecuteExW.
BOOL WINAPI GetBinaryTypeW(LPCWSTR, LPDWORD type) {
  fake->calls.push_back("GetBinaryTypeW");
  *type = SCS_64BIT_BINARY;
  return fake->is_binary;
}

// Succeeds at the first call and expects the caller to bring a capacity of 1024 bytes, so a
// preliminary call that asks for the size with 0 would fail the check. The list itself is not
// written.
BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD count, DWORD,
                                              SIZE_T* size) {
  fake->calls.push_back("InitializeProcThreadAttributeList");
  fake->init_count = count;
  EXPECT_EQ(*size, 1024u);
  return TRUE;
}

BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR attribute,
                                      void* value, SIZE_T size, void*, SIZE_T*) {
  fake->calls.push_back("UpdateProcThreadAttribute");
  fake->update_attribute = attribute;
  fake->update_size = (DWORD)size;
  // Copies the value now, while the caller's variable is certain to exist. Two bytes are read
  // whatever size says; the size is noted for the test to compare.
  memcpy(&fake->update_machine, value, sizeof(WORD));
  return TRUE;
}

BOOL WINAPI CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES pa,
                           LPSECURITY_ATTRIBUTES ta, BOOL inherit, DWORD flags, LPVOID env,
                           LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  fake->calls.push_back("CreateProcessW");
  keep_launch_copy(command_line);
  // cb must be tested before the cast: lpAttributeList lies behind the end of the plain record, so
  // reading it there would leave the caller's object.
  if (startup->cb == sizeof(STARTUPINFOEXW))
    keep_launch_copy(((LPSTARTUPINFOEXW)startup)->lpAttributeList);
  EXPECT_EQ(pa, nullptr);
  EXPECT_EQ(ta, nullptr);
  EXPECT_EQ(env, nullptr);
  // The values are matched to the members of create_call by position, so a member added or moved
  // there needs the same change here. The strings are copied, which keeps the record independent
  // of the launch's buffers.
  create_call call{application,
                   command_line,
                   directory ? directory : u"",
                   startup->lpTitle ? startup->lpTitle : u"",
                   directory != nullptr,
                   startup->lpTitle != nullptr,
                   inherit,
                   flags,
                   startup->cb,
                   startup->dwFlags,
                   startup->wShowWindow,
                   nullptr};
  if (startup->cb == sizeof(STARTUPINFOEXW))
    call.list = ((LPSTARTUPINFOEXW)startup)->lpAttributeList;
  // Nothing else of the startup record is set.
  EXPECT_EQ(startup->lpDesktop, nullptr);
  EXPECT_EQ(startup->hStdInput, nullptr);
  EXPECT_EQ(startup->dwX | startup->dwY | startup->dwXSize | startup->dwFillAttribute, 0u);
  // Noted before the result is decided, so a refused call can be examined too; the process handles
  // are filled in only on success.
  fake->creates.push_back(call);
  if (!fake->create_result) return FALSE;
  info->hProcess = fake_process;
  info->hThread = (HANDLE)0x99;
  return TRUE;
}

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  fake->calls.push_back("ShellExecuteExW");
  keep_launch_copy(info->lpFile);
  std::u16string file = info->lpFile;
  // Must come before the failure code below, which counts the entries: with SE_ERR_FNF (2) as the
  // base, the first refused call leaves 2 and the second 3.
  fake->shell_files.push_back(file);
  if (fake->shell_accepts(file)) {
    info->hInstApp = (HINSTANCE)42;
    // Without the mask bit hProcess keeps what it held, as the platform hands out a process only
    // on request.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = fake_process;
    return TRUE;
  }
  // Each failure leaves a different code, so the one reported can be told apart.
  info->hInstApp = (HINSTANCE)(fake->shell_failure_code + fake->shell_files.size() - 1);
  return FALSE;
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  std::u16string variable = name;
  EXPECT_TRUE(variable == u"PATHEXT" || variable == u"PATH");
  keep_launch_copy(buffer);
  const std::optional<std::u16string>& value = variable == u"PATH" ? fake->path : fake->pathext;
  if (!value) return 0;
  DWORD needed = (DWORD)value->size() + 1;
  if (size < needed) return needed;
  memcpy(buffer, value->c_str(), needed * sizeof(WCHAR));
  return needed - 1;
}

static BOOL give_listed(LPWIN32_FIND_DATAW data) {
  if (fake->listed.empty()) {
    fake->last_error = ERROR_NO_MORE_FILES;
    return FALSE;
  }
  memset(data, 0, sizeof *data);
  memcpy(data->cFileName, fake->listed[0].c_str(), (fake->listed[0].size() + 1) * sizeof(WCHAR));
  fake->listed.erase(fake->listed.begin());
  return TRUE;
}

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  fake->patterns.push_back(pattern);
  auto found = fake->listings.find(pattern);
  fake->listed = found == fake->listings.end() ? std::vector<std::u16string>{} : found->second;
  if (fake->listed.empty()) {
    fake->last_error = found == fake->listings.end() ? fake->listing_error : ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  give_listed(data);
  return fake_job;  // any handle: the fake keeps one listing
}

BOOL WINAPI FindNextFileW(HANDLE, LPWIN32_FIND_DATAW data) {
  return give_listed(data);
}

BOOL WINAPI FindClose(HANDLE) {
  return TRUE;
}

// ASCII alone is enough for these names.
int WINAPI CompareStringOrdinal(LPCWSTR a, int count_a, LPCWSTR b, int count_b, BOOL) {
  std::u16string x(a, count_a < 0 ? std::char_traits<char16_t>::length(a) : count_a);
  std::u16string y(b, count_b < 0 ? std::char_traits<char16_t>::length(b) : count_b);
  for (auto* s : {&x, &y})
    for (char16_t& c : *s)
      if (c >= u'a' && c <= u'z') c = (char16_t)(c - 0x20);
  return x == y ? CSTR_EQUAL : x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  fake->calls.push_back("SetConsoleCtrlHandler");
  // A null handler added with TRUE makes the process ignore Ctrl+C, so the launcher outlives the
  // key press while it waits.
  EXPECT_EQ(handler, nullptr);
  EXPECT_EQ(add, TRUE);
  return TRUE;
}

// Whether the named job call is the one a test makes fail; it then sets the error.
bool job_call_fails(const char* name) {
  if (fake->failing_job_call != name) return false;
  fake->last_error = fake->job_error;
  return true;
}

HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES attributes, LPCSTR name) {
  fake->calls.push_back("CreateJobObjectA");
  EXPECT_EQ(attributes, nullptr);
  EXPECT_EQ(name, nullptr);
  return job_call_fails("CreateJobObjectA") ? nullptr : fake_job;
}

HANDLE WINAPI GetCurrentProcess(void) {
  return fake_self;
}

BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, LPVOID info,
                                    DWORD length) {
  fake->calls.push_back("SetInformationJobObject");
  EXPECT_EQ(job, fake_job);
  EXPECT_EQ(info_class, JobObjectExtendedLimitInformation);
  auto limits = (JOBOBJECT_EXTENDED_LIMIT_INFORMATION*)info;
  fake->job_flags = limits->BasicLimitInformation.LimitFlags;
  fake->job_flag_history.push_back(fake->job_flags);
  fake->job_length = length;
  return !job_call_fails("SetInformationJobObject");
}

BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
  fake->calls.push_back("AssignProcessToJobObject");
  EXPECT_EQ(job, fake_job);
  fake->assigned = process;
  fake->assigned_history.push_back(process);
  return !job_call_fails("AssignProcessToJobObject");
}

// Reports the process as ended at once, so the tests never block even though the wait is
// unlimited.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD ms) {
  fake->calls.push_back("WaitForSingleObject");
  fake->waited = handle;
  fake->wait_ms = ms;
  return WAIT_OBJECT_0;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD code) {
  fake->calls.push_back("GetExitCodeProcess");
  // A failure leaves the caller's variable untouched.
  if (!fake->exit_code_result) return FALSE;
  *code = fake->child_exit_code;
  return TRUE;
}

// The bounded wide formatter for the one format the launch uses.
int __stdio_common_vswprintf(unsigned long long, WCHAR* buffer, SIZE_T count, const WCHAR* format,
                             _locale_t, va_list args) {
  // The two va_arg reads below fit this format only.
  EXPECT_EQ(std::u16string(format), u"\"%s\" %s");
  const WCHAR* file = va_arg(args, const WCHAR*);
  const WCHAR* parameters = va_arg(args, const WCHAR*);
  std::u16string text = u"\"" + std::u16string(file) + u"\" " + parameters;
  EXPECT_LT(text.size(), count);
  // Equality is refused too, since the terminator needs a place: the 20 characters of "C:\w\p.exe"
  // in quotes, a blank and a "b c" need a count of 21.
  if (text.size() >= count) return -1;
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return (int)text.size();
}

}  // extern "C"

namespace {

class LaunchRoad : public ::testing::Test {
 protected:
  // A fresh one for each test, because the framework builds a new fixture object every time.
  fake_platform platform;
  void SetUp() override {
    fake = &platform;
    // Comes first, or the defaults would replace the file and parameters set below.
    store_default_settings();
    launch_settings.shell_execute.lpFile = u"C:\\w\\p.exe";
    launch_settings.shell_execute.lpParameters = u"a \"b c\"";
  }
  // launch_target, returning the fatal ending if there was one.
  std::optional<fatal_ended> launch() {
    // Only fatal_ended is expected here. A process_ended would pass through and fail the test as
    // an uncaught exception.
    try {
      launch_target();
    } catch (const fatal_ended& e) {
      return e;
    }
    return std::nullopt;
  }
};

TEST_F(LaunchRoad, ExecutableTakesTheDirectRoadWithThePlainStartupRecord) {
  platform.is_binary = true;
  launch_settings.title = (WCHAR*)u"my title";
  launch_settings.shell_execute.nShow = SW_SHOWMINIMIZED;
  launch_settings.shell_execute.lpDirectory = u"C:\\d";
  launch_settings.creation_flags = CREATE_NEW_CONSOLE | HIGH_PRIORITY_CLASS | IDLE_PRIORITY_CLASS;
  launch_settings.inherit_handles = TRUE;
  ASSERT_FALSE(launch());
  ASSERT_EQ(platform.creates.size(), 1u);
  const create_call& c = platform.creates[0];
  EXPECT_EQ(c.application, u"C:\\w\\p.exe");
  EXPECT_EQ(c.command_line, u"\"C:\\w\\p.exe\" a \"b c\"");
  // The plain record's size in a 64-bit build. The extended one adds an 8-byte list pointer, which
  // gives the 112 expected with a forced machine.
  EXPECT_EQ(c.cb, 104u);
  EXPECT_EQ(c.list, nullptr);
  EXPECT_EQ(c.startup_flags, STARTF_USESHOWWINDOW);
  EXPECT_EQ(c.show, SW_SHOWMINIMIZED);
  EXPECT_EQ(c.title, u"my title");
  EXPECT_EQ(c.directory, u"C:\\d");
  EXPECT_EQ(c.inherit, TRUE);
  // Several priority bits are passed on as they are.
  EXPECT_EQ(c.flags, CREATE_NEW_CONSOLE | HIGH_PRIORITY_CLASS | IDLE_PRIORITY_CLASS);
  EXPECT_EQ(launch_settings.shell_execute.hProcess, fake_process);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"GetBinaryTypeW", "CreateProcessW"}));
}

TEST_F(LaunchRoad, EmptyParametersStillGiveTheBlank) {
  platform.is_binary = true;
  launch_settings.shell_execute.lpParameters = u"";
  ASSERT_FALSE(launch());
  EXPECT_EQ(platform.creates.at(0).command_line, u"\"C:\\w\\p.exe\" ");
  EXPECT_FALSE(platform.creates.at(0).has_title);
  EXPECT_FALSE(platform.creates.at(0).has_directory);
}

TEST_F(LaunchRoad, ForcedMachineAddsTheAttributeListAndTheFlag) {
  platform.is_binary = true;
  launch_settings.machine = IMAGE_FILE_MACHINE_ARM64;
  launch_settings.creation_flags = CREATE_NEW_CONSOLE | HIGH_PRIORITY_CLASS;
  ASSERT_FALSE(launch());
  const create_call& c = platform.creates.at(0);
  EXPECT_EQ(c.cb, 112u);
  EXPECT_NE(c.list, nullptr);
  EXPECT_EQ(platform.init_count, 1u);
  EXPECT_EQ(platform.update_attribute, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE);
  EXPECT_EQ(platform.update_size, 2u);
  EXPECT_EQ(platform.update_machine, IMAGE_FILE_MACHINE_ARM64);
  EXPECT_EQ(c.flags, CREATE_NEW_CONSOLE | HIGH_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT);
  // The flag is added to the settings themselves.
  EXPECT_EQ(launch_settings.creation_flags, c.flags);
}

TEST_F(LaunchRoad, DirectRoadFailuresEndWithString103) {
  platform.is_binary = true;
  platform.create_result = FALSE;
  platform.last_error = ERROR_BAD_EXE_FORMAT;
  auto ended = launch();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->id, 103u);
  EXPECT_EQ(ended->error, ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(ended->name, u"C:\\w\\p.exe");
}

TEST_F(LaunchRoad, DocumentTakesTheShellRoadWhateverTheDirectSettings) {
  launch_settings.shell_execute.lpFile = u"C:\\doc.txt";
  launch_settings.machine = IMAGE_FILE_MACHINE_I386;
  launch_settings.title = (WCHAR*)u"t";
  platform.shell_accepts = [](const std::u16string&) { return true; };
  ASSERT_FALSE(launch());
  EXPECT_TRUE(platform.creates.empty());
  EXPECT_EQ(platform.shell_files, (std::vector<std::u16string>{u"C:\\doc.txt"}));
  // The flags still hold the default: a forced machine adds its extra flag only on the direct
  // road.
  EXPECT_EQ(launch_settings.creation_flags, CREATE_NEW_CONSOLE);
}

TEST_F(LaunchRoad, ShellRetryTriesEachPathextElementInOrder) {
  launch_settings.shell_execute.lpFile = u"x";
  platform.pathext = u".COM;;.EXE;.BAT";
  platform.shell_accepts = [](const std::u16string& f) { return f == u"x.EXE"; };
  ASSERT_FALSE(launch());
  // The bare name goes first, the empty element between the two semicolons is skipped, and .BAT is
  // not tried because x.EXE was accepted.
  EXPECT_EQ(platform.shell_files, (std::vector<std::u16string>{u"x", u"x.COM", u"x.EXE"}));
  EXPECT_EQ(std::u16string(launch_settings.shell_execute.lpFile), u"x.EXE");
}

// An extension given again would fail as it did the first time: each is tried once.
TEST_F(LaunchRoad, ShellRetryTriesEachDistinctExtensionOnce) {
  launch_settings.shell_execute.lpFile = u"x";
  platform.pathext = u".COM;.COM;;.EXE;.COM;;.EXE;.BAT";
  ASSERT_TRUE(launch());
  EXPECT_EQ(platform.shell_files,
            (std::vector<std::u16string>{u"x", u"x.COM", u"x.EXE", u"x.BAT"}));
}

// Where every directory the shell looks in can be listed, only the extensions a listed name
// spells (case-blind) are retried, in PATHEXT order, with those a listing cannot answer for;
// a directory that cannot be listed keeps every retry.
TEST_F(LaunchRoad, ShellRetriesOnlyWhatAListingShowsCanBeThere) {
  launch_settings.shell_execute.lpFile = u"x";
  launch_settings.shell_execute.lpDirectory = u"C:\\d";
  platform.pathext = u".COM;.EXE;.BAT;.bat;x;.cmd.";
  platform.path = u"C:\\a;\"C:\\b;c\";;C:\\e";
  platform.listing_error = ERROR_PATH_NOT_FOUND;
  platform.listings[u"C:\\a\\x*"] = {u"x.txt", u"X.Bat"};
  platform.listings[u"C:\\b;c\\x*"] = {u"xylophone.exe"};
  platform.listings[u"C:\\e\\x*"] = {};
  ASSERT_TRUE(launch());
  EXPECT_EQ(platform.patterns, (std::vector<std::u16string>{u"C:\\d\\x*", u"x*", u"C:\\a\\x*",
                                                            u"C:\\b;c\\x*", u"C:\\e\\x*"}));
  EXPECT_EQ(platform.shell_files,
            (std::vector<std::u16string>{u"x", u"x.BAT", u"x.bat", u"xx", u"x.cmd."}));

  // One listing found and one that cannot be read: every retry.
  platform.patterns.clear();
  platform.shell_files.clear();
  launch_settings.shell_execute.lpFile = u"x";
  platform.listings.erase(u"C:\\e\\x*");
  platform.listing_error = ERROR_ACCESS_DENIED;
  platform.listings[u"C:\\d\\x*"] = {};
  platform.listings[u"x*"] = {};
  platform.shell_accepts = [](const std::u16string& f) { return f == u"x.EXE"; };
  ASSERT_FALSE(launch());
  EXPECT_EQ(platform.shell_files, (std::vector<std::u16string>{u"x", u"x.COM", u"x.EXE"}));
}

TEST_F(LaunchRoad, ShellRetryFailureReportsTheFirstCodeAndTheBareName) {
  const struct {
    std::u16string pathext;
    std::vector<std::u16string> tried;
  } cases[] = {
      {u";;.EXE", {u"readme.txt", u"readme.txt.EXE"}},
      {u".A;.B;", {u"readme.txt", u"readme.txt.A", u"readme.txt.B"}},
      {u".ONLY", {u"readme.txt", u"readme.txt.ONLY"}},
      {u";", {u"readme.txt"}},
  };
  for (const auto& c : cases) {
    // The failure code is counted from this list, so without clearing it the next case's first
    // call would no longer report SE_ERR_FNF.
    platform.shell_files.clear();
    launch_settings.shell_execute.lpFile = u"readme.txt";
    platform.pathext = c.pathext;
    auto ended = launch();
    ASSERT_TRUE(ended);
    EXPECT_EQ(platform.shell_files, c.tried);
    EXPECT_EQ(ended->id, 103u);
    EXPECT_EQ(ended->error, (DWORD)SE_ERR_FNF);  // the first call's, not a retry's
    EXPECT_EQ(ended->name, u"readme.txt");
  }
}

TEST_F(LaunchRoad, ShellFailureWithoutPathextReportsTheCode) {
  launch_settings.shell_execute.lpFile = u"doc.xyz";
  platform.shell_failure_code = SE_ERR_NOASSOC;
  auto ended = launch();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error, (DWORD)SE_ERR_NOASSOC);
  EXPECT_EQ(ended->name, u"doc.xyz");
  // With PATHEXT unset there is nothing to append, so the bare name is the single attempt.
  EXPECT_EQ(platform.shell_files.size(), 1u);
}

// Turns the thrown ending into a number. wait_for_child has to end the process; if it returns, the
// failure is noted and 9999, which no test expects, comes back.
unsigned wait_exit_code() {
  try {
    wait_for_child();
  } catch (const process_ended& e) {
    return e.exit_code;
  }
  ADD_FAILURE() << "wait_for_child returned";
  return 9999;
}

// Before the launch start enters a kill-on-close job without breakaway, so that the child is
// created in it; the wait then lets the child's own children break away, assigns the child
// (a no-op for one created in the job) and exits with its code.
TEST_F(LaunchRoad, WaitTiesTheChildToAKillOnCloseJobBeforeItsCreationAndExitsWithItsCode) {
  launch_settings.shell_execute.lpFile = u"C:\\w\\p.exe";
  tie_children_to_start();
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"CreateJobObjectA", "SetInformationJobObject",
                                                      "AssignProcessToJobObject"}));
  EXPECT_EQ(platform.job_flags, 0x2000u);
  EXPECT_EQ(platform.assigned, fake_self);
  platform.calls.clear();

  launch_settings.shell_execute.hProcess = fake_process;
  platform.child_exit_code = 3;
  EXPECT_EQ(wait_exit_code(), 3u);
  EXPECT_EQ(platform.calls,
            (std::vector<std::string>{"SetConsoleCtrlHandler", "SetInformationJobObject",
                                      "AssignProcessToJobObject", "WaitForSingleObject",
                                      "GetExitCodeProcess"}));
  EXPECT_EQ(platform.job_flag_history, (std::vector<DWORD>{0x2000u, 0x3000u}));
  EXPECT_EQ(platform.job_length, 144u);
  EXPECT_EQ(platform.assigned_history, (std::vector<HANDLE>{fake_self, fake_process}));
  EXPECT_EQ(platform.waited, fake_process);
  EXPECT_EQ(platform.wait_ms, INFINITE);
}

// A job that cannot be had ends the launch with string 103, its error and the file, before
// any child is created; each of the three calls is checked.
TEST_F(LaunchRoad, JobThatCannotBeHadEndsBeforeTheLaunch) {
  for (const char* call :
       {"CreateJobObjectA", "SetInformationJobObject", "AssignProcessToJobObject"}) {
    SCOPED_TRACE(call);
    platform.calls.clear();
    platform.failing_job_call = call;
    platform.job_error = ERROR_TOO_MANY_OPEN_FILES;
    launch_settings.shell_execute.lpFile = u"C:\\w\\p.exe";
    std::optional<fatal_ended> ended;
    try {
      tie_children_to_start();
    } catch (const fatal_ended& e) {
      ended = e;
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->id, 103u);
    EXPECT_EQ(ended->error, (DWORD)ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(ended->name, u"C:\\w\\p.exe");
    EXPECT_EQ(platform.calls.back(), call);
    EXPECT_TRUE(platform.creates.empty());
  }
}

TEST_F(LaunchRoad, WaitWithoutAProcessExitsWithZeroAndAFailedCodeWithOne) {
  launch_settings.shell_execute.hProcess = nullptr;
  EXPECT_EQ(wait_exit_code(), 0u);
  EXPECT_TRUE(platform.calls.empty());

  tie_children_to_start();
  launch_settings.shell_execute.hProcess = fake_process;
  platform.exit_code_result = FALSE;
  EXPECT_EQ(wait_exit_code(), 1u);
}

}  // namespace
