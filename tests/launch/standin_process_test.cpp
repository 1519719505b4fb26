// The stand-in's process, job and shell calls, with record_child as the child.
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
#include "launch_support.h"

namespace {

// Converts a Unix path into the Windows name the calls under test take, as "/tmp/x" into
// "Z:\tmp\x". The returned buffer is the caller's, so it is copied and freed here; a null result
// turns into an empty string.
std::u16string win(const std::string& unix_path) {
  WCHAR* name = standin_windows_path(unix_path.c_str());
  std::u16string result = name ? name : u"";
  free(name);
  return result;
}

std::u16string wide(const std::string& text) {
  WCHAR* w = standin_utf16_from_utf8(text.c_str(), text.size(), nullptr);
  std::u16string result = w;
  free(w);
  return result;
}

// A minimal PE32+ header: "MZ", e_lfanew, "PE\0\0", the file header, the optional magic.
std::string pe_image() {
  // The zero fill leaves the fields not set below at zero. All numbers are little-endian: 0x40 at
  // 0x3C is the offset of the signature, whose four bytes put the file header at 0x44; that header
  // is 20 bytes long, so the optional header and its magic start at 0x58.
  std::string image(0x200, '\0');
  image[0] = 'M', image[1] = 'Z';
  image[0x3C] = 0x40;
  memcpy(&image[0x40], "PE\0\0", 4);
  image[0x44] = 0x64, image[0x45] = (char)0xAA;  // arm64
  image[0x58] = 0x0B, image[0x59] = 0x02;        // PE32+
  return image;
}

// Gives each test its own directory with a private copy of the child. Tests steer the child
// through RECORD_ variables in this process's environment, which it inherits because create passes
// a null environment block, and read the result back from record_path.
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
    // Environment changes outlive the test that made them, and TearDown restores PATH alone.
    // Without these calls a RECORD_SLEEP of 60 from a job test would hold up a later test that
    // waits for its child.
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
    // The default startup block serves tests that pass none. The command line is copied because
    // CreateProcessW takes it as a writable buffer, while the application name is given apart from
    // it, so a line such as "rc" need not name a real file.
    STARTUPINFOW plain{};
    plain.cb = sizeof(plain);
    std::u16string line = command_line;
    std::u16string app = win(child);
    return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                          directory, startup ? startup : &plain, info);
  }

  // Waits without a limit for the process to end and returns its exit code. The start value 12345
  // is one no test expects, so a failed query cannot pass for a real code. The handle stays open
  // and can be waited on again.
  DWORD finish(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
  }
};

// The last column holds the binary type where the call succeeds and the last error where it fails.
// The files differ in one point at a time: noexec is the child's own image without its execute
// bit, and hash.txt is executable but starts with "# " instead of "#!". A missing file and a
// missing directory on the way give different errors.
TEST_F(StandinProcess, GetBinaryTypeTellsImagesFromEverythingElse) {
  write_file(dir + "/app.exe", pe_image());
  write_file(dir + "/script.sh", "#!/bin/sh\nexit 0\n", 0755);
  write_file(dir + "/noexec.sh", "#!/bin/sh\nexit 0\n", 0644);
  write_file(dir + "/hash.txt", "# not a script\n", 0755);
  write_file(dir + "/doc.txt", "text");
  copy_file(RECORD_CHILD, dir + "/noexec", 0644);
  mkdir((dir + "/sub").c_str(), 0755);
  const struct {
    std::string path;
    BOOL result;
    DWORD type_or_error;
  } cases[] = {
      {child, TRUE, SCS_64BIT_BINARY},
      {dir + "/app.exe", TRUE, SCS_64BIT_BINARY},
      {dir + "/script.sh", TRUE, SCS_64BIT_BINARY},  // an executable script is the host's
      {dir + "/noexec.sh", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/hash.txt", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/doc.txt", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/noexec", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/sub", FALSE, ERROR_ACCESS_DENIED},
      {dir + "/missing", FALSE, ERROR_FILE_NOT_FOUND},
      {dir + "/nodir/missing", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD type = 999;
    // Cleared so that an error left by the case before cannot satisfy this one.
    SetLastError(0);
    BOOL result = GetBinaryTypeW(win(c.path).c_str(), &type);
    EXPECT_EQ(result, c.result) << c.path;
    EXPECT_EQ(result ? type : GetLastError(), c.type_or_error) << c.path;
  }
}

TEST_F(StandinProcess, CreateProcessHandsTheSplitCommandLineDirectoryAndEnvironment) {
  mkdir((dir + "/work dir").c_str(), 0755);
  setenv("LAUNCH_TEST_VALUE", "v\xc3\xa9", 1);
  setenv("RECORD_EXIT", "3", 1);
  PROCESS_INFORMATION info{};
  std::u16string work = win(dir + "/work dir");
  // After C++ unescaping the line ends in a\"q "" "tail\\". The escaped quote becomes part of the
  // argument, the empty pair is an argument of its own, and the two backslashes before the closing
  // quote become one.
  ASSERT_TRUE(create(u"\"" + win(child) + u"\" plain \"two words\" a\\\"q \"\" \"tail\\\\\"", &info,
                     CREATE_NEW_CONSOLE, work.c_str()))
      << GetLastError();
  EXPECT_EQ(finish(info.hProcess), 3u);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  std::vector<std::string> expected = {"Z:" + child, "plain", "two words", "a\"q", "", "tail\\"};
  // The child's first argument is the name as written on the command line, in Windows form with
  // backslashes, though the host started the file by its Unix path. The working directory below,
  // in contrast, is seen in Unix form.
  std::replace(expected[0].begin(), expected[0].end(), '/', '\\');
  EXPECT_EQ(record.args, expected);
  EXPECT_EQ(record.cwd, dir + "/work dir");
  EXPECT_EQ(record.env["LAUNCH_TEST_VALUE"], "v\xc3\xa9");
  EXPECT_EQ((DWORD)record.pid, info.dwProcessId);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_TRUE(CloseHandle(info.hThread));
  unsetenv("LAUNCH_TEST_VALUE");
}

TEST_F(StandinProcess, WaitTimesOutWhileRunningAndExitCodesFollowTheEnd) {
  // The child sleeps first and then signals itself, so for about a second it is still running for
  // the STILL_ACTIVE and WAIT_TIMEOUT checks.
  setenv("RECORD_SLEEP", "1", 1);
  setenv("RECORD_SIGNAL", "9", 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10), WAIT_TIMEOUT);
  // Killed by signal 9: the code reads as a shell shows it.
  EXPECT_EQ(finish(info.hProcess), 137u);
  // An ended process stays signalled: a second wait succeeds at once even with a zero timeout,
  // after its exit code has already been read.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject((HANDLE)0x777, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(info.hProcess);
}

// Each refusal must come back as FALSE with its own error code, instead of a child started without
// the thing that was asked for.
TEST_F(StandinProcess, CreateProcessRefusesWhatItCannotHonour) {
  write_file(dir + "/app.exe", pe_image());
  PROCESS_INFORMATION info{};
  std::u16string missing_dir = win(dir + "/nowhere");
  EXPECT_FALSE(create(u"rc", &info, 0, missing_dir.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  const DWORD create_suspended = 0x4;
  EXPECT_FALSE(create(u"rc", &info, create_suspended));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // GetBinaryTypeW reports this same image as a 64-bit binary, yet it cannot be started here:
  // recognising an image and being able to run it are separate answers.
  std::u16string pe = win(dir + "/app.exe");
  std::u16string line = u"x";
  EXPECT_FALSE(CreateProcessW(pe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

  std::u16string missing = win(dir + "/none");
  EXPECT_FALSE(CreateProcessW(missing.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The startup block is shared with the two calls above, so the flag is set only now; set
  // earlier, it could be the cause of their failures.
  startup.dwFlags = 0x100;  // standard handles
  EXPECT_FALSE(create(u"rc", &info, 0, nullptr, FALSE, &startup));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(StandinProcess, AttributeListCarriesTheForcedMachine) {
  // The usual two-step sizing: a call without a list fails but reports the bytes needed. The upper
  // limit of 1024 matters because the block below has that fixed size.
  SIZE_T size = 0;
  EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(size, 0u);
  EXPECT_LE(size, 1024u);

  alignas(8) unsigned char block[1024];
  auto list = (LPPROC_THREAD_ATTRIBUTE_LIST)block;
  // The size is read as well as written, so it must state the block's real capacity before the
  // second call.
  size = sizeof(block);
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  WORD machine = IMAGE_FILE_MACHINE_I386;
  // An attribute other than the machine type is turned down here, at the update. A machine the
  // host cannot force is accepted by the next update and refused only when the process is created.
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, 0x20000, &machine, 2, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                        sizeof(machine), nullptr, nullptr));

  STARTUPINFOEXW startup{};
  // The size must be that of the extended structure, and EXTENDED_STARTUPINFO_PRESENT must be
  // passed too: together they tell CreateProcessW that a list follows the plain startup block it
  // is given a pointer to.
  startup.StartupInfo.cb = sizeof(startup);
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(
      create(u"rc", &info, EXTENDED_STARTUPINFO_PRESENT, nullptr, FALSE, &startup.StartupInfo));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  // The host's own machine is no obstacle.
#if defined(__x86_64__)
  machine = IMAGE_FILE_MACHINE_AMD64;
#else
  machine = IMAGE_FILE_MACHINE_ARM64;
#endif
  // The list was made for one attribute, so this second update has to take the place of the first.
  // If the 32-bit machine stayed in force, the creation below would fail as before.
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                        sizeof(machine), nullptr, nullptr));
  ASSERT_TRUE(
      create(u"rc", &info, EXTENDED_STARTUPINFO_PRESENT, nullptr, FALSE, &startup.StartupInfo));
  EXPECT_EQ(finish(info.hProcess), 0u);
}

TEST_F(StandinProcess, PriorityClassesBecomeNiceValues) {
  // Without a priority flag the child must have the caller's own value, which depends on how the
  // tests were started and is therefore read instead of assumed to be 0.
  int own = getpriority(PRIO_PROCESS, 0);
  const struct {
    DWORD flags;
    int nice;
  } cases[] = {
      {0, own},
      {BELOW_NORMAL_PRIORITY_CLASS, 10},
      {IDLE_PRIORITY_CLASS, 19},
      {IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS, 19},  // the lowest class wins
      {BELOW_NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS, 10},
  };
  for (const auto& c : cases) {
    // Removes the record of the case before; a child that wrote none would otherwise be judged by
    // the old file.
    unlink(record_path.c_str());
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(create(u"rc", &info, c.flags));
    finish(info.hProcess);
    child_record record;
    ASSERT_TRUE(read_record(record_path, &record));
    EXPECT_EQ(record.nice, c.nice) << std::hex << c.flags;
  }
  // A raise asks for a value below the caller's; granted or refused, the caller keeps its own.
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info, HIGH_PRIORITY_CLASS));
  finish(info.hProcess);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  // Lowering a nice value needs a privilege the test may or may not have, so both outcomes are
  // accepted: -10 when granted, the caller's value when refused. A refusal must not make the
  // creation fail.
  EXPECT_TRUE(record.nice == -10 || record.nice == own) << record.nice;
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
}

TEST_F(StandinProcess, HandleInheritanceDecidesTheChildsDescriptors) {
  int fd = open("/dev/null", O_RDONLY);  // inheritable
  // Descriptors 0 to 2 are the standard streams, which the child has in either case. A lower
  // number here could not show whether inheritance took place.
  ASSERT_GE(fd, 3);
  for (BOOL inherit : {FALSE, TRUE}) {
    unlink(record_path.c_str());
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(create(u"rc", &info, 0, nullptr, inherit));
    finish(info.hProcess);
    child_record record;
    ASSERT_TRUE(read_record(record_path, &record));
    bool has_fd = std::count(record.fds.begin(), record.fds.end(), fd) == 1;
    EXPECT_EQ(has_fd, inherit == TRUE);
    if (!inherit)
      for (int f : record.fds) EXPECT_LE(f, 2);
  }
  close(fd);
}

TEST_F(StandinProcess, JobKillsItsMembersWhenItsLastHandleGoes) {
  setenv("RECORD_SLEEP", "60", 1);
  setenv("RECORD_GRANDCHILD", "1", 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info));
  child_record record;
  // The child forks its grandchild before it writes the record, so once the record can be read the
  // grandchild exists and its process id is known. Assigning the child earlier could let the fork
  // happen inside the job.
  ASSERT_TRUE(wait_for_record(record_path, &record));

  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  ASSERT_TRUE(
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  ASSERT_TRUE(AssignProcessToJobObject(job, info.hProcess));
  // Shows that assignment alone ends nothing, so the end seen below comes from closing the handle.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(job));
  // 137 is 128 + 9, a kill. Had the child slept out its 60 seconds it would have exited with 0.
  EXPECT_EQ(finish(info.hProcess), 137u);
  // The member's own child is not the job's.
  EXPECT_TRUE(process_running(record.grandchild));
  // Nothing else ends the grandchild early; it would sleep on for the rest of its 60 seconds after
  // the test.
  if (record.grandchild > 0) kill(record.grandchild, SIGKILL);  // 0 would signal our group
}

TEST_F(StandinProcess, JobTakesAnEndedMemberAndStillKillsALaterRunningOne) {
  // A member that has ended when it is assigned has nothing left for the job to end; the job
  // must still end a running member assigned after it, with the limits set before either.
  PROCESS_INFORMATION ended{};
  ASSERT_TRUE(create(u"rc", &ended));
  EXPECT_EQ(finish(ended.hProcess), 0u);
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  ASSERT_TRUE(
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  EXPECT_TRUE(AssignProcessToJobObject(job, ended.hProcess));
  // Set after the first child was created, so that one ended at once while this one is still
  // asleep when the job closes.
  setenv("RECORD_SLEEP", "60", 1);
  PROCESS_INFORMATION running{};
  ASSERT_TRUE(create(u"rc", &running));
  ASSERT_TRUE(AssignProcessToJobObject(job, running.hProcess));
  EXPECT_EQ(WaitForSingleObject(running.hProcess, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(job));
  EXPECT_EQ(finish(running.hProcess), 137u);
  // A job that only ever had an ended member closes as well.
  job = CreateJobObjectA(nullptr, nullptr);
  // The process ended long ago and was already assigned to another job, now closed; its open
  // handle is still enough for the assignment to succeed.
  EXPECT_TRUE(AssignProcessToJobObject(job, ended.hProcess));
  EXPECT_TRUE(CloseHandle(job));
}

TEST_F(StandinProcess, JobWithoutKillOnCloseLeavesItsMembers) {
  setenv("RECORD_SLEEP", "60", 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info));
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  ASSERT_TRUE(
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  ASSERT_TRUE(AssignProcessToJobObject(job, info.hProcess));
  EXPECT_TRUE(CloseHandle(job));
  // The member must outlive the job's last handle by 200 ms, where a kill on close would have
  // ended it.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 200), WAIT_TIMEOUT);
  // The test ends the child itself, as finish would otherwise wait out the 60 seconds. This is
  // also where the 137 below comes from.
  if (info.dwProcessId > 0) kill((pid_t)info.dwProcessId, SIGKILL);
  EXPECT_EQ(finish(info.hProcess), 137u);
}

TEST_F(StandinProcess, JobRefusesLimitsItCannotKeep) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The first value lacks the silent breakaway flag that the accepted limits in the tests above
  // carry. The third includes it, so its refusal can only be due to the other bit.
  const DWORD refused[] = {JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE,  // children would join the job
                           0x8 /* active process limit */,
                           0x100 | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK /* memory */};
  for (DWORD flags : refused) {
    limits.BasicLimitInformation.LimitFlags = flags;
    EXPECT_FALSE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  }
  // The structure and size fit the basic class, so it is the information class itself that is
  // refused.
  EXPECT_FALSE(SetInformationJobObject(job, JobObjectBasicLimitInformation, &limits,
                                       sizeof(limits.BasicLimitInformation)));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(AssignProcessToJobObject(job, (HANDLE)0x55));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateJobObjectA(nullptr, "named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(job);
}

TEST_F(StandinProcess, JobWatcherHoldsNoneOfTheCallersDescriptors) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);  // inheritable on purpose
  // Created while both pipe ends are open, so anything started for the job had the chance to
  // inherit them. Closing the write end before this call would make the test pass without proving
  // anything.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  close(ends[1]);
  // With the watcher holding the write end, the read would never see the end.
  struct pollfd p = {ends[0], POLLIN, 0};
  // The hang-up of the last writer makes poll return 1. The 10-second limit turns a write end
  // still held elsewhere into a failed check instead of a read that blocks for ever.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char byte;
  // Zero bytes means end of file: no writer is left.
  EXPECT_EQ(read(ends[0], &byte, 1), 0);
  close(ends[0]);
  CloseHandle(job);
}

TEST_F(StandinProcess, CtrlHandlerFlagIgnoresSigint) {
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  raise(SIGINT);  // would end the test program
  struct sigaction current;
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  // Besides being checked, this puts the default action back, so later tests in the same process,
  // and children that would inherit an ignored signal, are not affected.
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  // Only the null handler, which switches the ignoring of the signal, is supported; registering a
  // real function reports failure.
  EXPECT_FALSE(SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE));
}

// --- shell ------------------------------------------------------------------------------

class StandinShell : public StandinProcess {
 protected:
  SHELLEXECUTEINFOW info{};
  // The request holds bare pointers into these strings. They are members so that the text outlives
  // the helper that fills it in and stays valid when a test issues several calls.
  std::u16string file, parameters, directory;
  void SetUp() override {
    StandinProcess::SetUp();
    info.cbSize = sizeof(info);
    // Asks for the process handle back, which most tests here need for finish. The request is
    // reused from call to call, so a changed mask, verb or parameter string stays in force until
    // the test changes it again.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = u"open";
    info.nShow = SW_SHOWNORMAL;
  }
  BOOL shell(const std::u16string& target) {
    file = target;
    info.lpFile = file.c_str();
    return ShellExecuteExW(&info);
  }
  // Puts a script in the opener's place that stores its first argument, without a line end, and
  // exits with the given code. PATH then names that one directory, so an opener installed on the
  // host cannot be reached; the script gets by with the shell's built-in commands.
  void fake_opener(int exit_code) {
    mkdir((dir + "/bin").c_str(), 0755);
    write_file(dir + "/bin/xdg-open",
               "#!/bin/sh\nprintf '%s' \"$1\" > \"$OPENER_RECORD\"\nexit " +
                   std::to_string(exit_code) + "\n",
               0755);
    setenv("OPENER_RECORD", (dir + "/opened").c_str(), 1);
    setenv("PATH", (dir + "/bin").c_str(), 1);
  }
};

TEST_F(StandinShell, ExecutableRunsWithTheParametersSplit) {
  mkdir((dir + "/d").c_str(), 0755);
  setenv("RECORD_EXIT", "4", 1);
  parameters = u"one \"two three\" \"\" x\\\"y";
  directory = win(dir + "/d");
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();
  ASSERT_TRUE(shell(win(child))) << GetLastError();
  EXPECT_EQ((ULONG_PTR)info.hInstApp, 42u);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(finish(info.hProcess), 4u);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  // The program name and four arguments: the empty pair of quotes counts as one, and the escaped
  // quote stays inside the last.
  ASSERT_EQ(record.args.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(record.args.begin() + 1, record.args.end()),
            (std::vector<std::string>{"one", "two three", "", "x\"y"}));
  EXPECT_EQ(record.cwd, dir + "/d");
}

TEST_F(StandinShell, WithoutNoCloseProcessNoHandleIsLeft) {
  info.fMask = SEE_MASK_NOASYNC;
  ASSERT_TRUE(shell(win(child)));
  EXPECT_EQ(info.hProcess, nullptr);
  child_record record;
  // With no handle to wait on, the record file is the one sign that the child ran. Waiting for it
  // also keeps TearDown from removing the directory before the child has written there.
  EXPECT_TRUE(wait_for_record(record_path, &record));
}

TEST_F(StandinShell, BareNameIsSearchedAlongTheUnixPath) {
  mkdir((dir + "/tools").c_str(), 0755);
  copy_file(RECORD_CHILD, dir + "/tools/rc_tool");
  // The search path is this one directory, so the bare name can be found nowhere else. The child
  // then gets the full Windows name of the file found as its first argument, not the bare name
  // asked for.
  setenv("PATH", (dir + "/tools").c_str(), 1);
  ASSERT_TRUE(shell(u"rc_tool")) << GetLastError();
  EXPECT_EQ(finish(info.hProcess), 0u);
  child_record record;
  ASSERT_TRUE(read_record(record_path, &record));
  std::string expected = "Z:" + dir + "/tools/rc_tool";
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(record.args.at(0), expected);
}

// An argument list longer than the host takes: both roads fail with the same code, the one
// whose text says why ("The filename or extension is too long.").
TEST_F(StandinShell, TooLongArgumentsGiveTheSameCodeOnBothRoads) {
  std::u16string arguments;
  // 8 MB: more than the host takes under any stack limit (at most 6 MB).
  for (int i = 0; i < 80; i++) arguments += u" " + std::u16string(100000, u'a');
  // The leading blank is dropped here because the parameters stand alone; the command line further
  // down needs it to separate them from the quoted file.
  parameters = arguments.substr(1);
  info.lpParameters = parameters.c_str();
  EXPECT_FALSE(shell(win(child)));
  // This code is 206, above the success limit of 32, so hInstApp by itself would read as success;
  // the returned FALSE is what tells the failure.
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

  PROCESS_INFORMATION process{};
  // Cleared because both roads must give the same code: the one left by the shell call would hide
  // a CreateProcessW that set none.
  SetLastError(0);
  EXPECT_FALSE(create(u"\"" + win(child) + u"\"" + arguments, &process));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  child_record record;
  // Neither call may have started the child, not even with a shortened argument list.
  EXPECT_FALSE(read_record(record_path, &record));
}

TEST_F(StandinShell, DocumentsAndUrlsGoToTheOpener) {
  fake_opener(7);
  write_file(dir + "/notes é.txt", "n");
  ASSERT_TRUE(shell(win(dir + "/notes é.txt"))) << GetLastError();
  EXPECT_EQ((ULONG_PTR)info.hInstApp, 42u);
  // hProcess is the opener's process.
  EXPECT_EQ(finish(info.hProcess), 7u);
  // The opener is handed the Unix path, with the accented letter intact in UTF-8, although the
  // shell call was given the Windows name. A URL, as below, is passed on unchanged.
  EXPECT_EQ(read_file(dir + "/opened"), dir + "/notes é.txt");

  ASSERT_TRUE(shell(u"https://example.org/a?b=c"));
  EXPECT_EQ(finish(info.hProcess), 7u);
  EXPECT_EQ(read_file(dir + "/opened"), "https://example.org/a?b=c");
}

TEST_F(StandinShell, FailuresLeaveTheShellsCodes) {
  write_file(dir + "/doc.txt", "d");
  write_file(dir + "/app.exe", pe_image());
  // With no opener to be found, an existing document fails for want of an association, while a
  // missing file is still reported as missing. The two must not be confused.
  setenv("PATH", (dir + "/empty").c_str(), 1);  // no opener anywhere
  const struct {
    std::string target;
    ULONG_PTR inst;
    DWORD error;
  } cases[] = {
      {dir + "/doc.txt", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {dir + "/missing.txt", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {dir + "/app.exe", 11, ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(shell(win(c.target))) << c.target;
    EXPECT_EQ((ULONG_PTR)info.hInstApp, c.inst) << c.target;
    EXPECT_EQ(GetLastError(), c.error) << c.target;
    EXPECT_EQ(info.hProcess, nullptr);
  }
  EXPECT_FALSE(shell(u"no_such_program_anywhere"));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_FNF);
  // A directory on the way that is missing.
  EXPECT_FALSE(shell(win(dir + "/nodir/missing.txt")));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_PNF);
  // The same name again, straight after a missing directory: the answer has to be "file not found"
  // as before, not the path error of the call in between.
  EXPECT_FALSE(shell(u"no_such_program_anywhere"));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_FNF);

  // The target is an executable that would run under the open verb, so the failure is due to the
  // verb alone.
  info.lpVerb = u"print";
  EXPECT_FALSE(shell(win(child)));
  EXPECT_EQ((ULONG_PTR)info.hInstApp, (ULONG_PTR)SE_ERR_NOASSOC);
  // The verb returns to open so that the class name is the one thing left to refuse. Ignoring the
  // class would start the child and make the call succeed.
  info.lpVerb = u"OPEN";
  info.fMask |= SEE_MASK_CLASSNAME;
  info.lpClass = u"txtfile";
  EXPECT_FALSE(shell(win(child)));
  EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
}

}  // namespace
