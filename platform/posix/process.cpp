// SPDX-License-Identifier: MIT
// Stand-in for: CreateProcessW, WaitForSingleObject, GetExitCodeProcess, and the process and
// thread records behind their handles. Children are started with posix_spawn; a process
// handle is a pidfd.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "standin.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

struct process_record {
  standin_handle header;
  int pidfd;
  pid_t pid;
  bool reaped;
  DWORD exit_code;
};

struct thread_record {
  standin_handle header;
  pid_t tid;
};

// --- spawning -------------------------------------------------------------------------

// Windows priority classes as nice values. When several classes are given, the lowest wins.
static bool nice_for_class(DWORD flags, int* nice_value) {
  static const struct {
    DWORD priority_class;
    int nice_value;
  } classes[] = {
      {IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10},
      {NORMAL_PRIORITY_CLASS, 0}, {ABOVE_NORMAL_PRIORITY_CLASS, -5},
      {HIGH_PRIORITY_CLASS, -10}, {REALTIME_PRIORITY_CLASS, -20},
  };
  for (const auto& c : classes) {
    if (flags & c.priority_class) {
      *nice_value = c.nice_value;
      return true;
    }
  }
  return false;
}

// Whether children get SIGPIPE's default action back: true once this process has ignored it
// in place of the default it had been given.
static bool children_default_sigpipe = false;

void standin_ignore_broken_pipes(void) {
  struct sigaction ignore, inherited;
  memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, &inherited) == 0)
    children_default_sigpipe = inherited.sa_handler != SIG_IGN;
}

struct spawn_request {
  const char* path;
  char* const* argv;
  const posix_spawn_file_actions_t* actions;
  const posix_spawnattr_t* attributes;
  bool set_nice;
  int nice_value;
  pid_t pid;
  int result;
};

static void spawn_now(spawn_request* request) {
  request->result = posix_spawn(&request->pid, request->path, request->actions, request->attributes,
                                request->argv, environ);
}

// Linux keeps the nice value per thread and a child takes its creator's: a short-lived
// thread at the wanted value starts the child, so the caller's own value never changes
// (an unprivileged caller could not lower it back). A value the host refuses leaves the
// caller's.
static void* spawn_at_nice(void* argument) {
  auto request = (spawn_request*)argument;
  setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), request->nice_value);
  spawn_now(request);
  return nullptr;
}

HANDLE standin_spawn(const char* unix_path, char* const* argv, const char* directory,
                     DWORD priority_class, bool inherit_handles, HANDLE* thread, DWORD* error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  spawn_request request = {unix_path, argv, &actions, &attributes, false, 0, 0, 0};
  request.set_nice = nice_for_class(priority_class, &request.nice_value);
  // The records are had before the child starts: one that runs and is then killed for want of
  // memory would have done part of its work.
  auto process = (process_record*)calloc(1, sizeof(process_record));
  auto thread_rec = thread ? (thread_record*)calloc(1, sizeof(thread_record)) : nullptr;
  int status = !process || (thread && !thread_rec) ? ENOMEM : 0;
  // The child starts with the SIGPIPE action this process was given, not with our own.
  if (status == 0 && children_default_sigpipe) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    status = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (status == 0) status = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  // Without inheritance the child keeps only standard input, output and error.
  if (status == 0 && !inherit_handles)
    status = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (status == 0 && directory) status = posix_spawn_file_actions_addchdir_np(&actions, directory);
  if (status == 0) {
    pthread_t helper;
    if (!request.set_nice) {
      spawn_now(&request);
    } else if (pthread_create(&helper, nullptr, spawn_at_nice, &request) == 0) {
      pthread_join(helper, nullptr);
    } else {
      request.result = EAGAIN;
    }
    status = request.result;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (status != 0) {
    *error = standin_error_from_errno(status);
    free(process);
    free(thread_rec);
    return nullptr;
  }

  // The child stays a zombie until it is reaped here, so its pid can't be reused meanwhile.
  int pidfd = (int)syscall(SYS_pidfd_open, request.pid, 0u);
  if (pidfd < 0) {
    *error = standin_error_from_errno(errno);
    kill(request.pid, SIGKILL);
    waitpid(request.pid, nullptr, 0);
    free(process);
    free(thread_rec);
    return nullptr;
  }
  process->header.kind = standin_handle_process;
  process->pidfd = pidfd;
  process->pid = request.pid;
  standin_register_handle(&process->header);
  if (thread) {
    thread_rec->header.kind = standin_handle_thread;
    thread_rec->tid = request.pid;  // the main thread's id is the process id
    standin_register_handle(&thread_rec->header);
    *thread = thread_rec;
  }
  return process;
}

// --- CreateProcessW -------------------------------------------------------------------

// What the stand-in gives meaning to, or knows to have none on a Unix host.
#define SUPPORTED_CREATION_FLAGS                                               \
  (CREATE_NEW_CONSOLE | IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS |    \
   NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS | HIGH_PRIORITY_CLASS | \
   REALTIME_PRIORITY_CLASS | CREATE_SEPARATE_WOW_VDM | CREATE_SHARED_WOW_VDM | \
   EXTENDED_STARTUPINFO_PRESENT)

// Where the arguments begin when the command line starts with the application name in
// double quotes, followed by a blank or the end; null otherwise. A Unix name may hold a
// double quote, which would end the quoted program name early under the splitting rule, so
// such a name is taken verbatim from the application name instead; *name_units is then its
// length.
static LPCWSTR after_quoted_application_name(LPCWSTR line, LPCWSTR application_name,
                                             size_t* name_units) {
  if (line[0] != u'"') return nullptr;
  size_t i = 0;
  for (; application_name[i]; i++)
    if (line[1 + i] != application_name[i]) return nullptr;
  *name_units = i;
  LPCWSTR after = line + 1 + i;
  if (after[0] != u'"') return nullptr;
  if (after[1] != 0 && after[1] != u' ' && after[1] != u'\t') return nullptr;
  return after + 1;
}

// The Unix path of a working directory; null with *error when it is not a directory, or is
// too long to be one on Windows in any form (ERROR_FILENAME_EXCED_RANGE).
static char* directory_path(LPCWSTR directory, DWORD* error) {
  char* path = standin_unix_path(directory, error);
  // A name that reaches no directory (one Windows refuses, a device, a stream) is no working
  // directory, as a missing one is not.
  if (!path && (*error == ERROR_INVALID_NAME || *error == ERROR_FILE_NOT_FOUND))
    *error = ERROR_DIRECTORY;
  if (!path) return nullptr;
  if (standin_directory_too_long(path)) {
    free(path);
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    free(path);
    *error = ERROR_DIRECTORY;
    return nullptr;
  }
  return path;
}

// Checks what the stand-in can honour; 0 or the Windows code of the first refusal. The
// command line, when given, is `command_line_units` long.
static DWORD check_request(LPCWSTR application_name, LPCWSTR command_line,
                           size_t command_line_units, LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, DWORD creation_flags,
                           LPVOID environment, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  if (!startup || !info) return ERROR_INVALID_PARAMETER;
  // CreateProcessW: "The maximum length of this string is 32,767 characters, including the
  // Unicode terminating null character." The documentation names no code for a longer one.
  if (command_line && command_line_units + 1 > standin_command_line_limit)
    return ERROR_FILENAME_EXCED_RANGE;
  if (creation_flags & ~SUPPORTED_CREATION_FLAGS) return ERROR_NOT_SUPPORTED;
  // Security descriptors, a new environment block, a program found from the command line,
  // standard handles and the other startup fields have no stand-in.
  if (process_attributes || thread_attributes || environment || !application_name)
    return ERROR_NOT_SUPPORTED;
  if (startup->cb < sizeof(STARTUPINFOW)) return ERROR_INVALID_PARAMETER;
  if (startup->dwFlags & ~STARTF_USESHOWWINDOW) return ERROR_NOT_SUPPORTED;
  if (startup->cbReserved2 || startup->lpReserved2) return ERROR_NOT_SUPPORTED;
  if (creation_flags & EXTENDED_STARTUPINFO_PRESENT) {
    if (startup->cb < sizeof(STARTUPINFOEXW)) return ERROR_INVALID_PARAMETER;
    auto list = ((LPSTARTUPINFOEXW)startup)->lpAttributeList;
    if (list) {
      WORD machine;
      if (!standin_attribute_list_machine(list, &machine)) return ERROR_INVALID_PARAMETER;
      if (machine != IMAGE_FILE_MACHINE_UNKNOWN && machine != standin_host_machine)
        return ERROR_NOT_SUPPORTED;
    }
  }
  return 0;
}

extern "C" BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                                      LPSECURITY_ATTRIBUTES process_attributes,
                                      LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                      DWORD creation_flags, LPVOID environment,
                                      LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                      LPPROCESS_INFORMATION process_information) {
  // The command line is measured once, for its limit and for the split.
  size_t command_line_units = command_line ? standin_wide_length(command_line) : 0;
  DWORD error = check_request(application_name, command_line, command_line_units,
                              process_attributes, thread_attributes, creation_flags, environment,
                              startup_info, process_information);
  char* path = nullptr;
  char* directory = nullptr;
  char** argv = nullptr;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD type = 0;

  bool missing, known = false;
  struct stat status;
  if (!error) path = standin_unix_path_status(application_name, &error, &missing, &status, &known);
  if (!error) {
    standin_image_kind kind =
        standin_classify_image_status(path, known ? &status : nullptr, &type, &error);
    if (kind == standin_image_host)
      error = 0;
    else if (kind == standin_image_pe)
      error = ERROR_BAD_EXE_FORMAT;
  }
  if (!error && current_directory) directory = directory_path(current_directory, &error);
  if (!error) {
    // argv[0] is the command line's program name; without a command line the child's is
    // the application name, as on Windows.
    LPCWSTR line = command_line ? command_line : application_name;
    size_t line_units = command_line ? command_line_units : standin_wide_length(line);
    size_t name_units = 0;
    LPCWSTR arguments = after_quoted_application_name(line, application_name, &name_units);
    if (arguments)
      argv = standin_split_command_line_utf8(arguments, line_units - (size_t)(arguments - line),
                                             false, application_name, name_units, nullptr);
    else
      argv = standin_split_command_line_utf8(line, line_units, true, nullptr, 0, nullptr);
    if (!argv) error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!error) {
    process = standin_spawn(path, argv, directory, creation_flags, inherit_handles != FALSE,
                            &thread, &error);
  }

  free(path);
  free(directory);
  free(argv);
  if (!process) {
    SetLastError(error);
    return FALSE;
  }
  process_information->hProcess = process;
  process_information->hThread = thread;
  process_information->dwProcessId = (DWORD)((process_record*)process)->pid;
  process_information->dwThreadId = (DWORD)((thread_record*)thread)->tid;
  return TRUE;
}

// --- waiting and exit codes -----------------------------------------------------------

int standin_process_pidfd(HANDLE process) {
  auto record = (process_record*)standin_handle_of(process, standin_handle_process);
  return record ? record->pidfd : -1;
}

// Reaps the child when it has ended; false only when the state can't be read.
static bool update_exit(process_record* record) {
  if (record->reaped) return true;
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  if (waitid((idtype_t)P_PIDFD, (id_t)record->pidfd, &info, WEXITED | WNOHANG) != 0) return false;
  if (info.si_pid == 0) return true;  // still running
  record->reaped = true;
  // A signal's death reads as the shell shows it: 128 + the signal number.
  record->exit_code =
      info.si_code == CLD_EXITED ? (DWORD)info.si_status : 128u + (DWORD)info.si_status;
  return true;
}

static int64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto record = (process_record*)standin_handle_of(handle, standin_handle_process);
  if (!record) {
    // Threads and jobs are handles of ours, but waiting on them has no stand-in.
    bool ours = standin_handle_of(handle, standin_handle_thread) ||
                standin_handle_of(handle, standin_handle_job) ||
                standin_handle_of(handle, standin_handle_file) ||
                standin_handle_of(handle, standin_handle_find);
    SetLastError(ours ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (record->reaped) return WAIT_OBJECT_0;
  int64_t deadline = now_ms() + milliseconds;
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      int64_t left = deadline - now_ms();
      if (left < 0) left = 0;
      timeout = left > INT32_MAX ? INT32_MAX : (int)left;
    }
    struct pollfd p = {record->pidfd, POLLIN, 0};
    int ready = poll(&p, 1, timeout);
    if (ready > 0) return WAIT_OBJECT_0;
    if (ready == 0 && (milliseconds != INFINITE && deadline - now_ms() <= 0)) return WAIT_TIMEOUT;
    if (ready < 0 && errno != EINTR) {
      SetLastError(standin_error_from_errno(errno));
      return WAIT_FAILED;
    }
  }
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  auto record = (process_record*)standin_handle_of(process, standin_handle_process);
  if (!record || !exit_code) {
    SetLastError(record ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!update_exit(record)) {
    SetLastError(standin_error_from_errno(errno));
    return FALSE;
  }
  *exit_code = record->reaped ? record->exit_code : STILL_ACTIVE;
  return TRUE;
}

BOOL standin_close_process(standin_handle* handle) {
  auto record = (process_record*)handle;
  // An ended child is reaped now rather than left a zombie; a running one goes on alone.
  update_exit(record);
  close(record->pidfd);
  free(record);
  return TRUE;
}

BOOL standin_close_thread(standin_handle* handle) {
  free(handle);
  return TRUE;
}
