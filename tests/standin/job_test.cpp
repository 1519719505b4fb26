// SPDX-License-Identifier: MIT
// Job objects: kill-on-close members end with the job's last handle, limits the stand-in
// cannot keep are refused, and the watcher holds none of the caller's descriptors.
#include <gtest/gtest.h>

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
  const DWORD refused[] = {JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE,  // children would join the job
                           0x8 /* active process limit */,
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

TEST_F(StandinProcess, JobWatcherHoldsNoneOfTheCallersDescriptors) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);  // inheritable on purpose, and open when the watcher is made
  setenv("RECORD_SLEEP", "60", 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(create(u"rc", &info));
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  // The watcher is made with the first running member; wait until it holds the member.
  ASSERT_TRUE(AssignProcessToJobObject(job, info.hProcess));
  ASSERT_TRUE(wait_for_job_watcher(getpid(), (pid_t)info.dwProcessId));
  close(ends[1]);
  // With the watcher holding the write end, the read would never see the end.
  struct pollfd p = {ends[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  char byte;
  EXPECT_EQ(read(ends[0], &byte, 1), 0);
  close(ends[0]);
  kill((pid_t)info.dwProcessId, SIGKILL);
  EXPECT_EQ(finish(info.hProcess), 137u);
  CloseHandle(job);
}

}  // namespace
