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

  // The quoted file name and a blank before the parameters: in the room before them when it
  // takes the name (the parameters, tens of thousands of characters, are then not copied),
  // else in a block of its own with a copy of them.
  SIZE_T file_chars = wide_length(file);
  WCHAR* command_line;
  if (file_chars + 3 <= launch_settings.parameters_room) {
    command_line = (WCHAR*)shell->lpParameters - (file_chars + 3);
    command_line[0] = u'"';
    memcpy(command_line + 1, file, file_chars * sizeof(WCHAR));
    command_line[file_chars + 1] = u'"';
    command_line[file_chars + 2] = u' ';
  } else {
    SIZE_T chars = file_chars + wide_length(shell->lpParameters) + 4;
    command_line = (WCHAR*)malloc(chars * sizeof(WCHAR));
    if (!command_line) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, file);
    crt_swprintf(command_line, chars, u"\"%s\" %s", file, shell->lpParameters);
  }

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

// The retries a listing can rule out, in the directories the shell looks in for the name: the
// one it names (also within lpDirectory) and, for a name without a directory part, each
// element of PATH as the shell reads it (a Windows variable's length at most). One listing a
// directory of the names that start with the name's file part tells which extensions can
// succeed; those a listing cannot answer for (see listed_as_written) stay possible.
struct retry_filter {
  const WCHAR* file_part;
  SIZE_T part;
  const WCHAR* extensions;
  const WORD* starts;
  const WORD* lengths;
  SIZE_T count;
  bool* possible;
  WCHAR* pattern;
  WIN32_FIND_DATAW find_data;
};

static bool is_name_wildcard(WCHAR c) {
  return c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'"' || c == u'|';
}

// Lists the directory `pattern` ends in (at `end`, where the file part and a star are
// written). False when no listing can tell what is there: every retry stays.
static bool list_retry_directory(retry_filter* filter, SIZE_T end) {
  memcpy(filter->pattern + end, filter->file_part, filter->part * sizeof(WCHAR));
  filter->pattern[end + filter->part] = u'*';
  filter->pattern[end + filter->part + 1] = 0;
  HANDLE find = FindFirstFileW(filter->pattern, &filter->find_data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  do {
    // Each name marks every extension it spells (they differ in case alone).
    SIZE_T limit = filter->count;
    for (SIZE_T from = 0; from < filter->count; from = limit + 1) {
      limit = from + spelled_extension(filter->find_data.cFileName, filter->file_part, filter->part,
                                       filter->extensions, filter->starts + from,
                                       filter->lengths + from, filter->count - from, (SIZE_T)-1);
      if (limit < filter->count) filter->possible[limit] = true;
    }
  } while (FindNextFileW(find, &filter->find_data));
  bool listed = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  return listed;
}

// Marks in filter->possible the retries that can succeed. False when every one must be tried.
static bool mark_possible_retries(retry_filter* filter, const WCHAR* name) {
  SIZE_T name_chars = wide_length(name), file_start = 0;
  for (SIZE_T i = 0; i < name_chars; i++) {
    if (is_name_wildcard(name[i]) || (name[i] == u':' && i != 1)) return false;
    if (name[i] == u'\\' || name[i] == u'/' || (name[i] == u':' && i == 1)) file_start = i + 1;
  }
  filter->file_part = name + file_start;
  filter->part = name_chars - file_start;
  if (filter->part == 0) return false;
  for (SIZE_T i = 0; i < filter->count; i++)
    filter->possible[i] =
        !listed_as_written(filter->extensions + filter->starts[i], filter->lengths[i]);

  const WCHAR* directory = launch_settings.shell_execute.lpDirectory;
  SIZE_T directory_chars = directory ? wide_length(directory) : 0;
  DWORD path_size = file_start == 0 ? GetEnvironmentVariableW(u"PATH", nullptr, 0) : 0;
  if (path_size > 32768) path_size = 0;  // longer than a variable: the shell reads no PATH
  SIZE_T room = directory_chars + path_size + name_chars + 3;
  auto path = (WCHAR*)malloc((path_size + 1) * sizeof(WCHAR));
  filter->pattern = (WCHAR*)malloc(room * sizeof(WCHAR));
  bool listed = path && filter->pattern;
  // Within lpDirectory, for a relative name.
  bool relative = name[0] != u'\\' && name[0] != u'/' && !(name_chars > 1 && name[1] == u':');
  if (listed && directory_chars && relative) {
    memcpy(filter->pattern, directory, directory_chars * sizeof(WCHAR));
    SIZE_T end = directory_chars;
    if (directory[end - 1] != u'\\' && directory[end - 1] != u'/') filter->pattern[end++] = u'\\';
    memcpy(filter->pattern + end, name, file_start * sizeof(WCHAR));
    listed = list_retry_directory(filter, end + file_start);
  }
  // As it stands.
  if (listed) {
    memcpy(filter->pattern, name, file_start * sizeof(WCHAR));
    listed = list_retry_directory(filter, file_start);
  }
  // Along PATH, split at the semicolons outside quotes, the enclosing quotes dropped.
  if (listed && path_size) {
    if (GetEnvironmentVariableW(u"PATH", path, path_size) >= path_size) path[0] = 0;
    for (const WCHAR* p = path; *p && listed;) {
      const WCHAR* start = p;
      SIZE_T element_length;
      p = next_search_element(p, &element_length);
      const WCHAR* end = start + element_length;
      if (end > start && end[-1] == u'"') end--;
      if (start < end && *start == u'"') start++;
      if (start >= end) continue;
      SIZE_T length = (SIZE_T)(end - start);
      memcpy(filter->pattern, start, length * sizeof(WCHAR));
      filter->pattern[length] = u'\\';
      listed = list_retry_directory(filter, length + 1);
    }
  }
  free(filter->pattern);
  free(path);
  return listed;
}

// ShellExecuteExW, then once more for each PATHEXT extension appended to the name, but for
// those a listing shows cannot succeed. A failure reports the first call's code and the name
// as it was given.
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
  auto filter = (retry_filter*)malloc(sizeof(retry_filter));
  auto possible = (bool*)malloc(count * sizeof(bool) + 1);
  if (!filter || !possible) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, name);
  *filter = retry_filter{nullptr, 0, extensions, starts, lengths, count, possible, nullptr, {}};
  bool filtered = mark_possible_retries(filter, name);
  BOOL launched = FALSE;
  for (SIZE_T i = 0; i < count && !launched; i++) {
    SIZE_T n = lengths[i];
    if (n == 0 || (filtered && !possible[i])) continue;
    memcpy(extended + name_chars, extensions + starts[i], n * sizeof(WCHAR));
    extended[name_chars + n] = 0;
    launched = ShellExecuteExW(shell);
  }
  // The retries' scratch goes; the name that launched stays in lpFile.
  free(possible);
  free(filter);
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
