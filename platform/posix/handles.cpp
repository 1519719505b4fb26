// SPDX-License-Identifier: MIT
// Stand-in for: CloseHandle, over the handle table: a handle is the address of a record whose
// first member tells its kind.
#include <pthread.h>
#include <stdlib.h>

#include "standin.h"

// The live records, linked through their headers: a process holds a handful of handles, and
// registering one can then never fail.
static pthread_mutex_t handle_lock = PTHREAD_MUTEX_INITIALIZER;
static standin_handle* live_handles;

void standin_register_handle(standin_handle* handle) {
  pthread_mutex_lock(&handle_lock);
  handle->next_live = live_handles;
  live_handles = handle;
  pthread_mutex_unlock(&handle_lock);
}

static bool forget_handle(standin_handle* handle) {
  pthread_mutex_lock(&handle_lock);
  bool found = false;
  for (standin_handle** link = &live_handles; *link; link = &(*link)->next_live) {
    if (*link == handle) {
      *link = handle->next_live;
      found = true;
      break;
    }
  }
  pthread_mutex_unlock(&handle_lock);
  return found;
}

standin_handle* standin_handle_of(HANDLE handle, standin_handle_kind kind) {
  auto* record = static_cast<standin_handle*>(handle);
  pthread_mutex_lock(&handle_lock);
  standin_handle* live = live_handles;
  while (live && live != record) live = live->next_live;
  pthread_mutex_unlock(&handle_lock);
  return live && live->kind == kind ? live : nullptr;
}

extern "C" BOOL WINAPI CloseHandle(HANDLE handle) {
  auto* record = static_cast<standin_handle*>(handle);
  if (!record || handle == INVALID_HANDLE_VALUE || !forget_handle(record)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (record->kind) {
    case standin_handle_file:
      return standin_close_file(record);
    case standin_handle_find:
      return standin_close_find(record);
    case standin_handle_process:
      return standin_close_process(record);
    case standin_handle_thread:
      return standin_close_thread(record);
    case standin_handle_job:
      return standin_close_job(record);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
