// SPDX-License-Identifier: MIT
// Stand-in for: GetCurrentThreadId, GetCurrentProcessId. The ids are asked of the kernel once
// (a process, a thread) and kept: a trace message asks for them several times. A fork's child
// has ids of its own, so fork forgets the kept ones.
#include <pthread.h>
#include <unistd.h>

#include "standin.h"

static pid_t process_id;
static thread_local pid_t thread_id;

static void forget_ids(void) {
  process_id = 0;
  thread_id = 0;
}

// Whether fork forgets the kept ids: registered when the first id is about to be kept (no
// constructor runs at start-up for it). Two threads registering at once register twice,
// which forgets twice: harmless. 0 not yet asked, 1 registered, 2 refused.
static int fork_registration;

static bool forget_at_fork(void) {
  int state = __atomic_load_n(&fork_registration, __ATOMIC_ACQUIRE);
  if (state == 0) {
    state = pthread_atfork(nullptr, nullptr, forget_ids) == 0 ? 1 : 2;
    __atomic_store_n(&fork_registration, state, __ATOMIC_RELEASE);
  }
  return state == 1;
}

pid_t standin_process_id(void) {
  pid_t id = __atomic_load_n(&process_id, __ATOMIC_RELAXED);
  if (id) return id;
  id = getpid();
  if (forget_at_fork()) __atomic_store_n(&process_id, id, __ATOMIC_RELAXED);
  return id;
}

DWORD WINAPI GetCurrentThreadId(void) {
  if (!thread_id) {
    pid_t id = gettid();
    if (!forget_at_fork()) return (DWORD)id;
    thread_id = id;
  }
  return (DWORD)thread_id;
}

DWORD WINAPI GetCurrentProcessId(void) {
  return (DWORD)standin_process_id();
}
