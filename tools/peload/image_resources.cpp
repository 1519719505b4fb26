// LoadStringW over the image's own resource directory (.rsrc): type RT_STRING, name the block
// (id / 16 + 1), the first language; each block holds 16 counted strings.
#include <string.h>

#include "peload.h"

// Offsets inside the resource directory; each lookup is checked against its size.
static const unsigned char* resource_base;
static uint32_t resource_size;

static bool read_u32(uint32_t offset, uint32_t* value) {
  if (offset > resource_size || resource_size - offset < 4) return false;
  memcpy(value, resource_base + offset, 4);
  return true;
}

static bool read_u16(uint32_t offset, uint16_t* value) {
  if (offset > resource_size || resource_size - offset < 2) return false;
  memcpy(value, resource_base + offset, 2);
  return true;
}

#define ENTRY_IS_DIRECTORY 0x80000000u
#define ENTRY_NAME_IS_STRING 0x80000000u

// The entry of the directory at `directory` whose numeric id is `id` (any id when `first`);
// its OffsetToData in *target. False when there is none or the directory is malformed.
static bool find_entry(uint32_t directory, uint16_t id, bool first, uint32_t* target) {
  uint16_t named, numbered;
  if (!read_u16(directory + 12, &named) || !read_u16(directory + 14, &numbered)) return false;
  for (uint32_t k = 0; k < (uint32_t)named + numbered; k++) {
    uint32_t entry = directory + 16 + 8 * k, name, offset;
    if (!read_u32(entry, &name) || !read_u32(entry + 4, &offset)) return false;
    if (name & ENTRY_NAME_IS_STRING) continue;
    if (first || name == id) {
      *target = offset;
      return true;
    }
  }
  return false;
}

extern "C" int peload_LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max) {
  if (instance && instance != (HINSTANCE)loaded_image.base) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  if (!buffer || buffer_max < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  resource_base = loaded_image.base + loaded_image.directory_rva[PE_DIRECTORY_RESOURCE];
  resource_size = loaded_image.directory_size[PE_DIRECTORY_RESOURCE];
  if (!loaded_image.directory_rva[PE_DIRECTORY_RESOURCE] ||
      !image_contains(resource_base, resource_size)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }

  uint32_t types, names, data_entry;
  if (!find_entry(0, RT_STRING, false, &types) || !(types & ENTRY_IS_DIRECTORY)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  uint16_t block = (uint16_t)((id >> 4) + 1);
  if (id > 0xFFFF || !find_entry(types & ~ENTRY_IS_DIRECTORY, block, false, &names) ||
      !(names & ENTRY_IS_DIRECTORY)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  uint32_t data_rva, data_size;
  if (!find_entry(names & ~ENTRY_IS_DIRECTORY, 0, true, &data_entry) ||
      (data_entry & ENTRY_IS_DIRECTORY) || !read_u32(data_entry, &data_rva) ||
      !read_u32(data_entry + 4, &data_size) ||
      !image_contains(loaded_image.base + data_rva, data_size)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }

  // Each entry: a WORD length, then that many WCHARs, no terminator.
  const unsigned char* p = loaded_image.base + data_rva;
  const unsigned char* end = p + data_size;
  for (UINT k = 0;; k++) {
    if (end - p < 2) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    uint16_t length;
    memcpy(&length, p, 2);
    p += 2;
    if ((size_t)(end - p) < (size_t)length * 2) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return 0;
    }
    if (k == (id & 15)) {
      if (buffer_max == 0) {
        // The caller gets a read-only pointer into the resource itself.
        const WCHAR* text = (const WCHAR*)p;
        memcpy(buffer, &text, sizeof text);
        return length;
      }
      size_t copied = length < (size_t)(buffer_max - 1) ? length : (size_t)(buffer_max - 1);
      memcpy(buffer, p, copied * sizeof(WCHAR));
      buffer[copied] = 0;
      return (int)copied;
    }
    p += (size_t)length * 2;
  }
}
