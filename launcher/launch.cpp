// SPDX-License-Identifier: MIT
// The launch: an executable image is created directly, anything else goes to the shell.
#include "launch_settings.h"
#include "wide_string.h"

// Room for one attribute in the platform's list; the size is not asked for first.
#define ATTRIBUTE_LIST_BYTES 1024

// CreateProcessW with the settings: console, priority, title, show state, inheritance and,
// when one is forced, the machine. Ends the process with string 103 when the child can't be
// created.
static void launch_direct(void) {
  SHELLEXECUTEINFOW* shell = &launch_settings.shell_execute;
  const WCHAR* file = shell->lpFile;

  STARTUPINFOEXW startup;
  memset(&startup, 0, sizeof(startup));
  startup.StartupInfo.cb = sizeof(STARTUPINFOW);
  if (launch_settings.machine != 0) {
    SIZE_T size = ATTRIBUTE_LIST_BYTES;
    auto list = (LPPROC_THREAD_ATTRIBUTE_LIST)malloc(ATTRIBUTE_LIST_BYTES);
    if (!list) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, file);
    // Failures here surface as CreateProcessW's own error.
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &launch_settings.machine,
                              sizeof(launch_settings.machine), nullptr, nullptr);
    startup.lpAttributeList = list;
    startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    launch_settings.creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  // Two quotes, the blank and the terminator around the file name and the parameters.
  SIZE_T chars = wide_length(file) + wide_length(shell->lpParameters) + 4;
  auto command_line = (WCHAR*)malloc(chars * sizeof(WCHAR));
  if (!command_line) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, file);
  crt_swprintf(command_line, chars, u"\"%s\" %s", file, shell->lpParameters);

  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = (WORD)shell->nShow;
  startup.StartupInfo.lpTitle = launch_settings.title;

  PROCESS_INFORMATION info;
  memset(&info, 0, sizeof(info));
  if (!CreateProcessW(file, command_line, nullptr, nullptr, launch_settings.inherit_handles,
                      launch_settings.creation_flags, nullptr, shell->lpDirectory,
                      &startup.StartupInfo, &info))
    fatal_string_error(STRING_LAUNCH_FAILED, GetLastError(), file);
  shell->hProcess = info.hProcess;
}

// ShellExecuteExW, then once more for each PATHEXT extension appended to the name. A failure
// reports the first call's code and the name as it was given.
static void launch_shell(void) {
  SHELLEXECUTEINFOW* shell = &launch_settings.shell_execute;
  if (ShellExecuteExW(shell)) return;
  DWORD code = (DWORD)(ULONG_PTR)shell->hInstApp;
  const WCHAR* name = shell->lpFile;

  DWORD size = GetEnvironmentVariableW(u"PATHEXT", nullptr, 0);
  if (size == 0) fatal_string_error(STRING_LAUNCH_FAILED, code, name);
  auto extensions = (WCHAR*)malloc(size * sizeof(WCHAR));
  SIZE_T name_chars = wide_length(name);
  auto extended = (WCHAR*)malloc((size + name_chars) * sizeof(WCHAR));
  if (!extensions || !extended) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, name);
  // A PATHEXT that changed since its size was asked for is read as empty.
  DWORD got = GetEnvironmentVariableW(u"PATHEXT", extensions, size);
  if (got >= size) extensions[0] = 0;
  memcpy(extended, name, name_chars * sizeof(WCHAR));
  shell->lpFile = extended;

  // Each distinct extension once: one given again would fail as the first did.
  SIZE_T elements = 1;
  for (const WCHAR* p = extensions; *p; p++) elements += *p == u';';
  SIZE_T slot_count = 2;
  while (slot_count < 2 * elements) slot_count *= 2;
  auto starts = (WORD*)malloc(elements * sizeof(WORD));
  auto lengths = (WORD*)malloc(elements * sizeof(WORD));
  auto slots = (WORD*)malloc(slot_count * sizeof(WORD));
  if (!starts || !lengths || !slots)
    fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, name);
  SIZE_T count = distinct_extensions(extensions, starts, lengths, slots, slot_count);
  BOOL launched = FALSE;
  for (SIZE_T i = 0; i < count && !launched; i++) {
    SIZE_T n = lengths[i];
    if (n == 0) continue;
    memcpy(extended + name_chars, extensions + starts[i], n * sizeof(WCHAR));
    extended[name_chars + n] = 0;
    launched = ShellExecuteExW(shell);
  }
  // The retries' scratch goes; the name that launched stays in lpFile.
  free(slots);
  free(lengths);
  free(starts);
  free(extensions);
  if (!launched) fatal_string_error(STRING_LAUNCH_FAILED, code, name);
}

void launch_target(void) {
  DWORD binary_type;
  if (GetBinaryTypeW(launch_settings.shell_execute.lpFile, &binary_type))
    launch_direct();
  else
    launch_shell();
}
