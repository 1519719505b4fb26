// CloseHandle and the handle table: a handle is the address of a record whose first member
// tells its kind.
#include <stdlib.h>

#include <mutex>
#include <unordered_set>

#include "standin.h"

static std::mutex handle_lock;
static std::unordered_set<standin_handle*>* live_handles;

void standin_register_handle(standin_handle* handle) {
  std::lock_guard<std::mutex> guard(handle_lock);
  if (!live_handles) live_handles = new std::unordered_set<standin_handle*>;
  live_handles->insert(handle);
}

static bool forget_handle(standin_handle* handle) {
  std::lock_guard<std::mutex> guard(handle_lock);
  return live_handles && live_handles->erase(handle) == 1;
}

standin_handle* standin_handle_of(HANDLE handle, standin_handle_kind kind) {
  auto* record = static_cast<standin_handle*>(handle);
  std::lock_guard<std::mutex> guard(handle_lock);
  if (!live_handles || !live_handles->count(record) || record->kind != kind) return nullptr;
  return record;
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
