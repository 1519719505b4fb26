// SPDX-License-Identifier: MIT
// LoadStringW over the image's own resource directory (.rsrc): type RT_STRING, name the block
// (id / 16 + 1), the first language. The stand-in checks the arguments and decodes the block.
#include "../../platform/posix/standin.h"
#include "peload.h"

// Offsets inside the resource directory; each lookup is checked against its size.
static const unsigned char* resource_base;
static uint32_t resource_size;

static bool read_u32(uint32_t offset, uint32_t* value) {
  if (offset > resource_size || resource_size - offset < 4) return false;
  *value = standin_read32(resource_base + offset);
  return true;
}

static bool read_u16(uint32_t offset, uint16_t* value) {
  if (offset > resource_size || resource_size - offset < 2) return false;
  *value = standin_read16(resource_base + offset);
  return true;
}

#define ENTRY_IS_DIRECTORY 0x80000000u
#define ENTRY_NAME_IS_STRING 0x80000000u

// The entry of the directory at `directory` whose numeric id is `id` (any id when `first`);
// its OffsetToData in *target. False when there is none or the directory is malformed.
static bool find_entry(uint32_t directory, uint32_t id, bool first, uint32_t* target) {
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

static DWORD image_string_block(UINT block, const unsigned char** data, size_t* size) {
  resource_base = loaded_image.base + loaded_image.directory_rva[PE_DIRECTORY_RESOURCE];
  resource_size = loaded_image.directory_size[PE_DIRECTORY_RESOURCE];
  if (!loaded_image.directory_rva[PE_DIRECTORY_RESOURCE] ||
      !image_contains(resource_base, resource_size))
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  uint32_t types, names, data_entry;
  if (!find_entry(0, RT_STRING, false, &types) || !(types & ENTRY_IS_DIRECTORY))
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  if (!find_entry(types & ~ENTRY_IS_DIRECTORY, block, false, &names) ||
      !(names & ENTRY_IS_DIRECTORY))
    return ERROR_RESOURCE_NAME_NOT_FOUND;
  uint32_t data_rva, data_size;
  if (!find_entry(names & ~ENTRY_IS_DIRECTORY, 0, true, &data_entry) ||
      (data_entry & ENTRY_IS_DIRECTORY) || !read_u32(data_entry, &data_rva) ||
      !read_u32(data_entry + 4, &data_size) ||
      !image_contains(loaded_image.base + data_rva, data_size))
    return ERROR_RESOURCE_LANG_NOT_FOUND;
  *data = loaded_image.base + data_rva;
  *size = data_size;
  return 0;
}

extern "C" int peload_LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max) {
  return standin_load_string(instance, (HMODULE)loaded_image.base, image_string_block, id, buffer,
                             buffer_max);
}
