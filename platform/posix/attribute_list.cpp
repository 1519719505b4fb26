// SPDX-License-Identifier: MIT
// Stand-in for: InitializeProcThreadAttributeList, UpdateProcThreadAttribute. A list holds
// at most the machine attribute, which CreateProcessW reads back.
#include <stdint.h>
#include <string.h>

#include "standin.h"

// Our layout inside the caller's block.
struct attribute_list {
  // InitializeProcThreadAttributeList writes this, and the update and the read-back both check it
  // through attribute_list_of before they use any other field.
  uint32_t magic;
  DWORD capacity;
  // Stays at 0 or 1, since one kind of attribute is accepted and setting it again does not count
  // twice.
  DWORD used;
  WORD machine;
  bool has_machine;
};

#define ATTRIBUTE_LIST_MAGIC 0x4c545441u  // "ATTL"

extern "C" BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                                         DWORD attribute_count, DWORD flags,
                                                         SIZE_T* size) {
  // The size is required even when a list is given, because the block's length is read from it.
  if (!size || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size query: a null list or a short block reports the size needed.
  if (!list || *size < sizeof(attribute_list)) {
    *size = sizeof(attribute_list);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto own = (attribute_list*)list;
  // Clears used and has_machine too, so initializing a block again forgets the machine set before.
  memset(own, 0, sizeof(*own));
  own->magic = ATTRIBUTE_LIST_MAGIC;
  own->capacity = attribute_count;
  return TRUE;
}

static attribute_list* attribute_list_of(LPPROC_THREAD_ATTRIBUTE_LIST list) {
  auto own = (attribute_list*)list;
  return own && own->magic == ATTRIBUTE_LIST_MAGIC ? own : nullptr;
}

extern "C" BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                                 DWORD_PTR attribute, void* value, SIZE_T size,
                                                 void* previous_value, SIZE_T* return_size) {
  // Nothing in the list changes until every check below has passed, so a failed call leaves an
  // earlier machine in place.
  attribute_list* own = attribute_list_of(list);
  if (!own || flags != 0 || previous_value || return_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (attribute != PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!value || size != sizeof(WORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With a capacity of 0 the first machine already fails here; with 1 it fits, and a later call
  // replaces it because has_machine is set.
  if (!own->has_machine && own->used == own->capacity) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (!own->has_machine) own->used++;
  own->has_machine = true;
  memcpy(&own->machine, value, sizeof(WORD));
  return TRUE;
}

// A valid list without a machine still gives true, with IMAGE_FILE_MACHINE_UNKNOWN; false means
// the list was null or not initialized, and *machine is then untouched.
bool standin_attribute_list_machine(LPPROC_THREAD_ATTRIBUTE_LIST list, WORD* machine) {
  attribute_list* own = attribute_list_of(list);
  if (!own) return false;
  *machine = own->has_machine ? own->machine : IMAGE_FILE_MACHINE_UNKNOWN;
  return true;
}
