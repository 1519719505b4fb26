// SPDX-License-Identifier: MIT
// The console start-up of start.exe, over ucrtbase's exports: what the run time's own
// start-up does for a console program, ending in exit(wmain(argc, wargv)). The
// image links no run-time library of its own, so the initialiser and terminator tables
// and atexit are kept here.
#include "../win32/windows.h"

typedef void (*crt_void_function)(void);
typedef int (*crt_int_function)(void);

extern "C" {

// ucrtbase's start-up interface.
#define CRT_CONSOLE_APP 1                // _crt_console_app
#define CRT_GUI_APP 2                    // _crt_gui_app
#define CRT_ARGV_UNEXPANDED_ARGUMENTS 1  // _crt_argv_unexpanded_arguments
void _set_app_type(int app_type);
int _configure_wide_argv(int mode);
int _initialize_wide_environment(void);
int* __p___argc(void);
WCHAR*** __p___wargv(void);
int _crt_atexit(crt_void_function function);
[[noreturn]] void exit(int status);

// The launcher's main function.
int wmain(int argc, WCHAR** argv);

// Where the compiler registers a static object's destructor. An executable's terminators
// belong to the run time's process-wide table, which exit runs.
int atexit(crt_void_function function) {
  return _crt_atexit(function) == 0 ? 0 : -1;
}

}  // extern "C"

// Bounds of the image's initialiser and terminator tables. The linker sorts the .CRT$X?x
// groups by the letters after the dollar, so each table lies between its A and Z entries:
// XI holds C initialisers (a non-zero result stops the start-up), XC the C++ static
// initialisers (the compiler's .CRT$XCU entries), XP and XT the terminators.
#define CRT_TABLE_ENTRY(name, group, type) \
  __attribute__((section(group), used)) static const type name = nullptr
CRT_TABLE_ENTRY(crt_xi_a, ".CRT$XIA", crt_int_function);
CRT_TABLE_ENTRY(crt_xi_z, ".CRT$XIZ", crt_int_function);
CRT_TABLE_ENTRY(crt_xc_a, ".CRT$XCA", crt_void_function);
CRT_TABLE_ENTRY(crt_xc_z, ".CRT$XCZ", crt_void_function);
CRT_TABLE_ENTRY(crt_xp_a, ".CRT$XPA", crt_void_function);
CRT_TABLE_ENTRY(crt_xp_z, ".CRT$XPZ", crt_void_function);
CRT_TABLE_ENTRY(crt_xt_a, ".CRT$XTA", crt_void_function);
CRT_TABLE_ENTRY(crt_xt_z, ".CRT$XTZ", crt_void_function);

// The entries between two bounds are separate objects to the compiler: hide where the
// pointer came from so that the walk is not folded away.
template <typename T>
static const T* table_start(const T* bound) {
  __asm__("" : "+r"(bound));
  return bound + 1;
}

// Like _initterm_e: stops at the first initialiser that fails and yields its result.
static int run_int_table(const crt_int_function* first, const crt_int_function* end) {
  for (const crt_int_function* entry = table_start(first); entry < end; entry++) {
    if (*entry == nullptr) continue;  // the linker may pad between groups
    int result = (*entry)();
    if (result != 0) return result;
  }
  return 0;
}

// Like _initterm.
static void run_void_table(const crt_void_function* first, const crt_void_function* end) {
  for (const crt_void_function* entry = table_start(first); entry < end; entry++)
    if (*entry != nullptr) (*entry)();
}

// Registered first, so exit runs it last: after the functions that atexit registered.
static void run_terminators(void) {
  run_void_table(&crt_xp_a, &crt_xp_z);
  run_void_table(&crt_xt_a, &crt_xt_z);
}

// The image's own headers, placed by the linker.
extern "C" const unsigned char __ImageBase[];

#define PE_HEADER_OFFSET_FIELD 0x3C
#define SUBSYSTEM_OFFSET (4 + 20 + 68)  // signature, file header, then in the optional header
#define IMAGE_SUBSYSTEM_WINDOWS_GUI 2

// Like the run time, the image's subsystem decides: only a GUI image is a GUI application.
static int startup_app_type(void) {
  DWORD pe_offset;
  __builtin_memcpy(&pe_offset, __ImageBase + PE_HEADER_OFFSET_FIELD, sizeof pe_offset);
  WORD subsystem;
  __builtin_memcpy(&subsystem, __ImageBase + pe_offset + SUBSYSTEM_OFFSET, sizeof subsystem);
  return subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI ? CRT_GUI_APP : CRT_CONSOLE_APP;
}

// The run time's answer when its start-up can't go on.
#define STARTUP_FAILED 255

// The image's entry point (/entry). The loader passes the process environment block,
// which the run time does not need.
extern "C" DWORD wmain_startup(void* peb) {
  _set_app_type(startup_app_type());
  if (_configure_wide_argv(CRT_ARGV_UNEXPANDED_ARGUMENTS) != 0) ExitProcess(STARTUP_FAILED);
  if (_initialize_wide_environment() != 0) ExitProcess(STARTUP_FAILED);
  if (_crt_atexit(run_terminators) != 0) ExitProcess(STARTUP_FAILED);
  if (run_int_table(&crt_xi_a, &crt_xi_z) != 0) ExitProcess(STARTUP_FAILED);
  run_void_table(&crt_xc_a, &crt_xc_z);
  exit(wmain(*__p___argc(), *__p___wargv()));
}
