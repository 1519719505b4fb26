// SPDX-License-Identifier: MIT
// Console text output: the console when standard output is one, else OEM code-page bytes.
#include "launch_settings.h"
#include "wide_string.h"

void output(const WCHAR* text) {
  SIZE_T length = wide_length(text);
  if (!length) return;
  DWORD chars = (DWORD)length;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written;
  if (WriteConsoleW(out, text, chars, &written, nullptr)) return;

  // A file, a pipe or nothing: bytes in the OEM code page, without a terminating null.
  UINT code_page = GetOEMCP();
  int bytes = WideCharToMultiByte(code_page, 0, text, (int)chars, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  char* buffer = (char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)bytes);
  if (!buffer) return;
  WideCharToMultiByte(code_page, 0, text, (int)chars, buffer, bytes, nullptr, nullptr);
  WriteFile(out, buffer, (DWORD)bytes, &written, nullptr);
  HeapFree(GetProcessHeap(), 0, buffer);
}
