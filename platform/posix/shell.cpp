// SPDX-License-Identifier: MIT
// Stand-in for: ShellExecuteExW with the "open" verb. An ELF executable or an executable script
// is started with the parameters split into its arguments; a document, a directory or a URL
// goes to the desktop's opener, xdg-open on PATH (read as Windows reads the environment).
// hInstApp and hProcess as on Windows.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../win32/name_parts.h"
#include "standin.h"

// What hInstApp holds after a success: any value above 32.
#define SHELL_SUCCESS 42
// hInstApp for an image that can't be run: the old loader's "bad format" result.
#define SE_ERR_BAD_FORMAT 11

#define SUPPORTED_MASK                                                                     \
  (SEE_MASK_CLASSNAME | SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | \
   SEE_MASK_NO_CONSOLE)

static BOOL shell_failure(SHELLEXECUTEINFOW* info, int result, DWORD error) {
  info->hInstApp = (HINSTANCE)(ULONG_PTR)result;
  SetLastError(error);
  return FALSE;
}

// The hInstApp result for a failure: the shell's own code where one means that error (it is
// then the same number, memory aside), else the error itself, so that the launcher reports the
// same reason on this road as on CreateProcessW's (a too long argument list included).
static int shell_result_for(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return SE_ERR_OOM;
  }
  return (int)error;
}

static bool is_verb_open(LPCWSTR verb) {
  if (!verb) return true;
  static const char16_t open[] = u"open";
  size_t i = 0;
  for (; open[i]; i++)
    if (standin_upper_case(verb[i]) != standin_upper_case(open[i])) return false;
  return verb[i] == 0;
}

// A scheme of two or more letters before a colon: "Z:" is a drive, "http:" a URL.
static bool is_url(LPCWSTR file) {
  auto letter = [](WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!letter(file[0])) return false;
  size_t i = 1;
  while (letter(file[i]) || (file[i] >= u'0' && file[i] <= u'9') || file[i] == u'+' ||
         file[i] == u'-' || file[i] == u'.')
    i++;
  return i >= 2 && file[i] == u':';
}

// A name that is neither rooted nor on a drive.
static bool is_relative(LPCWSTR file) {
  if (file[0] == u'\\' || file[0] == u'/') return false;
  return !(((file[0] >= u'a' && file[0] <= u'z') || (file[0] >= u'A' && file[0] <= u'Z')) &&
           file[1] == u':');
}

// The UTF-8 form of `text`, malloc'ed ("" when it could not be converted); null when memory
// ran out.
static char* utf8(LPCWSTR text) {
  char* bytes = standin_utf8_from_utf16(text, standin_wide_length(text), nullptr);
  return bytes ? bytes : strdup("");
}

// Whether the element [start, end) of `list` came before; if not, it is recorded in `seen`
// (slot_count slots, each the place of an element's start in the list + 1, 0 when free).
static bool seen_before(uint32_t* seen, size_t slot_count, const WCHAR* list, const WCHAR* start,
                        const WCHAR* end) {
  size_t length = static_cast<size_t>(end - start);
  uint32_t hash = 2166136261u;
  for (const WCHAR* c = start; c < end; c++) hash = (hash ^ *c) * 16777619u;
  size_t slot = hash & (slot_count - 1);
  for (; seen[slot]; slot = (slot + 1) & (slot_count - 1)) {
    const WCHAR* other = list + seen[slot] - 1;
    size_t i = 0;
    while (i < length && other[i] == start[i]) i++;
    // The same units, ended where the element ends: at a quote, a separator or the end.
    if (i == length && (other[i] == 0 || other[i] == u';' || other[i] == u'"')) return true;
  }
  seen[slot] = static_cast<uint32_t>(start - list + 1);
  return false;
}

// The first file of that name along PATH, read as Windows reads it (the name case-blind, the
// value in Windows form, split at the semicolons outside double quotes, each element's
// enclosing quotes dropped), into *found as a malloc'ed Unix path; null there when there is
// none. False when memory ran out.
static bool search_path_for(LPCWSTR name, bool executable, char** found) {
  *found = nullptr;
  // A value longer than Windows lets a variable be (32,767 characters) is none Windows could
  // search: it is not read, and the shell road's retries stay bounded by that length.
  DWORD size = GetEnvironmentVariableW(u"PATH", nullptr, 0);
  if (size == 0 || size > 32768) return true;
  WCHAR* list = static_cast<WCHAR*>(malloc(size * sizeof(WCHAR)));
  if (!list) return false;
  // A PATH that changed since its size was asked for is read as empty.
  if (GetEnvironmentVariableW(u"PATH", list, size) >= size) list[0] = 0;
  // The elements seen, by their place in the list (+1), in a table twice their number: an
  // element given again names nothing the first did not, and is passed over, so that a PATH
  // that repeats itself costs each retry of the launcher's one search a directory.
  size_t slot_count = 2;
  while (slot_count < size) slot_count *= 2;
  uint32_t* seen = static_cast<uint32_t*>(calloc(slot_count, sizeof(uint32_t)));
  if (!seen) {
    free(list);
    return false;
  }
  standin_wide_text candidate{};
  bool copied = true;
  for (const WCHAR* p = list; *p && copied;) {
    const WCHAR* start = p;
    bool quoted = false;
    for (; *p && (quoted || *p != u';'); p++)
      if (*p == u'"') quoted = !quoted;
    const WCHAR* end = p;
    if (*p) p++;
    if (end > start && end[-1] == u'"') end--;
    if (start < end && *start == u'"') start++;
    if (start == end || seen_before(seen, slot_count, list, start, end)) continue;
    candidate.length = 0;
    copied = standin_wide_text_append(&candidate, start, static_cast<size_t>(end - start)) &&
             standin_wide_text_append(&candidate, u"\\", 1) &&
             standin_wide_text_append_string(&candidate, name);
    if (!copied) break;
    DWORD error = 0;
    char* mapped = standin_unix_path(candidate.data, &error);
    if (!mapped) {
      copied = error != ERROR_NOT_ENOUGH_MEMORY;
      continue;
    }
    struct stat st;
    if (stat(mapped, &st) == 0 && S_ISREG(st.st_mode) &&
        (!executable || access(mapped, X_OK) == 0)) {
      *found = mapped;
      break;
    }
    free(mapped);
  }
  standin_wide_text_free(&candidate);
  free(seen);
  free(list);
  return copied;
}

static BOOL shell_out_of_memory(SHELLEXECUTEINFOW* info) {
  return shell_failure(info, SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
}

static BOOL shell_started(SHELLEXECUTEINFOW* info, HANDLE process) {
  info->hInstApp = (HINSTANCE)(ULONG_PTR)SHELL_SUCCESS;
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = process;
  else
    CloseHandle(process);
  return TRUE;
}

// Starts the program at `program` (the file classified, when `identity` is given) with argv
// (null-ended); null directory means the current one.
static BOOL shell_spawn(SHELLEXECUTEINFOW* info, const char* program,
                        standin_file_identity* identity, char* const* argv, const char* directory) {
  DWORD error = 0;
  HANDLE process =
      standin_spawn_file(program, identity, argv, directory, 0, false, nullptr, &error);
  if (!process) return shell_failure(info, shell_result_for(error), error);
  return shell_started(info, process);
}

// Hands a document, directory or URL to the desktop's opener.
static BOOL shell_open_with_opener(SHELLEXECUTEINFOW* info, const char* target,
                                   const char* directory) {
  char* opener;
  if (!search_path_for(u"xdg-open", true, &opener)) return shell_out_of_memory(info);
  if (!opener) return shell_failure(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target), nullptr};
  BOOL result = shell_spawn(info, opener, nullptr, argv, directory);
  free(opener);
  return result;
}

// A program of the host: the parameters are split as the child's run time would split them.
static BOOL shell_run_program(SHELLEXECUTEINFOW* info, const char* program,
                              standin_file_identity* identity, const char* directory) {
  WCHAR* windows_name = standin_windows_path(program);
  // The shell starts the program with CreateProcessW and its command line, the quoted name, a
  // blank and the parameters, under the same limit.
  size_t parameters = info->lpParameters ? standin_wide_length(info->lpParameters) : 0;
  size_t line =
      (windows_name ? standin_wide_length(windows_name) : strlen(program)) + 3 + parameters;
  if (line + 1 > standin_command_line_limit) {
    free(windows_name);
    return shell_failure(info, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE);
  }
  // The program's name verbatim (a Unix name without a Windows form as its own bytes), then
  // the parameters split: one block, built as CreateProcessW builds its child's.
  WCHAR* first =
      windows_name ? windows_name : standin_utf16_from_utf8(program, strlen(program), nullptr);
  if (!first) return shell_out_of_memory(info);
  char** argv =
      standin_split_command_line_utf8(info->lpParameters ? info->lpParameters : u"", parameters,
                                      false, first, standin_wide_length(first), nullptr);
  free(first);
  if (!argv) return shell_out_of_memory(info);
  BOOL result = shell_spawn(info, program, identity, argv, directory);
  free(argv);
  return result;
}

// Closes the descriptor an earlier classification handed over.
static void forget_descriptor(standin_file_identity* identity) {
  if (identity->descriptor >= 0) close(identity->descriptor);
  identity->descriptor = -1;
}

// The Unix path `windows_name` maps to into *path, and what the file there is; *path stays
// null where it maps to nothing.
static standin_image_kind classify_mapped(LPCWSTR windows_name, char** path, DWORD* type,
                                          DWORD* error, standin_file_identity* identity) {
  char* mapped = standin_unix_path(windows_name, error);
  if (!mapped) return standin_image_missing;
  free(*path);
  *path = mapped;
  forget_descriptor(identity);
  return standin_classify_image_file(mapped, nullptr, type, error, identity);
}

static BOOL shell_execute(SHELLEXECUTEINFOW* info, const char* directory) {
  LPCWSTR file = info->lpFile;
  if (is_url(file)) {
    char* target = utf8(file);
    if (!target) return shell_out_of_memory(info);
    BOOL result = shell_open_with_opener(info, target, directory);
    free(target);
    return result;
  }

  DWORD error = 0, type = 0;
  standin_image_kind kind = standin_image_missing;
  char* path = nullptr;
  standin_file_identity identity = {0, 0, -1};
  // ShellExecute: a relative lpFile is taken in lpDirectory ("If a relative path is provided
  // at lpFile, do not use a relative path for lpDirectory"); where it is not there, in the
  // current directory and along PATH as before.
  if (directory && is_relative(file)) {
    standin_wide_text joined{};
    LPCWSTR given = info->lpDirectory;
    size_t units = standin_wide_length(given);
    bool separated = given[units - 1] == u'\\' || given[units - 1] == u'/';
    if (!standin_wide_text_append(&joined, given, units) ||
        (!separated && !standin_wide_text_append(&joined, u"\\", 1)) ||
        !standin_wide_text_append_string(&joined, file)) {
      standin_wide_text_free(&joined);
      return shell_out_of_memory(info);
    }
    kind = classify_mapped(joined.data, &path, &type, &error, &identity);
    standin_wide_text_free(&joined);
  }
  if (kind == standin_image_missing) kind = classify_mapped(file, &path, &type, &error, &identity);
  if (kind == standin_image_missing && !has_directory_part(file)) {
    char* found = nullptr;
    if (!search_path_for(file, false, &found)) {
      free(path);
      return shell_out_of_memory(info);
    }
    if (found) {
      free(path);
      path = found;
      forget_descriptor(&identity);
      kind = standin_classify_image_file(path, nullptr, &type, &error, &identity);
    }
  }
  BOOL result = FALSE;
  switch (kind) {
    case standin_image_missing:
      result = shell_failure(info, shell_result_for(error), error);
      break;
    case standin_image_pe:
      result = shell_failure(info, SE_ERR_BAD_FORMAT, ERROR_BAD_EXE_FORMAT);
      break;
    case standin_image_host:
      result = shell_run_program(info, path, &identity, directory);
      break;
    case standin_image_other:
      result = shell_open_with_opener(info, path, directory);
      break;
  }
  forget_descriptor(&identity);
  free(path);
  return result;
}

extern "C" BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  if (info->fMask & ~SUPPORTED_MASK)
    return shell_failure(info, SE_ERR_NOASSOC, ERROR_NOT_SUPPORTED);
  // There is no registry of verbs and classes: only opening, by the file's own nature.
  if (!is_verb_open(info->lpVerb) || (info->fMask & SEE_MASK_CLASSNAME))
    return shell_failure(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  if (!info->lpFile || !info->lpFile[0])
    return shell_failure(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);

  char* directory = nullptr;
  if (info->lpDirectory && info->lpDirectory[0]) {
    DWORD error = 0;
    directory = standin_unix_path(info->lpDirectory, &error);
    if (directory && standin_directory_too_long(directory)) {
      free(directory);
      return shell_failure(info, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE);
    }
    struct stat st;
    if (!directory && error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND &&
        error != ERROR_INVALID_NAME)
      return shell_failure(info, shell_result_for(error), error);  // out of memory, say
    if (!directory || stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
      free(directory);
      return shell_failure(info, SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    }
  }
  BOOL result = shell_execute(info, directory);
  free(directory);
  return result;
}
