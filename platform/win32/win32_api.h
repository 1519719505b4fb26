// SPDX-License-Identifier: MIT
// Prototypes of the Win32 subset the launcher and the debug facility call, from kernel32,
// user32 and shell32. On Windows the import libraries bind them; natively the POSIX
// stand-in defines them, in the file each group's heading names (the call index).
#pragma once

#include "win32_constants.h"
#include "win32_types.h"

extern "C" {

// kernel32: ending the process (platform/posix/exit_process.cpp)
[[noreturn]] void WINAPI ExitProcess(UINT exit_code);

// kernel32: the last error (platform/posix/error.cpp)
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);

// kernel32: thread and process ids (platform/posix/thread.cpp)
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetCurrentProcessId(void);

// kernel32: time (platform/posix/time.cpp)
DWORD WINAPI GetTickCount(void);

// kernel32: modules (platform/posix/modules.cpp)
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name);

// kernel32: memory (platform/posix/heap.cpp)
HANDLE WINAPI GetProcessHeap(void);
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
HLOCAL WINAPI LocalFree(HLOCAL memory);

// kernel32: probing memory (platform/posix/memory_probe.cpp)
BOOL WINAPI IsBadStringPtrW(LPCWSTR str, ULONG_PTR max_chars);

// kernel32: console (platform/posix/console.cpp)
HANDLE WINAPI GetStdHandle(DWORD std_handle);
BOOL WINAPI WriteConsoleW(HANDLE console, const void* buffer, DWORD chars, LPDWORD written,
                          LPVOID reserved);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPVOID overlapped);
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// kernel32: text (platform/posix/text.cpp)
UINT WINAPI GetOEMCP(void);
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_chars,
                               LPSTR multi, int multi_bytes, LPCSTR default_char,
                               BOOL* used_default_char);
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi, int multi_bytes,
                               LPWSTR wide, int wide_chars);
int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR string1, int count1, LPCWSTR string2,
                          int count2);
int WINAPI CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2,
                                BOOL ignore_case);

// kernel32: messages (platform/posix/messages.cpp)
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                            LPWSTR buffer, DWORD size, void* arguments);

// kernel32: environment (platform/posix/environment.cpp)
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

// kernel32: images (platform/posix/image.cpp)
BOOL WINAPI GetBinaryTypeW(LPCWSTR application_name, LPDWORD binary_type);

// kernel32: processes (platform/posix/process.cpp)
HANDLE WINAPI GetCurrentProcess(void);
BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                           LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

// kernel32: attribute lists (platform/posix/attribute_list.cpp)
BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                              DWORD attribute_count, DWORD flags, SIZE_T* size);
BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                      DWORD_PTR attribute, void* value, SIZE_T size,
                                      void* previous_value, SIZE_T* return_size);

// kernel32: jobs (platform/posix/job.cpp)
HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES attributes, LPCSTR name);
BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, LPVOID info,
                                    DWORD info_length);
BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process);

// kernel32: handles (platform/posix/handles.cpp)
BOOL WINAPI CloseHandle(HANDLE handle);

// kernel32: files (platform/posix/files.cpp)
HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                          DWORD flags_and_attributes, HANDLE template_file);
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
DWORD WINAPI GetFullPathNameW(LPCWSTR file_name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
DWORD WINAPI GetFileAttributesW(LPCWSTR file_name);

// kernel32: finding files (platform/posix/find.cpp)
HANDLE WINAPI FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data);
BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW find_data);
BOOL WINAPI FindClose(HANDLE find);

// user32: strings (platform/posix/resources.cpp)
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max);

// shell32 (platform/posix/shell.cpp)
BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info);
}  // extern "C"
