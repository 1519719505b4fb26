// SPDX-License-Identifier: MIT
// Stand-in for: GetLastError, SetLastError (one value a thread, as on Windows), and the
// Windows error code of a host errno value (standin_error_from_errno).
#include <errno.h>

#include "standin.h"

static thread_local DWORD last_error;

DWORD WINAPI GetLastError(void) {
  return last_error;
}

void WINAPI SetLastError(DWORD error) {
  last_error = error;
}

// Codes Windows gives that the shared constants do not list.
static const DWORD error_not_same_device = 17;
static const DWORD error_sharing_violation = 32;
static const DWORD error_file_exists = 80;
static const DWORD error_disk_full = 112;
static const DWORD error_busy = 170;
static const DWORD error_cant_resolve_filename = 1921;

DWORD standin_error_from_errno(int error_number) {
  switch (error_number) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
    case E2BIG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST:
      return error_file_exists;
    case ETXTBSY:
      return error_sharing_violation;
    case EBUSY:
      return error_busy;
    case ENOSPC:
      return error_disk_full;
    case EXDEV:
      return error_not_same_device;
    case ELOOP:
      return error_cant_resolve_filename;
    case ENOSYS:
      return ERROR_CALL_NOT_IMPLEMENTED;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
  }
  return ERROR_GEN_FAILURE;
}
