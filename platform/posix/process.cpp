// SPDX-License-Identifier: MIT
// Stand-in for: CreateProcessW, GetCurrentProcess, WaitForSingleObject, GetExitCodeProcess, and
// the process and thread records behind their handles. A child is cloned and runs direct system
// calls up to its exec, so that it enters the job it is meant for before it runs and runs the
// file classified (by its descriptor, or by a name checked to lead to it); a process handle is
// a pidfd.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "direct_calls.h"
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
  standin_handle* job;  // the job it entered at its creation, or null
  bool pidfd_in_job;    // the pidfd is also the job's record of it, which the job may keep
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

// The actions this process was given for the signals whose action it changes at start-up,
// which its children get back: a handler dies with the exec, an ignored signal stays ignored.
static direct_signal_handler inherited_sigpipe = SIG_DFL;
static direct_signal_handler inherited_sigchld = SIG_DFL;

void standin_settle_signals(void) {
  struct sigaction wanted, inherited;
  memset(&wanted, 0, sizeof(wanted));
  sigemptyset(&wanted.sa_mask);
  // A closed pipe makes a write fail, as on Windows, rather than end the process.
  wanted.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &wanted, &inherited) == 0)
    inherited_sigpipe = inherited.sa_handler == SIG_IGN ? SIG_IGN : SIG_DFL;
  // An ignored SIGCHLD would have the kernel reap the children unasked, and their exit codes
  // with them: the wait would fail.
  wanted.sa_handler = SIG_DFL;
  if (sigaction(SIGCHLD, &wanted, &inherited) == 0)
    inherited_sigchld = inherited.sa_handler == SIG_IGN ? SIG_IGN : SIG_DFL;
}

// What a child does between its creation and its exec, read from the creator's memory.
struct spawn_plan {
  const char* path;
  char* const* argv;
  char* const* environment;
  const char* directory;  // null: the creator's
  bool close_inherited;   // keep only standard input, output and error
  bool set_nice;
  int nice_value;
  int job_socket;       // the job the child hands itself to before its exec, or -1
  int descriptor;       // the classified file, run through it where the kernel can; or -1
  bool check_identity;  // else the file at `path` must still be this one
  dev_t device;
  ino_t inode;
  unsigned long signal_mask;  // the creator's, restored before the exec
  bool handlers_cleared;      // the kernel reset the handled signals as it made the child
  int report;                 // where a copy of the creator hears of a failure, or -1
  int failure;                // what failed: an errno value, or one of the codes below
};

// The failure a child reports besides an errno value: the file classified was renamed or
// replaced since.
#define SPAWN_REPLACED (-1)

// Reports the failure to the creator, which waits for the child's exec or end, and ends the
// child: it never reaches the program.
[[noreturn]] DIRECT_CODE static void fail_before_exec(spawn_plan* plan, int failure) {
  if (plan->report >= 0)
    direct_call(SYS_write, plan->report, (long)&failure, sizeof(failure));
  else
    plan->failure = failure;
  for (;;) direct_call(SYS_exit_group, 127);
}

// Closes the descriptors from `first` to `last` (-1: all above `first`).
DIRECT_CODE static void close_between(int first, int last) {
  if (last >= 0 && last < first) return;
  if (direct_call(SYS_close_range, first, last < 0 ? ~0u : (unsigned)last, 0) == 0) return;
  int top = last < 0 ? 65536 : last + 1;
  for (int fd = first; fd < top; fd++) direct_call(SYS_close, fd);
}

// Closes every descriptor from 3 up but `keep` and `also` (either -1 for none).
DIRECT_CODE static void close_inherited_but(int keep, int also) {
  if (keep < 0 || also < 0 || keep == also) {
    direct_close_from_but(3, keep < 0 ? also : keep);
    return;
  }
  int low = keep < also ? keep : also;
  int high = keep < also ? also : keep;
  close_between(3, low - 1);
  close_between(low + 1, high - 1);
  close_between(high + 1, -1);
}

// The child, on a stack of its own in the creator's memory (or in a copy of it), while the
// creator waits: direct system calls only, until the exec leaves that memory.
DIRECT_CODE static int spawn_child(void* argument) {
  auto plan = (spawn_plan*)argument;
  // First of all the child enters the job it is meant for, before it can run anything.
  if (plan->job_socket >= 0) {
    long result = standin_job_take_self(plan->job_socket);
    if (result < 0) fail_before_exec(plan, (int)-result);
  }
  // Handlers die with the exec; until then a signal must not run one in the creator's
  // memory. The signals the start-up changed go back to what this process was given.
  for (int number = plan->handlers_cleared ? 65 : 1; number < 65; number++) {
    if (number == SIGKILL || number == SIGSTOP) continue;
    struct direct_signal_action action = {nullptr, 0, nullptr, 0};
    if (direct_call(SYS_rt_sigaction, number, 0, (long)&action, sizeof(action.mask)) != 0) continue;
    direct_signal_handler wanted = action.handler == SIG_IGN ? SIG_IGN : SIG_DFL;
    if (number == SIGPIPE) wanted = inherited_sigpipe;
    if (number == SIGCHLD) wanted = inherited_sigchld;
    if (wanted == action.handler) continue;
    struct direct_signal_action reset = {wanted, 0, nullptr, 0};
    direct_call(SYS_rt_sigaction, number, (long)&reset, 0, sizeof(reset.mask));
  }
  if (plan->handlers_cleared) {
    // Only the two the start-up changed are left to put back.
    struct direct_signal_action pipe_action = {inherited_sigpipe, 0, nullptr, 0};
    struct direct_signal_action child_action = {inherited_sigchld, 0, nullptr, 0};
    direct_call(SYS_rt_sigaction, SIGPIPE, (long)&pipe_action, 0, sizeof(pipe_action.mask));
    direct_call(SYS_rt_sigaction, SIGCHLD, (long)&child_action, 0, sizeof(child_action.mask));
  }
  direct_call(SYS_rt_sigprocmask, SIG_SETMASK, (long)&plan->signal_mask, 0,
              sizeof(plan->signal_mask));
  // A nice value the host refuses leaves the creator's.
  if (plan->set_nice) direct_call(SYS_setpriority, PRIO_PROCESS, 0, plan->nice_value);
  if (plan->directory) {
    long result = direct_call(SYS_chdir, (long)plan->directory);
    if (result < 0) fail_before_exec(plan, (int)-result);
  }
  if (plan->close_inherited) close_inherited_but(plan->report, plan->descriptor);
  if (plan->descriptor >= 0) {
    // The file classified, whatever name it has now. It goes by its name, checked as below,
    // where an emulator has no execveat (ENOSYS), or where the kernel hands the file on to an
    // interpreter (binfmt_misc) by the name /dev/fd/N, which the exec closes (ENOENT; a
    // missing ELF interpreter fails the same by name).
    long result = direct_call(SYS_execveat, plan->descriptor, (long)"", (long)plan->argv,
                              (long)plan->environment, AT_EMPTY_PATH);
    if (result != -ENOSYS && result != -ENOENT) fail_before_exec(plan, (int)-result);
  }
  if (plan->check_identity) {
    struct stat now;
    long result = direct_call(SYS_newfstatat, AT_FDCWD, (long)plan->path, (long)&now, 0);
    if (result < 0) fail_before_exec(plan, (int)-result);
    if (now.st_dev != plan->device || now.st_ino != plan->inode)
      fail_before_exec(plan, SPAWN_REPLACED);
  }
  long result =
      direct_call(SYS_execve, (long)plan->path, (long)plan->argv, (long)plan->environment);
  fail_before_exec(plan, (int)-result);
}

// The child's stack: what it runs before its exec needs little.
#define SPAWN_STACK_BYTES (4 * 1024)

// create_child's road under an emulator: the child forked, with a pipe for its report.
static pid_t fork_child(spawn_plan* plan, int* pidfd, int* error_number) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error_number = errno;
    return -1;
  }
  plan->report = report[1];
  pid_t pid = fork();
  *error_number = errno;
  if (pid == 0) spawn_child(plan);
  // The pidfd takes the place of the pipe's writing end: a child that may already run its
  // program is never killed for want of a descriptor.
  close(report[1]);
  if (pid > 0) {
    *pidfd = (int)syscall(SYS_pidfd_open, pid, 0u);
    if (*pidfd < 0) *error_number = errno;
    int failure;
    ssize_t got;
    do got = read(report[0], &failure, sizeof(failure));
    while (got < 0 && errno == EINTR);
    if (got == (ssize_t)sizeof(failure)) plan->failure = failure;
    if (*pidfd < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  close(report[0]);
  return pid;
}

// Creates the child of the plan and waits for its exec or its end; the pid, with the pidfd
// written to *pidfd by the kernel before the child runs, or -1 with errno set. plan->failure tells
// whether the child got to its program.
static pid_t create_child(spawn_plan* plan, int* pidfd) {
  // The child runs on a part of the creator's own stack, as a vfork child does: the creator
  // uses none of it until the child has left, and its pages are mostly there already.
  alignas(16) char stack[SPAWN_STACK_BYTES];
  // Every signal is blocked while the child shares this memory with no handler of its own.
  unsigned long all = ~0ul;
  direct_call(SYS_rt_sigprocmask, SIG_SETMASK, (long)&all, (long)&plan->signal_mask, sizeof(all));
  plan->report = -1;
  // The creator sleeps until the child has left its memory by the exec or by its end. Where
  // the kernel has clone3, it also resets the child's handlers, which spares the child a
  // look at every signal; where it has not (ENOSYS), or knows no such reset (EINVAL), the
  // child does that itself.
  static bool without_clone3;
  pid_t pid = -1;
  int error_number = ENOSYS;
  if (!without_clone3) {
    direct_clone_args args;
    memset(&args, 0, sizeof(args));
    args.flags = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | DIRECT_CLONE_CLEAR_SIGHAND;
    args.pidfd = (unsigned long long)(uintptr_t)pidfd;
    args.exit_signal = SIGCHLD;
    args.stack = (unsigned long long)(uintptr_t)stack;
    args.stack_size = SPAWN_STACK_BYTES;
    plan->handlers_cleared = true;
    long result = direct_clone3(&args, spawn_child, plan);
    pid = result < 0 ? -1 : (pid_t)result;
    error_number = result < 0 ? (int)-result : 0;
    if (error_number == ENOSYS || error_number == EINVAL) without_clone3 = true;
  }
  if (without_clone3) {
    plan->handlers_cleared = false;
    pid = clone(spawn_child, stack + SPAWN_STACK_BYTES,
                CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, plan, pidfd);
    error_number = errno;
  }
  // User-mode emulators refuse a shared address space outside a thread group: the child then
  // runs in a copy of the process, where the same direct system calls do the same, and says
  // through a pipe what failed (which the exec closes). Without room for the pipe the child is
  // not created, and the failure is the descriptors' (not the emulator's EINVAL).
  if (pid < 0 && error_number == EINVAL) pid = fork_child(plan, pidfd, &error_number);
  direct_call(SYS_rt_sigprocmask, SIG_SETMASK, (long)&plan->signal_mask, 0, sizeof(all));
  errno = error_number;
  return pid;
}

DWORD standin_error_from_clone(int error_number) {
  return error_number == EAGAIN ? ERROR_NO_PROC_SLOTS : standin_error_from_errno(error_number);
}

// The Windows code for what the child reported before its exec.
static DWORD child_failure(int failure) {
  // The file classified is gone from its name: the file asked for is no longer there to run.
  if (failure == SPAWN_REPLACED) return ERROR_FILE_INVALID;
  return standin_error_from_errno(failure);
}

HANDLE standin_spawn_file(const char* unix_path, standin_file_identity* identity, char* const* argv,
                          const char* directory, DWORD priority_class, bool inherit_handles,
                          HANDLE* thread, DWORD* error) {
  spawn_plan plan;
  memset(&plan, 0, sizeof(plan));
  plan.path = unix_path;
  plan.argv = argv;
  plan.environment = environ;
  plan.directory = directory;
  plan.close_inherited = !inherit_handles;
  plan.set_nice = nice_for_class(priority_class, &plan.nice_value);
  plan.descriptor = identity ? identity->descriptor : -1;
  if (identity) {
    plan.check_identity = true;
    plan.device = identity->device;
    plan.inode = identity->inode;
  }
  // The records are had before the child starts: one that runs and is then killed for want of
  // memory would have done part of its work.
  auto process = (process_record*)calloc(1, sizeof(process_record));
  auto thread_rec = thread ? (thread_record*)calloc(1, sizeof(thread_record)) : nullptr;
  if (!process || (thread && !thread_rec)) {
    free(process);
    free(thread_rec);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // A job the caller is in takes the child before it runs: the kernel writes the child's
  // pidfd into the job's table as it creates the child, or the child hands itself over.
  standin_handle* job = standin_job_for_children();
  int* job_place = nullptr;
  plan.job_socket = -1;
  if (job && !standin_job_prepare_member(job, &job_place, &plan.job_socket, error)) {
    free(process);
    free(thread_rec);
    return nullptr;
  }
  int own_place = -1;
  int* pidfd_place = job_place ? job_place : &own_place;
  pid_t pid = create_child(&plan, pidfd_place);
  if (pid < 0 && errno == EMFILE && plan.descriptor >= 0) {
    // The descriptor the file is run by takes the room of the pidfd: the name, checked,
    // will do.
    close(plan.descriptor);
    plan.descriptor = identity->descriptor = -1;
    pid = create_child(&plan, pidfd_place);
  }
  int error_number = errno;
  int pidfd = pid < 0 ? -1 : *pidfd_place;
  if (pid < 0 || plan.failure != 0) {
    *error = pid < 0 ? standin_error_from_clone(error_number) : child_failure(plan.failure);
    if (job_place) standin_job_add_process(job, job_place, nullptr);
    if (pid >= 0) {
      siginfo_t info;
      while (waitid((idtype_t)P_PIDFD, (id_t)pidfd, &info, WEXITED) != 0 && errno == EINTR) {
      }
      close(pidfd);
    }
    free(process);
    free(thread_rec);
    return nullptr;
  }

  process->header.kind = standin_handle_process;
  process->pidfd = pidfd;
  process->pid = pid;
  process->job = job;
  process->pidfd_in_job = job_place != nullptr;
  standin_register_handle(&process->header);
  if (job_place) standin_job_add_process(job, job_place, &process->header);
  if (thread) {
    thread_rec->header.kind = standin_handle_thread;
    thread_rec->tid = pid;  // the main thread's id is the process id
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
  if (!path && *error == ERROR_TOO_MANY_OPEN_FILES && standin_forget_kept_image())
    path = standin_unix_path(directory, error);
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
  standin_file_identity identity = {0, 0, -1};
  if (!error) {
    path = standin_unix_path_status(application_name, &error, &missing, &status, &known);
    // A name's lookup that found no descriptor to spare (to read a directory, say) is made
    // again without the one GetBinaryTypeW kept open.
    if (!path && error == ERROR_TOO_MANY_OPEN_FILES && standin_forget_kept_image()) {
      error = 0;
      path = standin_unix_path_status(application_name, &error, &missing, &status, &known);
    }
  }
  if (!error) {
    standin_image_kind kind =
        standin_classify_image_file(path, known ? &status : nullptr, &type, &error, &identity);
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
    process = standin_spawn_file(path, &identity, argv, directory, creation_flags,
                                 inherit_handles != FALSE, &thread, &error);
  }

  if (identity.descriptor >= 0) close(identity.descriptor);
  // What GetBinaryTypeW kept for this call is not kept past it, whatever became of the call.
  standin_forget_kept_image();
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

extern "C" HANDLE WINAPI GetCurrentProcess(void) {
  return (HANDLE)(LONG_PTR)-1;
}

standin_handle* standin_process_job(HANDLE process) {
  auto record = (process_record*)standin_handle_of(process, standin_handle_process);
  return record ? record->job : nullptr;
}

void standin_process_left_job(standin_handle* process) {
  auto record = (process_record*)process;
  record->job = nullptr;
  record->pidfd_in_job = false;
}

int standin_process_pidfd(HANDLE process) {
  auto record = (process_record*)standin_handle_of(process, standin_handle_process);
  return record ? record->pidfd : -1;
}

// Reaps the child when it has ended; false only when the state can't be read.
static bool update_exit(process_record* record) {
  if (record->reaped) return true;
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  // Made directly: the library's wrapper would be one more page to fault in on the way out.
  long result = direct_call(SYS_waitid, P_PIDFD, record->pidfd, (long)&info, WEXITED | WNOHANG, 0);
  if (result < 0) {
    errno = (int)-result;
    return false;
  }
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
  // An endless wait reads no clock.
  int64_t deadline = milliseconds == INFINITE ? 0 : now_ms() + milliseconds;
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
  if (!record->pidfd_in_job || !standin_job_release_process(record->job, handle))
    close(record->pidfd);
  free(record);
  return TRUE;
}

BOOL standin_close_thread(standin_handle* handle) {
  free(handle);
  return TRUE;
}
