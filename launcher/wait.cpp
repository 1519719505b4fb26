// SPDX-License-Identifier: MIT
// The wait: the child is tied to a job that ends it with start, and its exit code is ours.
#include "launch_settings.h"

void wait_for_child(void) {
  HANDLE process = launch_settings.shell_execute.hProcess;
  // The shell may open a document without starting a process: nothing to wait for.
  if (!process) ExitProcess(0);

  SetConsoleCtrlHandler(nullptr, TRUE);
  // start never closes the job: when start ends, however it ends, the child ends with it.
  // Processes the child creates break away silently and live on.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof(limits));
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  AssignProcessToJobObject(job, process);
  WaitForSingleObject(process, INFINITE);

  // Without the child's code start reports a failure of its own rather than a made-up code.
  DWORD exit_code = 1;
  if (!GetExitCodeProcess(process, &exit_code)) exit_code = 1;
  ExitProcess(exit_code);
}
