// Stand-in for: LoadStringW, over the program's compiled resources (.res), embedded as data by
// embedded_resources.S: the same bytes the Windows image carries.
#include <stdint.h>
#include <string.h>

#include "standin.h"

extern "C" const unsigned char standin_resources[];
extern "C" const unsigned char standin_resources_end[];

// One record of the .res file: a header of DataSize, HeaderSize, TYPE, NAME (each a 0xFFFF
// ordinal or a null-terminated wide name), DataVersion, MemoryFlags, LanguageId, Version and
// Characteristics; then DataSize bytes of data; each record starts DWORD-aligned.
struct resource_record {
  bool type_is_ordinal, name_is_ordinal;
  WORD type, name;
  const unsigned char* data;
  DWORD data_size;
};

static DWORD read_dword(const unsigned char* p) {
  DWORD v;
  memcpy(&v, p, sizeof v);
  return v;
}

static WORD read_word(const unsigned char* p) {
  WORD v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Reads a TYPE or NAME field at *p (within end); false when it runs past the header.
static bool read_id(const unsigned char** p, const unsigned char* end, bool* ordinal, WORD* id) {
  if (end - *p < 2) return false;
  if (read_word(*p) == 0xFFFF) {
    if (end - *p < 4) return false;
    *ordinal = true;
    *id = read_word(*p + 2);
    *p += 4;
    return true;
  }
  *ordinal = false;
  *id = 0;
  while (end - *p >= 2) {
    WORD c = read_word(*p);
    *p += 2;
    if (c == 0) return true;
  }
  return false;
}

// The record at `offset`; false at the end or at a malformed record. *next: the next offset.
static bool read_record(size_t offset, resource_record* record, size_t* next) {
  const unsigned char* base = standin_resources;
  size_t size = static_cast<size_t>(standin_resources_end - standin_resources);
  if (offset + 8 > size) return false;
  DWORD data_size = read_dword(base + offset);
  DWORD header_size = read_dword(base + offset + 4);
  if (header_size < 8 + 4 + 4 + 16 || header_size > size - offset ||
      data_size > size - offset - header_size)
    return false;
  const unsigned char* p = base + offset + 8;
  const unsigned char* header_end = base + offset + header_size;
  if (!read_id(&p, header_end, &record->type_is_ordinal, &record->type) ||
      !read_id(&p, header_end, &record->name_is_ordinal, &record->name))
    return false;
  record->data = base + offset + header_size;
  record->data_size = data_size;
  *next = (offset + header_size + data_size + 3) & ~static_cast<size_t>(3);
  return true;
}

extern "C" int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max) {
  // A null instance means the program's own module, as for FindResource.
  if (instance && instance != standin_main_module) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  if (!buffer || buffer_max < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  // Strings live in blocks of 16: block (id / 16) + 1 holds entry id % 16.
  WORD block = static_cast<WORD>(((id >> 4) + 1) & 0xFFFF);
  bool have_strings = false;
  const resource_record* found = nullptr;
  resource_record record;
  size_t offset = 0, next;
  while (read_record(offset, &record, &next)) {
    if (record.type_is_ordinal && record.type == RT_STRING) {
      have_strings = true;
      if (record.name_is_ordinal && record.name == block && id <= 0xFFFF) {
        found = &record;
        break;
      }
    }
    offset = next;
  }
  if (!found) {
    SetLastError(have_strings ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }

  // Each entry: a WORD length, then that many WCHARs, no terminator.
  const unsigned char* p = found->data;
  const unsigned char* end = found->data + found->data_size;
  for (UINT k = 0;; k++) {
    if (end - p < 2) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    size_t length = read_word(p);
    p += 2;
    if (static_cast<size_t>(end - p) < length * 2) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return 0;
    }
    if (k == (id & 15)) {
      const WCHAR* text = reinterpret_cast<const WCHAR*>(p);
      if (buffer_max == 0) {
        // The caller gets a read-only pointer into the resource itself.
        *reinterpret_cast<const WCHAR**>(buffer) = text;
        return static_cast<int>(length);
      }
      size_t copied = length < static_cast<size_t>(buffer_max - 1) ? length : buffer_max - 1;
      memcpy(buffer, text, copied * sizeof(WCHAR));
      buffer[copied] = 0;
      return static_cast<int>(copied);
    }
    p += length * 2;
  }
}
