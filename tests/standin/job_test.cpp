// SPDX-License-Identifier: MIT
// Job objects: kill-on-close members end with the job's last handle, limits the stand-in
// cannot keep are refused, the watcher keeps none of the caller's pipes open, and a caller in
// a job has its children enter it as they are created.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include "process_fixture.h"

namespace {

// The limits the launcher's wait sets.
const DWORD kill_on_close =
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;

// A new job with the given limits; null, with the failure recorded, when either call fails.
HANDLE job_with_limits(DWORD flags) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (!job) {
    ADD_FAILURE() << "CreateJobObjectA failed with " << GetLastError();
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = flags;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    ADD_FAILURE() << "SetInformationJobObject of " << flags << " failed with " << GetLastError();
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

TEST_F(StandinProcess, JobKillsItsMembersWhenItsLastHandleGoes) {
  setenv("RECORD_SLEEP", "60", 1);
  setenv("RECORD_GRANDCHILD", "1", 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info));
  child_record record;
  ASSERT_TRUE(wait_for_record(record_path, &record, (pid_t)info.dwProcessId));

  HANDLE job = job_with_limits(kill_on_close);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(AssignProcessToJobObject(job, info.hProcess));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(job));
  EXPECT_EQ(finish(info.hProcess), 137u);
  // The member's own child is not the job's.
  EXPECT_TRUE(process_running(record.grandchild));
  if (record.grandchild > 0) kill(record.grandchild, SIGKILL);  // 0 would signal our group
}

TEST_F(StandinProcess, JobTakesAnEndedMemberAndStillKillsALaterRunningOne) {
  // A member that has ended when it is assigned has nothing left for the job to end; the job
  // must still end a running member assigned after it, with the limits set before either.
  PROCESS_INFORMATION ended{};
  ASSERT_TRUE(create(u"rc", &ended));
  EXPECT_EQ(finish(ended.hProcess), 0u);
  HANDLE job = job_with_limits(kill_on_close);
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(AssignProcessToJobObject(job, ended.hProcess));
  setenv("RECORD_SLEEP", "60", 1);
  PROCESS_INFORMATION running{};
  ASSERT_TRUE(create(u"rc", &running));
  ASSERT_TRUE(AssignProcessToJobObject(job, running.hProcess));
  EXPECT_EQ(WaitForSingleObject(running.hProcess, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(job));
  EXPECT_EQ(finish(running.hProcess), 137u);
  // A job that only ever had an ended member closes as well.
  job = CreateJobObjectA(nullptr, nullptr);
  EXPECT_TRUE(AssignProcessToJobObject(job, ended.hProcess));
  EXPECT_TRUE(CloseHandle(job));
}

TEST_F(StandinProcess, JobWithoutKillOnCloseLeavesItsMembers) {
  setenv("RECORD_SLEEP", "60", 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info));
  HANDLE job = job_with_limits(JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(AssignProcessToJobObject(job, info.hProcess));
  EXPECT_TRUE(CloseHandle(job));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 200), WAIT_TIMEOUT);
  if (info.dwProcessId > 0) kill((pid_t)info.dwProcessId, SIGKILL);
  EXPECT_EQ(finish(info.hProcess), 137u);
}

TEST_F(StandinProcess, JobRefusesLimitsItCannotKeep) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  const DWORD refused[] = {0x8 /* active process limit */,
                           0x100 | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK /* memory */};
  for (DWORD flags : refused) {
    limits.BasicLimitInformation.LimitFlags = flags;
    EXPECT_FALSE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  }
  EXPECT_FALSE(SetInformationJobObject(job, JobObjectBasicLimitInformation, &limits,
                                       sizeof(limits.BasicLimitInformation)));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(AssignProcessToJobObject(job, (HANDLE)0x55));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateJobObjectA(nullptr, "named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(job);
}

// The pids of this process's children (its main thread's, which is every thread here that
// creates them).
std::vector<pid_t> children_of_this_process() {
  std::string list = read_file("/proc/self/task/" + std::to_string(getpid()) + "/children");
  std::vector<pid_t> pids;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) pids.push_back((pid_t)std::stol(list.substr(at, end - at)));
    at = end + 1;
  }
  return pids;
}

// A reader of one of the caller's pipes sees its end once the caller has closed its writing
// end, whether the pipe was made before the job's watcher or after it: the watcher keeps none
// of the caller's descriptors open beyond the caller's own.
TEST_F(StandinProcess, JobWatcherKeepsNoneOfTheCallersPipesOpen) {
  setenv("RECORD_SLEEP", "60", 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info));
  // Inheritable on purpose.
  int before[2], after[2];
  ASSERT_EQ(pipe(before), 0);
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  // The watcher is made with the first running member; wait until it holds the member.
  ASSERT_TRUE(AssignProcessToJobObject(job, info.hProcess));
  ASSERT_TRUE(wait_for_job_watcher(getpid(), (pid_t)info.dwProcessId));
  ASSERT_EQ(pipe(after), 0);
  for (int* ends : {before, after}) {
    SCOPED_TRACE(ends == before ? "made before the watcher" : "made after it");
    close(ends[1]);
    struct pollfd readable = {ends[0], POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 5000), 1);
    char c;
    EXPECT_EQ(read(ends[0], &c, 1), 0) << "the writing end is still open somewhere";
    close(ends[0]);
  }
  kill((pid_t)info.dwProcessId, SIGKILL);
  EXPECT_EQ(finish(info.hProcess), 137u);
  CloseHandle(job);
}

// A caller in a kill-on-close job without breakaway: the child it creates is a member from its
// creation on (it is ended with the job, never assigned); once breakaway is allowed, a later
// child is not.
TEST_F(StandinProcess, CallerInAJobHasItsNewChildrenEnterIt) {
  HANDLE job = job_with_limits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
  setenv("RECORD_SLEEP", "60", 1);
  PROCESS_INFORMATION member{};
  ASSERT_TRUE(create(u"rc", &member));
  // Assigning it again changes nothing: it is in the job already.
  EXPECT_TRUE(AssignProcessToJobObject(job, member.hProcess));

  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = kill_on_close;
  ASSERT_TRUE(
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  PROCESS_INFORMATION outside{};
  ASSERT_TRUE(create(u"rc", &outside));

  EXPECT_TRUE(CloseHandle(job));
  EXPECT_EQ(finish(member.hProcess), 137u);
  EXPECT_EQ(WaitForSingleObject(outside.hProcess, 200), WAIT_TIMEOUT);
  kill((pid_t)outside.dwProcessId, SIGKILL);
  EXPECT_EQ(finish(outside.hProcess), 137u);
}

// A member's descriptor is the job's and its process handle's alike: a handle closed before
// the job leaves the job able to end the child, and a handle that outlives the job still
// reads the child's end.
TEST_F(StandinProcess, JobAndProcessHandleCloseInEitherOrder) {
  HANDLE job = job_with_limits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
  setenv("RECORD_SLEEP", "60", 1);
  PROCESS_INFORMATION first{}, second{};
  ASSERT_TRUE(create(u"rc", &first));
  ASSERT_TRUE(create(u"rc", &second));
  pid_t first_pid = (pid_t)first.dwProcessId;
  EXPECT_TRUE(CloseHandle(first.hProcess));
  EXPECT_TRUE(CloseHandle(job));
  EXPECT_TRUE(wait_until_gone(first_pid)) << "the job did not end the child whose handle went";
  if (process_running(first_pid)) kill(first_pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(first_pid, &status, 0), first_pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(finish(second.hProcess), 137u);
  EXPECT_TRUE(CloseHandle(second.hProcess));
}

// A job that can no longer take a child (its watcher is gone) refuses it: CreateProcessW
// fails and the child never runs.
TEST_F(StandinProcess, ChildTheJobCannotTakeNeverRuns) {
  ASSERT_TRUE(children_of_this_process().empty());
  HANDLE job = job_with_limits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
  std::vector<pid_t> watchers = children_of_this_process();
  ASSERT_EQ(watchers.size(), 1u);
  kill(watchers[0], SIGKILL);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, (id_t)watchers[0], &info, WEXITED | WNOWAIT), 0);

  PROCESS_INFORMATION refused{};
  EXPECT_FALSE(create(u"rc", &refused));
  EXPECT_NE(GetLastError(), 0u);
  child_record record;
  EXPECT_FALSE(read_record(record_path, &record)) << "the refused child ran";
}

}  // namespace
