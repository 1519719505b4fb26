// SPDX-License-Identifier: MIT
// The run-time start-up calls of ucrtbase that start.exe makes: the wide argv and
// environment, the app type, the process-wide terminator table, and exit.
#include <stdio.h>
#include <stdlib.h>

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

// start.exe is a console program whose arguments reach it as typed: any other request means
// its start-up or its header went wrong, which the tests must see rather than serve.
#define CONSOLE_APP 1           // _crt_console_app
#define UNEXPANDED_ARGUMENTS 1  // _crt_argv_unexpanded_arguments

[[noreturn]] static void refuse(const char* call, int value, const char* wanted) {
  fprintf(stderr, "peload: %s(%d) refused: start.exe must ask for %s\n", call, value, wanted);
  exit(127);
}

extern "C" {

void peload_set_app_type(int type) {
  if (type != CONSOLE_APP) refuse("_set_app_type", type, "a console application (1)");
}

int peload_configure_wide_argv(int mode) {
  if (mode != UNEXPANDED_ARGUMENTS)
    refuse("_configure_wide_argv", mode, "the arguments unexpanded (1)");
  image_wargv = standin_utf16_vector_from_utf8(image_narrow_argv, (size_t)image_argc);
  image_wide_argc = image_argc;
  return image_wargv ? 0 : 12;  // ENOMEM
}

int peload_initialize_wide_environment(void) {
  size_t count = 0;
  while (environ && environ[count]) count++;
  image_wenviron = standin_utf16_vector_from_utf8(environ, count);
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
