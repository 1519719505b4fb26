// SPDX-License-Identifier: MIT
// Stand-in for: CreateJobObjectA, SetInformationJobObject, AssignProcessToJobObject. A job is
// a small watcher holding the members' pidfds, made with the first member (the caller
// itself included); it learns of the job's end from the end of its socket, which comes
// however the owner ends (SIGKILL included), and then kills the members when kill-on-close
// is set. A caller that puts itself in a job without silent breakaway has its new children
// enter it as they are created, before they run (process.cpp holds them until then).
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "direct_calls.h"
#include "standin.h"

// The watcher shares the owner's memory (a fork would copy the whole process's page tables
// for a loop of a few system calls) but runs on a stack of its own with its own descriptor
// table. It therefore never enters the C library: errno, the heap and the rest of the
// library's state are the owner's, which goes on running beside it. Its system calls are
// made directly (direct_calls.h).
// The watcher's stack, which also holds its table of members. A member beyond the table is
// killed at once (when kill-on-close is set) rather than left to outlive the job.
#define WATCHER_STACK_BYTES (64 * 1024)
#define WATCHER_MEMBERS 256

struct job_record {
  standin_handle header;
  int socket;     // -1 until the watcher runs
  pid_t watcher;  // -1 until the first running member
  void* stack;
  DWORD limit_flags;
  bool has_limits;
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

DIRECT_CODE static int run_watcher(void* argument) {
  int sock = (int)(long)argument;
  // The watcher must not hold the owner's output or pipes open, or readers of the owner
  // would wait for its end in vain.
  direct_close_from_but(0, sock);
  // Made before any child in a new pid namespace, the watcher is that namespace's init:
  // orphans come to it, and an ignored SIGCHLD lets the kernel reap them.
  struct direct_signal_action reap = {SIG_IGN, 0, nullptr, 0};
  direct_call(SYS_rt_sigaction, SIGCHLD, (long)&reap, 0, sizeof(reap.mask));
  // A session of its own: the terminal's Ctrl+C and hang-up reach the owner, not the watcher.
  // It comes after the close, so that a watcher in its own session holds only the pidfds it
  // was sent (the tests wait for that before they kill the owner).
  direct_call(SYS_setsid);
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
  auto job = (job_record*)calloc(1, sizeof(job_record));
  if (!job) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The watcher is made with the first member that is still running: until then there is
  // nothing for the job's end to end.
  job->header.kind = standin_handle_job;
  job->socket = -1;
  job->watcher = -1;
  standin_register_handle(&job->header);
  return job;
}

// Starts the job's watcher and hands it the limits set so far; false with the last error set
// when it can't be started.
static bool start_watcher(job_record* job) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    SetLastError(standin_error_from_errno(errno));
    return false;
  }
  void* stack = mmap(nullptr, WATCHER_STACK_BYTES, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  pid_t watcher = -1;
  if (stack != MAP_FAILED) {
    watcher = clone(run_watcher, (char*)stack + WATCHER_STACK_BYTES, CLONE_VM | SIGCHLD,
                    (void*)(long)ends[1]);
    // User-mode emulators refuse a shared address space outside a thread group: the watcher
    // then runs in a copy of the process, where the same direct system calls do the same.
    if (watcher < 0 && errno == EINVAL) {
      watcher = fork();
      if (watcher == 0) direct_call(SYS_exit_group, run_watcher((void*)(long)ends[1]));
    }
  }
  int error_number = errno;
  close(ends[1]);
  if (watcher < 0) {
    SetLastError(standin_error_from_clone(error_number));
    if (stack != MAP_FAILED) munmap(stack, WATCHER_STACK_BYTES);
    close(ends[0]);
    return false;
  }
  job->socket = ends[0];
  job->watcher = watcher;
  job->stack = stack;
  if (!job->has_limits) return true;
  job_message message = {job_message_limits, job->limit_flags};
  return send_to_watcher(job, &message, -1);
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
  record->limit_flags = flags;
  record->has_limits = true;
  if (record->watcher < 0) return TRUE;
  job_message message = {job_message_limits, flags};
  return send_to_watcher(record, &message, -1) ? TRUE : FALSE;
}

// The job the caller put itself in, which its new children enter while its limits keep them.
static job_record* callers_job;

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
  job_message message = {job_message_member, 0};
  return send_to_watcher(record, &message, pidfd) ? TRUE : FALSE;
}

standin_handle* standin_job_for_children(void) {
  if (!callers_job || (callers_job->limit_flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK))
    return nullptr;
  return &callers_job->header;
}

int standin_job_socket(standin_handle* job) {
  return ((job_record*)job)->socket;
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
  // The watcher sees the end of its socket, ends the members if asked to, and exits.
  close(record->socket);
  while (waitpid(record->watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  munmap(record->stack, WATCHER_STACK_BYTES);
  free(record);
  return TRUE;
}
