// SPDX-License-Identifier: MIT
// CreateProcessW and ShellExecuteExW as the image calls them, each written out as one line
// when PELOAD_LAUNCH_RECORD names a file, then passed on to the stand-in. The stand-in has no
// windows or consoles, so what start asks of them (the show state, the title, the console and
// mask bits) is seen only here.
#include <stdio.h>
#include <stdlib.h>

#include "peload.h"

// A wide string as ASCII, other units as \uXXXX; "(null)" for none.
static void put_wide(FILE* out, const char* label, const WCHAR* text) {
  fprintf(out, " %s=", label);
  if (!text) {
    fputs("(null)", out);
    return;
  }
  fputc('[', out);
  for (; *text; text++) {
    if (*text >= 0x20 && *text < 0x7f)
      fputc((int)*text, out);
    else
      fprintf(out, "\\u%04x", (unsigned)*text);
  }
  fputc(']', out);
}

static FILE* open_record(void) {
  const char* path = getenv("PELOAD_LAUNCH_RECORD");
  return path && *path ? fopen(path, "a") : nullptr;
}

BOOL peload_CreateProcessW(LPCWSTR application, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR directory,
                           LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  if (FILE* out = open_record()) {
    fprintf(out, "CreateProcessW flags=%#x inherit=%d cb=%u startf=%#x show=%u",
            (unsigned)creation_flags, (int)inherit_handles, (unsigned)startup->cb,
            (unsigned)startup->dwFlags, (unsigned)startup->wShowWindow);
    put_wide(out, "title", startup->lpTitle);
    put_wide(out, "application", application);
    put_wide(out, "command_line", command_line);
    put_wide(out, "directory", directory);
    fputc('\n', out);
    fclose(out);
  }
  return CreateProcessW(application, command_line, process_attributes, thread_attributes,
                        inherit_handles, creation_flags, environment, directory, startup, info);
}

BOOL peload_ShellExecuteExW(SHELLEXECUTEINFOW* shell) {
  if (FILE* out = open_record()) {
    fprintf(out, "ShellExecuteExW cb=%u mask=%#x show=%d", (unsigned)shell->cbSize,
            (unsigned)shell->fMask, shell->nShow);
    put_wide(out, "verb", shell->lpVerb);
    put_wide(out, "file", shell->lpFile);
    put_wide(out, "parameters", shell->lpParameters);
    put_wide(out, "directory", shell->lpDirectory);
    if (shell->fMask & SEE_MASK_CLASSNAME) put_wide(out, "class", shell->lpClass);
    fputc('\n', out);
    fclose(out);
  }
  return ShellExecuteExW(shell);
}
