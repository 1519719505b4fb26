// SPDX-License-Identifier: MIT
// Stand-in for: LoadStringW, over the program's compiled resources (.res), embedded as data by
// embedded_resources.S: the same bytes the Windows image carries.
#include <stdint.h>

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

// Reads a TYPE or NAME field at *p (within end); false when it runs past the header.
static bool read_id(const unsigned char** p, const unsigned char* end, bool* ordinal, WORD* id) {
  if (end - *p < 2) return false;
  if (standin_read16(*p) == 0xFFFF) {
    if (end - *p < 4) return false;
    *ordinal = true;
    *id = standin_read16(*p + 2);
    *p += 4;
    return true;
  }
  *ordinal = false;
  *id = 0;
  while (end - *p >= 2) {
    WORD c = standin_read16(*p);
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
  DWORD data_size = standin_read32(base + offset);
  DWORD header_size = standin_read32(base + offset + 4);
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

// The block of the embedded table.
static DWORD embedded_string_block(UINT block, const unsigned char** data, size_t* size) {
  bool have_strings = false;
  resource_record record;
  size_t offset = 0, next;
  while (read_record(offset, &record, &next)) {
    if (record.type_is_ordinal && record.type == RT_STRING) {
      have_strings = true;
      if (record.name_is_ordinal && record.name == block) {
        *data = record.data;
        *size = record.data_size;
        return 0;
      }
    }
    offset = next;
  }
  return have_strings ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
}

extern "C" int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max) {
  return standin_load_string(instance, standin_main_module, embedded_string_block, id, buffer,
                             buffer_max);
}
