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

// Whether the last component is a DOS device's name: "Naming Files, Paths, and Namespaces"
// reserves CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (the superscript digits 1, 2 and
// 3 counting as digits), in any case and with any extension, and outside the verbatim form
// such a name is the device, in any directory. The name ends at its first period, and blanks
// before that do not count.
static bool ends_in_a_device_name(const WCHAR* name) {
  const WCHAR* last = name;
  for (const WCHAR* p = name; *p; p++)
    if (*p == u'\\') last = p + 1;
  SIZE_T base = 0;
  while (last[base] && last[base] != u'.') base++;
  while (base > 0 && last[base - 1] == u' ') base--;
  WCHAR upper[3];
  if (base != 3 && base != 4) return false;
  for (SIZE_T i = 0; i < 3; i++)
    upper[i] = last[i] >= u'a' && last[i] <= u'z' ? (WCHAR)(last[i] - 0x20) : last[i];
  static const WCHAR names[6][4] = {u"CON", u"PRN", u"AUX", u"NUL", u"COM", u"LPT"};
  for (SIZE_T n = 0; n < 6; n++) {
    if (upper[0] != names[n][0] || upper[1] != names[n][1] || upper[2] != names[n][2]) continue;
    if (n < 4) return base == 3;
    WCHAR digit = last[3];
    return base == 4 && ((digit >= u'1' && digit <= u'9') || digit == 0x00B9 || digit == 0x00B2 ||
                         digit == 0x00B3);
  }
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

  // "\\?\X:..." loses its four-character prefix, unless Win32 would then read the name as
  // something else: a component that ends in a period or a blank loses them in every name that
  // is not in the verbatim form ("run." would start "run"), and a device's name is the device
  // ("nul.txt" would be NUL). Anything else is used as it stands.
  WCHAR* name = buffer;
  bool verbatim = false;
  if (r >= 7 && r <= n && buffer[5] == u':') {
    verbatim = ends_a_component_in_period_or_blank(buffer + 4) || ends_in_a_device_name(buffer + 4);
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
