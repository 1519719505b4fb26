// SPDX-License-Identifier: MIT
// The translation of a Unix file name (after "/unix" or "/progIDOpen") to the DOS name of the
// same file, through the layer's "\\?\unix" namespace.
#include "launch_settings.h"
#include "wide_string.h"

static const WCHAR unix_prefix[] = u"\\\\?\\unix";

static WCHAR* allocate_name(DWORD chars, const WCHAR* target) {
  WCHAR* buffer = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, chars * sizeof(WCHAR));
  if (!buffer) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, target);
  return buffer;
}

static bool ends_a_component_in_period_or_blank(const WCHAR* name) {
  for (SIZE_T i = 0; name[i]; i++)
    if ((name[i] == u'.' || name[i] == u' ') && (name[i + 1] == u'\\' || name[i + 1] == 0))
      return true;
  return false;
}

void translate_unix_name(const WCHAR* target) {
  // One buffer for "\\?\unix" + target, which then receives the DOS name.
  DWORD n = (DWORD)(wide_length(target) + 9);
  WCHAR* buffer = allocate_name(n, target);
  wide_copy(wide_copy(buffer, unix_prefix), target);

  HANDLE file = CreateFileW(buffer, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) fatal_string(STRING_UNIX_NAME_FAILED);
  DWORD r = GetFinalPathNameByHandleW(file, buffer, n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A link can lead to a longer name than the one given: the call then tells the size it
  // needs (the terminator included) and writes nothing, so ask again with that much room.
  while (r > n) {
    HeapFree(GetProcessHeap(), 0, buffer);  // holds nothing that is needed any more
    n = r;
    buffer = allocate_name(n, target);
    r = GetFinalPathNameByHandleW(file, buffer, n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(file);

  // "\\?\X:..." loses its four-character prefix, unless a component ends in a period or a
  // blank: Win32 drops those from every name that is not in the verbatim form, so without the
  // prefix the name would reach another file ("run." would start "run"). Anything else is used
  // as it stands.
  WCHAR* name = buffer;
  bool verbatim = false;
  if (r >= 7 && r <= n && buffer[5] == u':') {
    verbatim = ends_a_component_in_period_or_blank(buffer + 4);
    if (!verbatim) name = buffer + 4;
  }
  launch_settings.shell_execute.lpFile = name;

  if (!launch_settings.shell_execute.lpDirectory) {
    // The file's directory becomes the child's: everything before the last backslash. A file
    // in the root of a drive keeps that backslash: the bare "Z:" would name the drive's
    // current directory, not its root.
    SIZE_T cut = 0;
    for (SIZE_T i = 0; name[i]; i++)
      if (name[i] == u'\\') cut = i;
    SIZE_T drive = verbatim ? 4 : 0;  // where "X:" begins in the name used
    if (cut == drive + 2 && name[drive + 1] == u':') cut++;
    WCHAR* directory = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (cut + 1) * sizeof(WCHAR));
    if (!directory) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, target);
    for (SIZE_T i = 0; i < cut; i++) directory[i] = name[i];
    directory[cut] = 0;
    launch_settings.shell_execute.lpDirectory = directory;
  }
  // The shell may show its own messages for a file the user named this way.
  launch_settings.shell_execute.fMask &= ~SEE_MASK_FLAG_NO_UI;
}
