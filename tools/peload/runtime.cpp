// The run-time start-up calls of ucrtbase that start.exe makes: the wide argv and
// environment, the app type, the process-wide terminator table, and exit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../platform/posix/standin.h"
#include "peload.h"

extern char** environ;

static int image_argc;
static char** image_narrow_argv;
static int image_wide_argc;
static WCHAR** image_wargv;
static WCHAR** image_wenviron;

#define TERMINATOR_SLOTS 64
static void* terminators[TERMINATOR_SLOTS];
static unsigned terminator_count;

void set_image_arguments(int argc, char** argv) {
  image_argc = argc;
  image_narrow_argv = argv;
}

// Wide copies of `count` UTF-8 strings, null-terminated; each stray byte becomes a lone
// surrogate, as in the native entry.
static WCHAR** wide_vector(char** strings, size_t count) {
  WCHAR** vector = (WCHAR**)calloc(count + 1, sizeof(WCHAR*));
  for (size_t k = 0; vector && k < count; k++)
    if (!(vector[k] = standin_utf16_from_utf8(strings[k], strlen(strings[k]), nullptr)))
      return nullptr;
  return vector;
}

extern "C" {

void peload_set_app_type(int) {}

int peload_configure_wide_argv(int) {
  image_wargv = wide_vector(image_narrow_argv, (size_t)image_argc);
  image_wide_argc = image_argc;
  return image_wargv ? 0 : 12;  // ENOMEM
}

int peload_initialize_wide_environment(void) {
  size_t count = 0;
  while (environ && environ[count]) count++;
  image_wenviron = wide_vector(environ, count);
  return image_wenviron ? 0 : -1;
}

int* peload_p_argc(void) {
  return &image_wide_argc;
}

WCHAR*** peload_p_wargv(void) {
  return &image_wargv;
}

WCHAR*** peload_p_wenviron(void) {
  return &image_wenviron;
}

int peload_crt_atexit(void* terminator) {
  if (terminator_count == TERMINATOR_SLOTS) return -1;
  terminators[terminator_count++] = terminator;
  return 0;
}

// The image's terminators, last registered first, each entered as image code; then the C
// library's exit, which flushes the streams the image wrote through.
[[noreturn]] void peload_exit(int status) {
  while (terminator_count) peload_call_image(terminators[--terminator_count], 0);
  exit(status);
}

}  // extern "C"
