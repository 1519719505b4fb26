// SPDX-License-Identifier: MIT
// What serves each import of start.exe: the POSIX stand-in for the Win32 calls, the C library
// for the plain run-time functions, and this loader for what depends on the image (its
// module handle, its resources, its start-up, its va_list) and for the allocations a test
// may have refused.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peload.h"

extern "C" {
// The stand-in's run-time pieces (platform/posix/crt.cpp).
FILE* __acrt_iob_func(unsigned index);
}

// Fills the fields of a served_import in their declared order, for an export whose serving
// function has another name. The cast to void* lets functions of every signature share one table,
// but it also drops the type, so the compiler cannot notice a function whose parameters differ
// from those the image passes.
#define SERVE(dll, name, function) \
  { dll, name, (void*)(function) }
// For an export served by a function of the same name: STANDIN("kernel32.dll", CloseHandle) gives
// { "kernel32.dll", "CloseHandle", (void*)(CloseHandle) }. The string is made here because # takes
// the argument as spelled, before any macro expansion.
#define STANDIN(dll, name) SERVE(dll, #name, name)

// A row's choice of macro matters. HeapAlloc, HeapReAlloc, malloc, _strdup and _wcsdup must go
// through their peload_ wrappers, since a direct row would escape the count in refused() and shift
// which call is the Nth. HeapFree and free can be direct, as the wrappers hand out the underlying
// allocator's own blocks. exit must be peload_exit, or the terminators registered through
// _crt_atexit would not run. The printf family needs wrappers because the image's va_list is a
// plain pointer to slots, unlike the one Linux uses on aarch64.
const served_import served_imports[] = {
    STANDIN("kernel32.dll", AssignProcessToJobObject),
    STANDIN("kernel32.dll", CloseHandle),
    STANDIN("kernel32.dll", CompareStringOrdinal),
    STANDIN("kernel32.dll", CompareStringW),
    STANDIN("kernel32.dll", CreateFileW),
    STANDIN("kernel32.dll", CreateJobObjectA),
    SERVE("kernel32.dll", "CreateProcessW", peload_CreateProcessW),
    STANDIN("kernel32.dll", ExitProcess),
    STANDIN("kernel32.dll", FindClose),
    STANDIN("kernel32.dll", FindFirstFileW),
    STANDIN("kernel32.dll", FindNextFileW),
    STANDIN("kernel32.dll", FormatMessageW),
    STANDIN("kernel32.dll", GetBinaryTypeW),
    STANDIN("kernel32.dll", GetCurrentProcess),
    STANDIN("kernel32.dll", GetCurrentProcessId),
    STANDIN("kernel32.dll", GetCurrentThreadId),
    STANDIN("kernel32.dll", GetEnvironmentVariableW),
    STANDIN("kernel32.dll", GetExitCodeProcess),
    STANDIN("kernel32.dll", GetFileAttributesW),
    STANDIN("kernel32.dll", GetFinalPathNameByHandleW),
    STANDIN("kernel32.dll", GetFullPathNameW),
    STANDIN("kernel32.dll", GetLastError),
    SERVE("kernel32.dll", "GetModuleHandleW", peload_GetModuleHandleW),
    STANDIN("kernel32.dll", GetOEMCP),
    SERVE("kernel32.dll", "GetProcAddress", peload_GetProcAddress),
    STANDIN("kernel32.dll", GetProcessHeap),
    STANDIN("kernel32.dll", GetStdHandle),
    STANDIN("kernel32.dll", GetTickCount),
    SERVE("kernel32.dll", "HeapAlloc", peload_HeapAlloc),
    STANDIN("kernel32.dll", HeapFree),
    SERVE("kernel32.dll", "HeapReAlloc", peload_HeapReAlloc),
    STANDIN("kernel32.dll", InitializeProcThreadAttributeList),
    STANDIN("kernel32.dll", IsBadStringPtrW),
    STANDIN("kernel32.dll", LocalFree),
    STANDIN("kernel32.dll", SetConsoleCtrlHandler),
    STANDIN("kernel32.dll", SetInformationJobObject),
    STANDIN("kernel32.dll", SetLastError),
    STANDIN("kernel32.dll", UpdateProcThreadAttribute),
    STANDIN("kernel32.dll", WaitForSingleObject),
    STANDIN("kernel32.dll", WideCharToMultiByte),
    STANDIN("kernel32.dll", WriteConsoleW),
    STANDIN("kernel32.dll", WriteFile),

    SERVE("user32.dll", "LoadStringW", peload_LoadStringW),

    SERVE("shell32.dll", "ShellExecuteExW", peload_ShellExecuteExW),

    STANDIN("ucrtbase.dll", __acrt_iob_func),
    SERVE("ucrtbase.dll", "__p___argc", peload_p_argc),
    SERVE("ucrtbase.dll", "__p___wargv", peload_p_wargv),
    SERVE("ucrtbase.dll", "__p__wenviron", peload_p_wenviron),
    SERVE("ucrtbase.dll", "__stdio_common_vsprintf", peload_common_vsprintf),
    SERVE("ucrtbase.dll", "__stdio_common_vswprintf", peload_common_vswprintf),
    SERVE("ucrtbase.dll", "_configure_wide_argv", peload_configure_wide_argv),
    SERVE("ucrtbase.dll", "_crt_atexit", peload_crt_atexit),
    SERVE("ucrtbase.dll", "_initialize_wide_environment", peload_initialize_wide_environment),
    SERVE("ucrtbase.dll", "_set_app_type", peload_set_app_type),
    SERVE("ucrtbase.dll", "_strdup", peload_strdup),
    SERVE("ucrtbase.dll", "_wcsdup", peload_wcsdup),
    SERVE("ucrtbase.dll", "exit", peload_exit),
    STANDIN("ucrtbase.dll", free),
    STANDIN("ucrtbase.dll", fwrite),
    STANDIN("ucrtbase.dll", getenv),
    SERVE("ucrtbase.dll", "malloc", peload_malloc),
    STANDIN("ucrtbase.dll", strcmp),
    STANDIN("ucrtbase.dll", strlen),

    SERVE("ntdll.dll", "_vsnprintf", peload_vsnprintf),
    STANDIN("ntdll.dll", memcpy),
    STANDIN("ntdll.dll", memmove),
    STANDIN("ntdll.dll", memset),
};

// Computed here because peload.h declares the array without a length, so sizeof works only where
// the initialiser is visible; added rows are counted by themselves. The extern declaration in
// peload.h also gives this const external linkage, which C++ would otherwise deny it.
const size_t served_import_count = sizeof served_imports / sizeof served_imports[0];
