// SPDX-License-Identifier: MIT
// Shared records of the PE loader that runs start.exe on aarch64 Linux: the mapped image,
// the thread block the image sees in x18, the import thunks and the served imports.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../../platform/win32/win32_api.h"

// --- the mapped image (image.cpp) ---------------------------------------------------------

struct pe_section {
  uint32_t rva, size;  // the mapped extent (VirtualSize)
  uint32_t characteristics;
};

struct pe_image {
  unsigned char* base;
  uint64_t preferred_base;
  uint32_t size;
  uint32_t entry_rva;
  uint64_t stack_reserve, stack_commit;
  uint32_t data_directory_count;
  uint32_t directory_rva[16], directory_size[16];
  unsigned section_count;
  pe_section sections[32];
  unsigned relocations_applied;
};

extern pe_image loaded_image;

#define PE_DIRECTORY_IMPORT 1
#define PE_DIRECTORY_RESOURCE 2
#define PE_DIRECTORY_BASERELOC 5
#define PE_DIRECTORY_TLS 9

// Maps the file at `path` into loaded_image: at its preferred base, or anywhere else with its
// relocations applied when `away_from_preferred` (the preferred range is then held busy) or
// when that range is taken. Exits with a message on any fault of the file.
void load_image(const char* path, bool away_from_preferred);

// Gives each section its own protection once the imports are bound.
void protect_image(void);

// True when [address, address + bytes) lies inside the mapped image.
bool image_contains(const void* address, size_t bytes);

// --- imports (imports.cpp, served.cpp) ------------------------------------------------------

// One import the loader knows: served by `function` (Linux calling convention).
struct served_import {
  const char* dll;
  const char* name;
  void* function;
};

extern const served_import served_imports[];
extern const size_t served_import_count;

// Binds every import of loaded_image to a thunk of its served function; exits with a message
// naming the first import that nothing serves.
void bind_imports(void);

// --- thunks and the thread block (thunks.S, thread_block.cpp) ------------------------------

// What x18 points at while image code runs: the fields Windows code may read at their
// offsets, then the loader's own. The thunks save the caller's x19 and return address on a
// stack of their own, so that the image's stack arguments stay where the callee expects them.
struct thread_block {
  unsigned char reserved0[0x30];
  thread_block* self;  // 0x30
  unsigned char reserved1[0x60 - 0x38];
  void* peb;                // 0x60
  DWORD last_error_unused;  // 0x68: the stand-in's GetLastError is the one home
  unsigned char reserved2[0x1000 - 0x6c];
  uintptr_t* thunk_stack_top;  // 0x1000
};

#define THREAD_BLOCK_THUNK_STACK_OFFSET 0x1000

struct process_block {
  unsigned char reserved0[0x10];
  void* image_base_address;  // 0x10
};

extern "C" thread_block* peload_thread_block;

// Makes the thread and process blocks for loaded_image.
void make_thread_block(void);

// A thunk that calls the Linux function `target` for the image (the address the image calls),
// named `name` in messages. The same target gives the same thunk. Thunks come from one fixed
// pool; exits with a message when it runs dry.
void* thunk_for(void* target, const char* name);

// Calls image code from Linux code, with x18 set to the thread block.
extern "C" uintptr_t peload_call_image(void* function, uintptr_t argument);

// Starts the image: switches to `stack_top`, sets x18 to `x18` and calls `entry` with
// `argument`. An entry that returns ends the process with its result.
extern "C" [[noreturn]] void peload_enter_image(void* entry, uintptr_t argument, void* stack_top,
                                                void* x18);

// Set by the loader's fault-injection switches (tests only).
extern "C" int peload_clobber_x18_after_imports;

// Called by a thunk that found x18 not the thread block on entry.
extern "C" [[noreturn]] void peload_x18_broken(uintptr_t slot, uintptr_t x18);

// --- the image's stack (image_stack.cpp) ----------------------------------------------------

// Reserves the image's stack as its header asks, committed at the top with one guard page
// below, grown a page at a time as Windows grows a thread's stack; returns its top.
void* make_image_stack(uint64_t reserve, uint64_t commit);

// --- the run-time start-up (runtime.cpp) ----------------------------------------------------

// The command line the image sees: `argc` arguments from argv, the first the image's name.
void set_image_arguments(int argc, char** argv);

// --- the refused allocation (refused_allocation.cpp) --------------------------------------

// Reads FAILING_ALLOCATION and FAILING_ALLOCATION_MARK: which of the image's allocations the
// served allocators refuse, and the file that says one was.
void read_allocation_refusal(void);

// --- the imports the loader serves itself (image_modules.cpp, image_resources.cpp,
// runtime.cpp, format.cpp, launch_record.cpp, refused_allocation.cpp), each with the
// signature of the export it stands for ----------------------------------------------------

extern "C" {
HMODULE peload_GetModuleHandleW(LPCWSTR module_name);
FARPROC peload_GetProcAddress(HMODULE module, LPCSTR proc_name);
int peload_LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max);
BOOL peload_CreateProcessW(LPCWSTR application, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR directory,
                           LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);
BOOL peload_ShellExecuteExW(SHELLEXECUTEINFOW* shell);
void peload_set_app_type(int type);
int peload_configure_wide_argv(int mode);
int peload_initialize_wide_environment(void);
int* peload_p_argc(void);
WCHAR*** peload_p_wargv(void);
WCHAR*** peload_p_wenviron(void);
int peload_crt_atexit(void* terminator);
[[noreturn]] void peload_exit(int status);
LPVOID peload_HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID peload_HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
void* peload_malloc(size_t bytes);
char* peload_strdup(const char* text);
WCHAR* peload_wcsdup(const WCHAR* text);
// The image's va_list is a pointer to its 8-byte argument slots.
int peload_vsnprintf(char* buffer, size_t count, const char* format, void* slots);
int peload_common_vsprintf(unsigned long long options, char* buffer, size_t count,
                           const char* format, struct __crt_locale_pointers* locale, void* slots);
int peload_common_vswprintf(unsigned long long options, WCHAR* buffer, size_t count,
                            const WCHAR* format, struct __crt_locale_pointers* locale, void* slots);
}
