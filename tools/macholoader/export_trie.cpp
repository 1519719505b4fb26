// SPDX-License-Identifier: MIT
// Symbol lookup in the image's export trie: each node may end a name (its export's flags
// and offset) and lists edges labelled with the next part of the name.
#include <string.h>

#include "fixups.h"

using namespace macho;

static bool read_uleb(const uint8_t** at, const uint8_t* end, uint64_t* value) {
  *value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (*at >= end) return false;
    uint8_t byte = *(*at)++;
    *value |= (uint64_t)(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

void* macho_find_export(const macho_image* image, const char* name) {
  const uint8_t* trie = image->export_trie;
  const uint8_t* end = trie + image->export_trie_size;
  uint64_t node = 0;
  // Each step consumes a non-empty part of the name, so even a trie with a cycle ends.
  for (size_t steps = 0; steps <= image->export_trie_size; ++steps) {
    if (node >= image->export_trie_size) return nullptr;
    const uint8_t* at = trie + node;
    uint64_t terminal_size;
    if (!read_uleb(&at, end, &terminal_size) || terminal_size > (uint64_t)(end - at))
      return nullptr;
    if (*name == '\0') {
      uint64_t flags, offset;
      if (terminal_size == 0 || !read_uleb(&at, end, &flags) || !read_uleb(&at, end, &offset))
        return nullptr;
      if ((flags & EXPORT_SYMBOL_FLAGS_KIND_MASK) != EXPORT_SYMBOL_FLAGS_KIND_REGULAR ||
          (flags & (EXPORT_SYMBOL_FLAGS_REEXPORT | EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER))) {
        loader_error("export of flags 0x%llx is not supported", (unsigned long long)flags);
        return nullptr;
      }
      // Offsets count from the image's mach header, the start of its lowest segment.
      return offset < image->size ? image->base + offset : nullptr;
    }
    at += terminal_size;
    if (at >= end) return nullptr;
    uint8_t children = *at++;
    uint64_t next = 0;
    for (uint8_t i = 0; i < children && next == 0; ++i) {
      const uint8_t* label = at;
      const uint8_t* nul = (const uint8_t*)memchr(at, 0, (size_t)(end - at));
      if (nul == nullptr) return nullptr;
      at = nul + 1;
      uint64_t child;
      if (!read_uleb(&at, end, &child)) return nullptr;
      size_t length = (size_t)(nul - label);
      if (length != 0 && strncmp((const char*)label, name, length) == 0) {
        next = child;
        name += length;
      }
    }
    if (next == 0) return nullptr;
    node = next;
  }
  return nullptr;
}
