// SPDX-License-Identifier: MIT
// The wait: the child is tied to a job that ends it with start, and its exit code is ours.
#include "launch_settings.h"

// The job start waits in. start never closes it: when start ends, however it ends, the
// child ends with it.
static HANDLE job;

static BOOL set_job_limits(DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof(limits));
  limits.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
}

void tie_children_to_start(void) {
  // start enters the job itself, so that the child it creates is in the job from its
  // creation on and never runs untied, not even in the moment before it could be assigned.
  // Until the child is there, the job holds the children of its members: breakaway would
  // let the child out too. A job that cannot be had ends the launch before any child runs.
  job = CreateJobObjectA(nullptr, nullptr);
  if (!job || !set_job_limits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ||
      !AssignProcessToJobObject(job, GetCurrentProcess()))
    fatal_string_error(STRING_LAUNCH_FAILED, GetLastError(), launch_settings.shell_execute.lpFile);
}

void wait_for_child(void) {
  HANDLE process = launch_settings.shell_execute.hProcess;
  // The shell may open a document without starting a process: nothing to wait for.
  if (!process) ExitProcess(0);

  SetConsoleCtrlHandler(nullptr, TRUE);
  // From here on the processes the child creates break away silently and live on. Where that
  // fails they stay in the job: the child is held either way.
  set_job_limits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
  // A process the shell had started some other way joins now; the child start created is in
  // the job already.
  AssignProcessToJobObject(job, process);
  WaitForSingleObject(process, INFINITE);

  // Without the child's code start reports a failure of its own rather than a made-up code.
  DWORD exit_code = 1;
  if (!GetExitCodeProcess(process, &exit_code)) exit_code = 1;
  ExitProcess(exit_code);
}
