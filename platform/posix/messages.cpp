// SPDX-License-Identifier: MIT
// Stand-in for: FormatMessageW, for the system's messages: English texts of our own for the
// error codes the launcher can meet, with the inserts %1..%99 filled from an argument array.
#include <stdlib.h>
#include <string.h>

#include "standin.h"

struct system_message {
  DWORD code;
  const char16_t* text;
};

// Worded as Windows words them. Each ends in a line feed alone, as text does on this host:
// Windows' CR LF would leave a stray carriage return in a log. Every code the stand-in can
// produce has one, so no failure is reported without its reason.
static const system_message system_messages[] = {
    {0, u"The operation completed successfully.\n"},
    {1, u"Incorrect function.\n"},
    {2, u"The system cannot find the file specified.\n"},
    {3, u"The system cannot find the path specified.\n"},
    {4, u"The system cannot open the file.\n"},
    {5, u"Access is denied.\n"},
    {6, u"The handle is invalid.\n"},
    {8, u"Not enough memory resources are available to process this command.\n"},
    {11, u"An attempt was made to load a program with an incorrect format.\n"},
    {14, u"Not enough memory resources are available to complete this operation.\n"},
    {15, u"The system cannot find the drive specified.\n"},
    {17, u"The system cannot move the file to a different disk drive.\n"},
    {18, u"There are no more files.\n"},
    {31, u"A device attached to the system is not functioning.\n"},
    {32, u"The process cannot access the file because it is being used by another process.\n"},
    {39, u"The disk is full.\n"},
    {50, u"The request is not supported.\n"},
    {53, u"The network path was not found.\n"},
    {80, u"The file exists.\n"},
    {87, u"The parameter is incorrect.\n"},
    {89, u"The system cannot start another process at this time.\n"},
    {109, u"The pipe has been ended.\n"},
    {112, u"There is not enough space on the disk.\n"},
    {120, u"This function is not supported on this system.\n"},
    {122, u"The data area passed to a system call is too small.\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\n"},
    {126, u"The specified module could not be found.\n"},
    {127, u"The specified procedure could not be found.\n"},
    {161, u"The specified path is invalid.\n"},
    {170, u"The requested resource is in use.\n"},
    {193, u"%1 is not a valid Win32 application.\n"},
    {203, u"The system could not find the environment option that was entered.\n"},
    {206, u"The filename or extension is too long.\n"},
    {267, u"The directory name is invalid.\n"},
    {317, u"The system cannot find message text for the message number in the message file.\n"},
    {1004, u"Invalid flags.\n"},
    {1006,
     u"The volume for a file has been externally altered so that the opened file is no longer "
     u"valid.\n"},
    {1155, u"No application is associated with the specified file for this operation.\n"},
    {1812, u"The specified image file did not contain a resource section.\n"},
    {1813, u"The specified resource type cannot be found in the image file.\n"},
    {1814, u"The specified resource name cannot be found in the image file.\n"},
    {1815, u"The specified resource language ID cannot be found in the image file.\n"},
    {1921, u"The name of the file cannot be resolved by the system.\n"},
};

static const char16_t* find_message(DWORD code) {
  for (const system_message& m : system_messages)
    if (m.code == code) return m.text;
  return nullptr;
}

// Whether the `units` units at `format` are the string `name`.
static bool is_format(const char16_t* format, size_t units, const char16_t* name) {
  return units == standin_wide_length(name) && !memcmp(format, name, units * sizeof(WCHAR));
}

// Fills the inserts of `text` from `arguments` (wide strings). False with a Windows error
// for an insert that has no argument array or an unsupported format, or when memory ran out.
static bool fill_inserts(const char16_t* text, const ULONG_PTR* arguments, standin_wide_text* out,
                         DWORD* error) {
  *error = ERROR_NOT_ENOUGH_MEMORY;
  for (const char16_t* p = text; *p; p++) {
    if (*p != u'%') {
      if (!standin_wide_text_append(out, p, 1)) return false;
      continue;
    }
    char16_t c = *++p;
    if (c == 0) break;  // a lone % at the end
    if (c >= u'1' && c <= u'9') {
      unsigned number = c - u'0';
      if (p[1] >= u'0' && p[1] <= u'9') number = number * 10 + (*++p - u'0');
      // An optional printf-style format between exclamation marks; only strings here.
      if (p[1] == u'!') {
        const char16_t* close = p + 2;
        while (*close && *close != u'!') close++;
        const char16_t* format = p + 2;
        size_t units = static_cast<size_t>(close - format);
        if (!*close || (!is_format(format, units, u"s") && !is_format(format, units, u"ls") &&
                        !is_format(format, units, u"ws"))) {
          *error = ERROR_INVALID_PARAMETER;
          return false;
        }
        p = close;
      }
      if (!arguments) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
      }
      const WCHAR* value = reinterpret_cast<const WCHAR*>(arguments[number - 1]);
      if (!standin_wide_text_append_string(out, value ? value : u"(null)")) return false;
      continue;
    }
    bool appended = true;
    switch (c) {
      case u'0':
        return true;  // ends the message without its line break
      case u'n':
        appended = standin_wide_text_append(out, u"\r\n", 2);
        break;
      case u'r':
        appended = standin_wide_text_append(out, u"\r", 1);
        break;
      case u't':
        appended = standin_wide_text_append(out, u"\t", 1);
        break;
      default:
        appended = standin_wide_text_append(out, &c, 1);
        break;  // %% and the other escaped characters
    }
    if (!appended) return false;
  }
  return true;
}

extern "C" DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id,
                                       DWORD language_id, LPWSTR buffer, DWORD size,
                                       void* arguments) {
  const DWORD supported = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                          FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  if ((flags & ~supported) || !(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The texts are English; 0 and the neutral languages let the system choose.
  WORD primary = language_id & 0x3FF;
  if (language_id != 0 && primary != 0 && primary != 0x09) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char16_t* text = find_message(message_id);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }

  standin_wide_text message{};
  if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) {
    if (!standin_wide_text_append_string(&message, text)) return standin_out_of_memory(DWORD{0});
  } else {
    // Without an argument array the arguments would be a va_list, which this does not read.
    const ULONG_PTR* array = (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
                                 ? static_cast<const ULONG_PTR*>(arguments)
                                 : nullptr;
    DWORD error;
    if (!fill_inserts(text, array, &message, &error)) {
      standin_wide_text_free(&message);
      SetLastError(error);
      return 0;
    }
  }

  DWORD result = 0;
  size_t length = message.length;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // LocalAlloc'ed on Windows; LocalFree is free here. `size` is a minimum.
    size_t chars = length + 1 > size ? length + 1 : size;
    WCHAR* memory = static_cast<WCHAR*>(malloc(chars * sizeof(WCHAR)));
    if (memory) {
      memcpy(memory, standin_wide_text_string(&message), (length + 1) * sizeof(WCHAR));
      *reinterpret_cast<WCHAR**>(buffer) = memory;
      result = static_cast<DWORD>(length);
    } else {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
  } else if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  } else {
    memcpy(buffer, standin_wide_text_string(&message), (length + 1) * sizeof(WCHAR));
    result = static_cast<DWORD>(length);
  }
  standin_wide_text_free(&message);
  return result;
}
