// SPDX-License-Identifier: MIT
// Stand-in for: ShellExecuteExW with the "open" verb. An ELF executable or an executable script
// is started with the parameters split into its arguments; a document, a directory or a URL
// goes to the desktop's opener, xdg-open on PATH. hInstApp and hProcess as on Windows.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

static bool has_directory_part(LPCWSTR file) {
  for (; *file; file++)
    if (*file == u'\\' || *file == u'/' || *file == u':') return true;
  return false;
}

static std::string utf8(LPCWSTR text) {
  char* bytes = standin_utf8_from_utf16(text, standin_wide_length(text), nullptr);
  std::string result = bytes ? bytes : "";
  free(bytes);
  return result;
}

// The first file of that name in a directory of the Unix PATH; empty when there is none.
static std::string search_unix_path(const std::string& name, bool executable) {
  const char* path = getenv("PATH");
  if (!path) return "";
  std::string list = path;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(':', start);
    std::string dir = list.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          (!executable || access(candidate.c_str(), X_OK) == 0))
        return candidate;
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

static BOOL shell_started(SHELLEXECUTEINFOW* info, HANDLE process) {
  info->hInstApp = (HINSTANCE)(ULONG_PTR)SHELL_SUCCESS;
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = process;
  else
    CloseHandle(process);
  return TRUE;
}

// Starts the program at `program` with argv; null directory means the current one.
static BOOL shell_spawn(SHELLEXECUTEINFOW* info, const std::string& program,
                        const std::vector<std::string>& args, const char* directory) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  DWORD error = 0;
  HANDLE process =
      standin_spawn(program.c_str(), argv.data(), directory, 0, false, nullptr, &error);
  if (!process) return shell_failure(info, shell_result_for(error), error);
  return shell_started(info, process);
}

// Hands a document, directory or URL to the desktop's opener.
static BOOL shell_open_with_opener(SHELLEXECUTEINFOW* info, const std::string& target,
                                   const char* directory) {
  std::string opener = search_unix_path("xdg-open", true);
  if (opener.empty()) return shell_failure(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  return shell_spawn(info, opener, {"xdg-open", target}, directory);
}

// A program of the host: the parameters are split as the child's run time would split them.
static BOOL shell_run_program(SHELLEXECUTEINFOW* info, const std::string& program,
                              const char* directory) {
  std::vector<std::string> args;
  WCHAR* windows_name = standin_windows_path(program.c_str());
  // The shell starts the program with CreateProcessW and its command line, the quoted name, a
  // blank and the parameters, under the same limit.
  size_t parameters = info->lpParameters ? standin_wide_length(info->lpParameters) : 0;
  size_t line =
      (windows_name ? standin_wide_length(windows_name) : program.size()) + 3 + parameters;
  if (line + 1 > standin_command_line_limit) {
    free(windows_name);
    return shell_failure(info, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE);
  }
  args.push_back(windows_name ? utf8(windows_name) : program);
  free(windows_name);
  if (info->lpParameters) {
    size_t count = 0;
    WCHAR** split = standin_split_command_line(info->lpParameters, parameters, false, &count);
    if (!split) return shell_failure(info, SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
    for (size_t i = 0; i < count; i++) args.push_back(utf8(split[i]));
    free(split);
  }
  return shell_spawn(info, program, args, directory);
}

static BOOL shell_execute(SHELLEXECUTEINFOW* info, const char* directory) {
  LPCWSTR file = info->lpFile;
  if (is_url(file)) return shell_open_with_opener(info, utf8(file), directory);

  DWORD error = 0, type = 0;
  standin_image_kind kind = standin_image_missing;
  std::string path;
  // ShellExecute: a relative lpFile is taken in lpDirectory ("If a relative path is provided
  // at lpFile, do not use a relative path for lpDirectory"); where it is not there, in the
  // current directory and along PATH as before.
  if (directory && is_relative(file)) {
    std::u16string joined = info->lpDirectory;
    if (joined.back() != u'\\' && joined.back() != u'/') joined += u'\\';
    joined += file;
    char* mapped = standin_unix_path(joined.c_str(), &error);
    if (mapped) {
      path = mapped;
      free(mapped);
      kind = standin_classify_image(path.c_str(), &type, &error);
    }
  }
  if (kind == standin_image_missing) {
    char* mapped = standin_unix_path(file, &error);
    if (mapped) {
      path = mapped;
      free(mapped);
      kind = standin_classify_image(path.c_str(), &type, &error);
    }
  }
  if (kind == standin_image_missing && !has_directory_part(file)) {
    std::string found = search_unix_path(utf8(file), false);
    if (!found.empty()) {
      path = found;
      kind = standin_classify_image(path.c_str(), &type, &error);
    }
  }
  switch (kind) {
    case standin_image_missing:
      return shell_failure(info, shell_result_for(error), error);
    case standin_image_pe:
      return shell_failure(info, SE_ERR_BAD_FORMAT, ERROR_BAD_EXE_FORMAT);
    case standin_image_host:
      return shell_run_program(info, path, directory);
    case standin_image_other:
      break;
  }
  return shell_open_with_opener(info, path, directory);
}

extern "C" BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) try {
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
    if (!directory && error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND)
      return shell_failure(info, shell_result_for(error), error);  // out of memory, say
    if (!directory || stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
      free(directory);
      return shell_failure(info, SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    }
  }
  BOOL result = shell_execute(info, directory);
  free(directory);
  return result;
} catch (const std::bad_alloc&) {
  return shell_failure(info, SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
} catch (const std::length_error&) {
  return shell_failure(info, SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
}
