// SPDX-License-Identifier: MIT
// Stand-in for: CreateJobObjectA, SetInformationJobObject, AssignProcessToJobObject. A job is
// a small watcher process, made with the first member (the caller itself included), that
// learns of its owner's end however the owner ends (SIGKILL included) and then kills the
// members when kill-on-close is set; closing the job's handle ends them the same way. A
// caller that puts itself in a job without silent breakaway has its new children enter it as
// they are created, before they run (process.cpp creates them so).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "direct_calls.h"
#include "standin.h"

// The watcher shares the owner's memory (a fork would copy the whole process's page tables
// for a loop of a few system calls) but runs on a stack of its own. It therefore never enters
// the C library: errno, the heap and the rest of the library's state are the owner's, which
// goes on running beside it. Its system calls are made directly (direct_calls.h).
// Where the kernel lets it, it shares the owner's descriptors too: it then waits for the
// owner's end on the owner's pidfd and reads the members' pidfds from the job's table, which
// the kernel fills as it creates each child (clone's CLONE_PIDFD), so that no child exists
// for a moment outside the job and no message wakes the watcher. User-mode emulators share
// memory only within a thread group: there the watcher is a copy of the process, with a
// descriptor table of its own, and learns of the owner's end and of each member through a
// socket.
#define WATCHER_STACK_BYTES (16 * 1024)
// The table of members. A member beyond it is refused (on a watcher that shares the owner's
// descriptors) or killed at once when kill-on-close is set (on a copy).
#define WATCHER_MEMBERS 256

// A member of a job whose watcher shares the owner's descriptors: its pidfd (-1 for a place
// whose child was not created) and the process handle that reads the same descriptor, while
// that handle is open.
struct job_member {
  int pidfd;
  standin_handle* process;
};

struct job_record {
  standin_handle header;
  pid_t watcher;    // -1 until the first running member
  int owner_pidfd;  // this process, on a watcher that shares its descriptors; else -1
  int socket;       // the watcher's socket when it is a copy of the process; else -1
  DWORD limit_flags;
  bool has_limits;
  size_t member_count;
  job_member members[WATCHER_MEMBERS];
  alignas(16) char stack[WATCHER_STACK_BYTES];
};

// One message to the watcher: a member (its pidfd travels alongside) or the limit flags.
struct job_message {
  DWORD kind;
  DWORD limit_flags;
};

enum { job_message_member = 1, job_message_limits = 2 };

// A message with room for one descriptor beside it, for sendmsg and recvmsg.
struct job_envelope {
  job_message message;
  struct iovec io;
  struct msghdr header;
  union {
    struct cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(int))];
  } control;
};

// Readies the envelope around `message`: with `fd` (>= 0) riding along, or with no descriptor
// (-1) unless `receiving`, which leaves room for one.
DIRECT_CODE static void prepare_envelope(job_envelope* envelope, job_message message, int fd,
                                         bool receiving) {
  envelope->message = message;
  envelope->io.iov_base = &envelope->message;
  envelope->io.iov_len = sizeof(envelope->message);
  struct msghdr* header = &envelope->header;
  header->msg_name = nullptr;
  header->msg_namelen = 0;
  header->msg_iov = &envelope->io;
  header->msg_iovlen = 1;
  header->msg_control = fd >= 0 || receiving ? envelope->control.bytes : nullptr;
  header->msg_controllen = fd >= 0 || receiving ? sizeof(envelope->control.bytes) : 0;
  header->msg_flags = 0;
  if (fd < 0) return;
  struct cmsghdr* c = CMSG_FIRSTHDR(header);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  *(int*)CMSG_DATA(c) = fd;
}

DIRECT_CODE static void kill_member(int pidfd) {
  direct_call(SYS_pidfd_send_signal, pidfd, SIGKILL, 0, 0);
}

// Made before any child in a new pid namespace, the watcher is that namespace's init: orphans
// come to it, and an ignored SIGCHLD lets the kernel reap them. A session of its own keeps
// the terminal's Ctrl+C and hang-up for the owner.
DIRECT_CODE static void settle_watcher(void) {
  struct direct_signal_action reap = {SIG_IGN, 0, nullptr, 0};
  direct_call(SYS_rt_sigaction, SIGCHLD, (long)&reap, 0, sizeof(reap.mask));
  direct_call(SYS_setsid);
}

// The watcher that shares the owner's memory and descriptors: it sleeps until the owner has
// ended, however it ended, and then ends the members when kill-on-close is set. What it reads
// was written before the owner's end, which the kernel orders before the wake-up.
DIRECT_CODE static int watch_owner(void* argument) {
  auto job = (job_record*)argument;
  settle_watcher();
  struct pollfd owner = {job->owner_pidfd, POLLIN, 0};
  long ready;
  do ready = direct_call(SYS_ppoll, (long)&owner, 1, 0, 0, sizeof(unsigned long));
  while (ready == -EINTR || ready == 0);
  // Only the owner's end ends the members: a pidfd the owner closed under the job (POLLNVAL)
  // says nothing of it, and no member is killed while the owner may still run.
  if (ready < 0 || !(owner.revents & (POLLIN | POLLHUP))) return 0;
  if (job->limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) {
    for (size_t i = 0; i < job->member_count; i++)
      if (job->members[i].pidfd >= 0) kill_member(job->members[i].pidfd);
  }
  return 0;
}

// The watcher that is a copy of the owner: it learns of the members and the limits from its
// socket, and of the job's end from the socket's end.
DIRECT_CODE static int run_watcher(void* argument) {
  int sock = (int)(long)argument;
  // The watcher must not hold the owner's output or pipes open, or readers of the owner
  // would wait for its end in vain.
  direct_close_from_but(0, sock);
  // The session comes after the close, so that a watcher in its own session holds only the
  // pidfds it was sent (the tests wait for that before they kill the owner).
  settle_watcher();
  int members[WATCHER_MEMBERS];
  size_t count = 0;
  DWORD limit_flags = 0;
  for (;;) {
    job_envelope envelope;
    prepare_envelope(&envelope, job_message{0, 0}, -1, true);
    const job_message& message = envelope.message;
    struct msghdr& header = envelope.header;
    long got = direct_call(SYS_recvmsg, sock, (long)&header, MSG_CMSG_CLOEXEC);
    if (got == -EINTR) continue;
    if (got <= 0) break;  // the job's last handle is gone
    if (got != (long)sizeof(message)) continue;
    if (message.kind == job_message_limits) {
      limit_flags = message.limit_flags;
      continue;
    }
    struct cmsghdr* c = CMSG_FIRSTHDR(&header);
    if (message.kind != job_message_member || !c || c->cmsg_type != SCM_RIGHTS) continue;
    int fd = *(const int*)CMSG_DATA(c);
    if (count == WATCHER_MEMBERS) {
      if (limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) kill_member(fd);
      direct_call(SYS_close, fd);
      continue;
    }
    members[count++] = fd;
  }
  if (limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) {
    // The pidfd names the member itself, never a later process with its pid, and the
    // members' own children are not touched.
    for (size_t i = 0; i < count; i++) kill_member(members[i]);
  }
  return 0;
}

static bool send_to_watcher(job_record* job, const job_message* message, int fd) {
  job_envelope envelope;
  prepare_envelope(&envelope, *message, fd, false);
  for (;;) {
    ssize_t sent = sendmsg(job->socket, &envelope.header, MSG_NOSIGNAL);
    if (sent == (ssize_t)sizeof(envelope.message)) return true;
    if (sent < 0 && errno == EINTR) continue;
    SetLastError(sent < 0 ? standin_error_from_errno(errno) : ERROR_GEN_FAILURE);
    return false;
  }
}

extern "C" HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES attributes, LPCSTR name) {
  // Named jobs and security descriptors have no stand-in.
  if (attributes || name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Not cleared: the watcher's stack and the unused members need no zeroes.
  auto job = (job_record*)malloc(sizeof(job_record));
  if (!job) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The watcher is made with the first member that is still running: until then there is
  // nothing for the job's end to end.
  job->header.kind = standin_handle_job;
  job->watcher = -1;
  job->owner_pidfd = -1;
  job->socket = -1;
  job->limit_flags = 0;
  job->has_limits = false;
  job->member_count = 0;
  standin_register_handle(&job->header);
  return job;
}

// The watcher as a copy of the process, with the limits set so far; false with the last error
// set when it can't be started.
static bool start_copied_watcher(job_record* job) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    SetLastError(standin_error_from_errno(errno));
    return false;
  }
  pid_t watcher = fork();
  if (watcher == 0) direct_call(SYS_exit_group, run_watcher((void*)(long)ends[1]));
  int error_number = errno;
  close(ends[1]);
  if (watcher < 0) {
    SetLastError(standin_error_from_clone(error_number));
    close(ends[0]);
    return false;
  }
  job->socket = ends[0];
  job->watcher = watcher;
  if (!job->has_limits) return true;
  job_message message = {job_message_limits, job->limit_flags};
  return send_to_watcher(job, &message, -1);
}

// Starts the job's watcher, sharing this process's memory and descriptors where the kernel
// lets it, else as a copy; false with the last error set when it can't be started.
static bool start_watcher(job_record* job) {
  long owner = direct_call(SYS_pidfd_open, direct_call(SYS_getpid), 0);
  if (owner < 0) {
    SetLastError(standin_error_from_errno((int)-owner));
    return false;
  }
  job->owner_pidfd = (int)owner;
  pid_t watcher =
      clone(watch_owner, job->stack + WATCHER_STACK_BYTES, CLONE_VM | CLONE_FILES | SIGCHLD, job);
  if (watcher >= 0) {
    job->watcher = watcher;
    return true;
  }
  int error_number = errno;
  close(job->owner_pidfd);
  job->owner_pidfd = -1;
  if (error_number == EINVAL) return start_copied_watcher(job);
  SetLastError(standin_error_from_clone(error_number));
  return false;
}

extern "C" BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class,
                                               LPVOID info, DWORD info_length) {
  auto record = (job_record*)standin_handle_of(job, standin_handle_job);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (info_class != JobObjectExtendedLimitInformation) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!info || info_length != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD flags = ((JOBOBJECT_EXTENDED_LIMIT_INFORMATION*)info)->BasicLimitInformation.LimitFlags;
  // Every other limit has no stand-in. Without silent breakaway the members' children join
  // the job: those of the caller do (it hands them over as it creates them), those of other
  // members are not followed.
  if (flags & ~(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // A watcher that shares this memory reads the flags where they are kept.
  record->limit_flags = flags;
  record->has_limits = true;
  if (record->socket < 0) return TRUE;
  job_message message = {job_message_limits, flags};
  return send_to_watcher(record, &message, -1) ? TRUE : FALSE;
}

// The job the caller put itself in, which its new children enter while its limits keep them.
static job_record* callers_job;

// Whether the job's watcher still runs (a member handed to an ended one would be tied to
// nothing); false with the last error set when it has ended.
static bool watcher_running(const job_record* job) {
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  // Asked directly, as the exit code is (process.cpp): no page of the library's to fault in.
  if (direct_call(SYS_waitid, P_PID, job->watcher, (long)&info, WEXITED | WNOHANG | WNOWAIT, 0) ==
          0 &&
      info.si_pid == 0)
    return true;
  SetLastError(standin_error_from_errno(EPIPE));
  return false;
}

// Guards the tables of members against the caller's other threads (the watcher reads a table
// only once the owner has ended).
static pthread_mutex_t members_lock = PTHREAD_MUTEX_INITIALIZER;

// A place in the table of a job whose watcher shares this process's descriptors, or null with
// the last error set.
static job_member* new_member(job_record* job) {
  if (!watcher_running(job)) return nullptr;
  pthread_mutex_lock(&members_lock);
  job_member* member = nullptr;
  if (job->member_count < WATCHER_MEMBERS) {
    member = &job->members[job->member_count];
    member->pidfd = -1;
    member->process = nullptr;
    job->member_count++;
  }
  pthread_mutex_unlock(&members_lock);
  if (!member) SetLastError(ERROR_NO_PROC_SLOTS);
  return member;
}

extern "C" BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
  auto record = (job_record*)standin_handle_of(job, standin_handle_job);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The caller itself: the watcher is made now, so that a job that cannot be had is known
  // before any child runs. The caller is never killed by it (the job ends with the caller).
  if (process == GetCurrentProcess()) {
    if (record->watcher < 0 && !start_watcher(record)) return FALSE;
    callers_job = record;
    return TRUE;
  }
  int pidfd = standin_process_pidfd(process);
  if (pidfd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A child that entered the job at its creation is in it already.
  if (standin_process_job(process) == &record->header) return TRUE;
  // A process that has already ended can't outlive the job: there is nothing to hand over.
  struct pollfd ended = {pidfd, POLLIN, 0};
  if (poll(&ended, 1, 0) == 1) return TRUE;
  if (record->watcher < 0 && !start_watcher(record)) return FALSE;
  if (record->socket >= 0) {
    job_message message = {job_message_member, 0};
    return send_to_watcher(record, &message, pidfd) ? TRUE : FALSE;
  }
  // The job keeps a descriptor of its own, which outlives the process handle.
  job_member* member = new_member(record);
  if (!member) return FALSE;
  member->pidfd = fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
  if (member->pidfd >= 0) return TRUE;
  SetLastError(standin_error_from_errno(errno));
  return FALSE;
}

standin_handle* standin_job_for_children(void) {
  if (!callers_job || (callers_job->limit_flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK))
    return nullptr;
  return &callers_job->header;
}

bool standin_job_prepare_member(standin_handle* handle, int** pidfd_place, int* job_socket,
                                DWORD* error) {
  auto job = (job_record*)handle;
  *pidfd_place = nullptr;
  *job_socket = job->socket;
  if (job->socket >= 0) return true;
  job_member* member = new_member(job);
  if (!member) {
    *error = GetLastError();
    return false;
  }
  *pidfd_place = &member->pidfd;
  return true;
}

void standin_job_add_process(standin_handle* handle, int* pidfd_place, standin_handle* process) {
  auto job = (job_record*)handle;
  size_t i = (size_t)((job_member*)pidfd_place - job->members);
  pthread_mutex_lock(&members_lock);
  if (process) {
    job->members[i].process = process;
  } else {
    // No child: the place goes (the last one) or stays empty.
    *pidfd_place = -1;
    if (i + 1 == job->member_count) job->member_count--;
  }
  pthread_mutex_unlock(&members_lock);
}

bool standin_job_release_process(standin_handle* handle, standin_handle* process) {
  auto job = (job_record*)handle;
  bool kept = false;
  pthread_mutex_lock(&members_lock);
  for (size_t i = 0; i < job->member_count && !kept; i++) {
    if (job->members[i].process != process) continue;
    job->members[i].process = nullptr;
    kept = true;
  }
  pthread_mutex_unlock(&members_lock);
  return kept;
}

DIRECT_CODE long standin_job_take_self(int job_socket) {
  long pidfd = direct_call(SYS_pidfd_open, direct_call(SYS_getpid), 0);
  if (pidfd < 0) return pidfd;
  job_envelope envelope;
  prepare_envelope(&envelope, job_message{job_message_member, 0}, (int)pidfd, false);
  long sent;
  do sent = direct_call(SYS_sendmsg, job_socket, (long)&envelope.header, MSG_NOSIGNAL);
  while (sent == -EINTR);
  direct_call(SYS_close, pidfd);
  if (sent < 0) return sent;
  return sent == (long)sizeof(envelope.message) ? 0 : -EIO;
}

BOOL standin_close_job(standin_handle* handle) {
  auto record = (job_record*)handle;
  if (callers_job == record) callers_job = nullptr;
  if (record->watcher < 0) {
    free(record);
    return TRUE;
  }
  if (record->socket >= 0) {
    // The watcher sees the end of its socket, ends the members if asked to, and exits.
    close(record->socket);
  } else {
    // The watcher waits for this process's end alone: the job's end is carried out here.
    kill(record->watcher, SIGKILL);
    pthread_mutex_lock(&members_lock);
    for (size_t i = 0; i < record->member_count; i++) {
      job_member* member = &record->members[i];
      if (member->pidfd < 0) continue;
      if (record->limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) kill_member(member->pidfd);
      // A process handle still open keeps the descriptor it shares.
      if (member->process)
        standin_process_left_job(member->process);
      else
        close(member->pidfd);
    }
    pthread_mutex_unlock(&members_lock);
    close(record->owner_pidfd);
  }
  while (waitpid(record->watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  free(record);
  return TRUE;
}
