// SPDX-License-Identifier: MIT
// Inside the stand-in: the rules of Windows names that hold whatever a name leads to, each
// from Microsoft's documentation. Implements standin_trimmed_component,
// standin_forbidden_in_names, standin_reserved_device_name, standin_component_rule and
// standin_unix_name_has_windows_form.
#include "standin.h"

size_t standin_trimmed_component(const WCHAR* name, size_t units, bool last) {
  // "File path formats on Windows systems": a segment of three or more periods is not
  // normalised and is a valid name; "." and ".." are the relative components.
  size_t periods = 0;
  while (periods < units && name[periods] == u'.') periods++;
  if (periods == units) return units;
  // If the path does not end in a separator, all trailing periods and spaces of the last
  // segment are removed; a segment that ends in a single period loses that period.
  if (last) {
    while (units > 0 && (name[units - 1] == u'.' || name[units - 1] == u' ')) units--;
  } else if (name[units - 1] == u'.') {
    units--;
  }
  return units;
}

bool standin_forbidden_in_names(WCHAR c) {
  // "Naming Files, Paths, and Namespaces": the reserved characters < > : " / \ | ? *, and the
  // characters whose integer representations are in the range from 1 through 31.
  return (c >= 1 && c <= 31) || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
         c == u'?' || c == u'*';
}

static bool same_letters(const WCHAR* name, const char* upper, size_t units) {
  for (size_t i = 0; i < units; i++)
    if (standin_upper_ascii(name[i]) != static_cast<WCHAR>(upper[i])) return false;
  return true;
}

bool standin_reserved_device_name(const WCHAR* name, size_t units) {
  // "Naming Files, Paths, and Namespaces": CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9
  // (with the superscript digits 1, 2 and 3 of ISO/IEC 8859-1 as digits too), in any case;
  // "also avoid these names followed immediately by an extension; for example, NUL.txt and
  // NUL.tar.gz are both equivalent to NUL". The name ends at its first period or colon, and
  // blanks before that end do not count.
  size_t base = 0;
  while (base < units && name[base] != u'.' && name[base] != u':') base++;
  while (base > 0 && name[base - 1] == u' ') base--;
  if (base == 3)
    return same_letters(name, "CON", 3) || same_letters(name, "PRN", 3) ||
           same_letters(name, "AUX", 3) || same_letters(name, "NUL", 3);
  if (base != 4 || !(same_letters(name, "COM", 3) || same_letters(name, "LPT", 3))) return false;
  WCHAR digit = name[3];
  return (digit >= u'1' && digit <= u'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

// Whether the units name the unnamed data stream's type, "$DATA", in any case.
static bool is_data_type(const WCHAR* name, size_t units) {
  return units == 5 && name[0] == u'$' && same_letters(name + 1, "DATA", 4);
}

DWORD standin_component_rule(const WCHAR* name, size_t units, bool last, bool verbatim,
                             size_t* file_units) {
  *file_units = units;
  // A verbatim name is passed to the file system as it is: "." and ".." are names there, and
  // no file system holds a file of either name or of none (two separators in a row); "/" is a
  // character, and one the names may not hold.
  if (verbatim && (units == 0 || (units == 1 && name[0] == u'.') ||
                   (units == 2 && name[0] == u'.' && name[1] == u'.')))
    return ERROR_INVALID_NAME;
  size_t colon = 0;
  while (colon < units && name[colon] != u':') colon++;
  for (size_t i = 0; i < colon; i++)
    if (standin_forbidden_in_names(name[i]) || name[i] == u'/') return ERROR_INVALID_NAME;
  // A reserved name, last in a name not in the verbatim form, is the device, in any directory.
  // This machine has no DOS devices: each is one that is not attached (CreateFileW gives
  // ERROR_FILE_NOT_FOUND for a port that is not there), never a file of the tree.
  if (last && !verbatim && standin_reserved_device_name(name, units)) return ERROR_FILE_NOT_FOUND;
  if (colon == units) return 0;
  // NTFS reads "file:stream" and "file:stream:type" as a stream of the file ("File Streams
  // (Local File Systems)"); "file::$DATA" is the file's unnamed stream, the file itself. A
  // stream holds no names, so none stands before a separator. A stream's name may hold the
  // codes 1 to 31, not the other reserved characters.
  if (!last || colon == 0) return ERROR_INVALID_NAME;
  const WCHAR* stream = name + colon + 1;
  size_t rest = units - colon - 1;
  size_t stream_units = 0;
  while (stream_units < rest && stream[stream_units] != u':') stream_units++;
  for (size_t i = 0; i < rest; i++)
    if (i != stream_units && (standin_forbidden_in_names(stream[i]) && stream[i] > 31))
      return ERROR_INVALID_NAME;
  bool typed = stream_units < rest;
  if (typed && !is_data_type(stream + stream_units + 1, rest - stream_units - 1))
    return ERROR_INVALID_NAME;
  if (stream_units == 0) {
    if (!typed) return ERROR_INVALID_NAME;
    *file_units = colon;  // "file::$DATA"
    return 0;
  }
  // A named stream: the host's files have their unnamed one alone.
  return ERROR_FILE_NOT_FOUND;
}

bool standin_unix_name_has_windows_form(const char* path, size_t bytes) {
  for (size_t i = 0; i < bytes; i++) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '\\' || (c < 0x80 && standin_forbidden_in_names(c))) return false;
  }
  return true;
}
