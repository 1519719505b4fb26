// SPDX-License-Identifier: MIT
// Fuzz target: parse_command_line over argument vectors made from the input (zero bytes cut
// the arguments). The parser ends the process for every bad command line; this binary
// provides its own ExitProcess, which jumps back here, so that the stand-in's one is not
// linked and the shipped code runs unchanged.
#include <sanitizer/allocator_interface.h>
#include <setjmp.h>
#include <unistd.h>

#include "fuzz_input.h"

#include "../tests/support/host_includes.h"

static jmp_buf exit_point;
static bool exit_armed;
static UINT exit_code;

extern "C" void WINAPI ExitProcess(UINT code) {
  if (!exit_armed) _exit((int)code);
  exit_armed = false;
  exit_code = code;
  longjmp(exit_point, 1);
}

// The launcher keeps what it allocates until it exits, and a parse may drop copies on the way
// (a second "/d" replaces the first). The fuzzer runs millions of parses in one process, so
// the allocator's hooks record the blocks a parse leaves behind and the harness frees them:
// all but the debug copies, which the strdup ring owns and frees itself. Only the parsing
// thread's blocks are recorded: libFuzzer's own threads allocate and free beside it.
static const size_t max_tracked = 8192;
static const volatile void* tracked[max_tracked];
static size_t tracked_count;
static thread_local bool tracking;

static void on_malloc(const volatile void* block, size_t) {
  if (!tracking) return;
  if (tracked_count == max_tracked) {
    fprintf(stderr, "harness: more than %zu blocks in one parse\n", max_tracked);
    abort();
  }
  tracked[tracked_count++] = block;
}

static void on_free(const volatile void* block) {
  if (!tracking) return;
  for (size_t i = tracked_count; i-- > 0;)
    if (tracked[i] == block) {
      tracked[i] = tracked[--tracked_count];
      return;
    }
}

static void free_parser_blocks() {
  tracking = false;
  for (size_t i = 0; i < tracked_count; i++) {
    bool in_ring = false;
    for (char* copy : strdup_ring) in_ring |= copy == tracked[i];
    if (!in_ring) free((void*)tracked[i]);
  }
  tracked_count = 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> arguments = arguments_from_bytes(data, size);
  arguments.insert(arguments.begin(), u"start");
  WCHAR** argv = make_vector(arguments);
  int argc = (int)arguments.size();

  store_default_settings();
  parse_result result = {};
  exit_armed = true;
  tracking = true;
  if (setjmp(exit_point) == 0) {
    parse_command_line(argc, argv, &result);
    exit_armed = false;
    // The target is an argument with the rest of the vector after it, or the default command
    // prompt with nothing after it.
    if (result.following == argv + argc) {
      check(wide(result.target) == u"cmd.exe" || (argc > 1 && result.target == argv[argc - 1]),
            "target before an empty tail is cmd.exe or the last argument");
    } else {
      check(result.following > argv + 1 && result.following < argv + argc,
            "following arguments lie inside the vector");
      check(result.target == result.following[-1], "the target precedes its arguments");
    }
    if (launch_settings.title)
      check(wide(launch_settings.title).find(u'"') == std::u16string::npos,
            "the title holds no double quote");
  } else {
    check(exit_code == 1, "the parser ends the process only with exit code 1");
  }
  free_parser_blocks();
  free_vector(argv);
  return 0;
}
