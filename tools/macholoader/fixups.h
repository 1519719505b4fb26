// SPDX-License-Identifier: MIT
// What load_image hands to the fixups: the file, its load commands and where it is mapped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "macho_format.h"
#include "macho_loader.h"

enum { MAX_SEGMENTS = 8, MAX_DYLIBS = 8 };

struct image_layout {
  const uint8_t* file;
  size_t file_size;
  macho::segment_command_64 segments[MAX_SEGMENTS];
  size_t segment_count;
  const char* dylibs[MAX_DYLIBS];  // install names by ordinal - 1
  size_t dylib_count;
  macho::dyld_info_command dyld_info;
  uint8_t* base;  // where vmaddr `low` is mapped
  uint64_t low;
  int64_t slide;
};

// Runs the rebase, bind and lazy bind opcodes; refuses weak definitions, unknown opcodes,
// fixups outside a segment, dependencies other than libSystem and imports without a shim.
bool apply_fixups(const char* path, const image_layout* layout, const macho_load_options* options,
                  macho_image* image);

void loader_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
