// SPDX-License-Identifier: MIT
// Prototypes of the Win32 subset the launcher and the debug facility call, from kernel32,
// user32 and shell32. On Windows the import libraries bind them; natively the POSIX
// stand-in defines them.
#pragma once

#include "win32_constants.h"
#include "win32_types.h"

extern "C" {

// kernel32: process and thread
[[noreturn]] void WINAPI ExitProcess(UINT exit_code);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetCurrentProcessId(void);
HANDLE WINAPI GetCurrentProcess(void);
DWORD WINAPI GetTickCount(void);

// kernel32: modules
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name);

// kernel32: memory
HANDLE WINAPI GetProcessHeap(void);
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
HLOCAL WINAPI LocalFree(HLOCAL memory);
BOOL WINAPI IsBadStringPtrW(LPCWSTR str, ULONG_PTR max_chars);

// kernel32: console and text
HANDLE WINAPI GetStdHandle(DWORD std_handle);
BOOL WINAPI WriteConsoleW(HANDLE console, const void* buffer, DWORD chars, LPDWORD written,
                          LPVOID reserved);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPVOID overlapped);
UINT WINAPI GetOEMCP(void);
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_chars,
                               LPSTR multi, int multi_bytes, LPCSTR default_char,
                               BOOL* used_default_char);
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi, int multi_bytes,
                               LPWSTR wide, int wide_chars);
int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR string1, int count1, LPCWSTR string2,
                          int count2);
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                            LPWSTR buffer, DWORD size, void* arguments);
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// kernel32: environment
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

// kernel32: processes and jobs
BOOL WINAPI GetBinaryTypeW(LPCWSTR application_name, LPDWORD binary_type);
BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                           LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                              DWORD attribute_count, DWORD flags, SIZE_T* size);
BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                      DWORD_PTR attribute, void* value, SIZE_T size,
                                      void* previous_value, SIZE_T* return_size);
HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES attributes, LPCSTR name);
BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, LPVOID info,
                                    DWORD info_length);
BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
BOOL WINAPI CloseHandle(HANDLE handle);

// kernel32: files
HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                          DWORD flags_and_attributes, HANDLE template_file);
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
DWORD WINAPI GetFullPathNameW(LPCWSTR file_name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
DWORD WINAPI GetFileAttributesW(LPCWSTR file_name);
HANDLE WINAPI FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data);
BOOL WINAPI FindClose(HANDLE find);

// user32
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max);

// shell32
BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info);

}  // extern "C"
