// SPDX-License-Identifier: MIT
// Binds the image's imports by DLL and name to thunks of the functions served here, and
// keeps the pool of thunks (also used for addresses GetProcAddress gives the image).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "peload.h"

// Slots are never given back, so this bounds the distinct targets for the life of the process.
#define THUNK_SLOTS 256
// The spacing of the stubs in the assembly must match: slot 3 is entered at byte 24.
#define THUNK_STUB_BYTES 8

extern "C" void* peload_thunk_targets[THUNK_SLOTS];
extern "C" const unsigned char peload_thunk_stubs[];

// The pointer is kept, not the text, so a name must outlive the thunk.
static const char* slot_names[THUNK_SLOTS];
static unsigned slots_used;

int peload_clobber_x18_after_imports;

// A linear search by target keeps one slot per function; a second name for the same target is
// dropped, and messages show the first.
void* thunk_for(void* target, const char* name) {
  for (unsigned slot = 0; slot < slots_used; slot++)
    if (peload_thunk_targets[slot] == target)
      return (void*)(peload_thunk_stubs + slot * THUNK_STUB_BYTES);
  if (slots_used == THUNK_SLOTS) {
    fprintf(stderr, "peload: no thunk left for %s\n", name);
    exit(127);
  }
  unsigned slot = slots_used++;
  peload_thunk_targets[slot] = target;
  slot_names[slot] = name;
  return (void*)(peload_thunk_stubs + slot * THUNK_STUB_BYTES);
}

void peload_x18_broken(uintptr_t slot, uintptr_t x18) {
  fprintf(stderr, "peload: %s entered with x18 = %#llx, not the thread block %p\n",
          slot < slots_used ? slot_names[slot] : "?", (unsigned long long)x18,
          (void*)peload_thread_block);
  // _Exit flushes no streams and runs no exit handlers.
  fflush(stderr);
  _Exit(134);
}

static const served_import* served(const char* dll, const char* name) {
  for (size_t k = 0; k < served_import_count; k++)
    if (strcasecmp(served_imports[k].dll, dll) == 0 && strcmp(served_imports[k].name, name) == 0)
      return &served_imports[k];
  return nullptr;
}

[[noreturn]] static void bad_imports(const char* what) {
  fprintf(stderr, "peload: %s\n", what);
  exit(127);
}

// Offset 0 counts as missing. The search for the terminator stops at the image's end: with size
// 0x5000 and rva 0x4FF0, it reads at most 16 bytes.
static const char* image_string(uint32_t rva) {
  if (!rva || rva >= loaded_image.size) bad_imports("an import name outside the image");
  const char* text = (const char*)loaded_image.base + rva;
  if (!memchr(text, 0, loaded_image.size - rva)) bad_imports("an unterminated import name");
  return text;
}

// Needs load_image first, and must run before protect_image because it writes into the image's
// address tables.
void bind_imports(void) {
  uint32_t rva = loaded_image.directory_rva[PE_DIRECTORY_IMPORT];
  uint32_t size = loaded_image.directory_size[PE_DIRECTORY_IMPORT];
  if (!rva) return;
  const unsigned char* descriptor = loaded_image.base + rva;
  if (!image_contains(descriptor, size)) bad_imports("the import directory lies outside the image");
  // The all-zero descriptor ends the walk, not the directory's size, so each 20-byte step is
  // checked again.
  for (;; descriptor += 20) {
    if (!image_contains(descriptor, 20)) bad_imports("an unterminated import directory");
    uint32_t lookup_rva, name_rva, address_rva;
    memcpy(&lookup_rva, descriptor, 4);
    memcpy(&name_rva, descriptor + 12, 4);
    memcpy(&address_rva, descriptor + 16, 4);
    if (!lookup_rva && !name_rva && !address_rva) break;
    const char* dll = image_string(name_rva);
    // Names come from the lookup table; the addresses go into the address table.
    const unsigned char* lookup = loaded_image.base + (lookup_rva ? lookup_rva : address_rva);
    unsigned char* address = loaded_image.base + address_rva;
    // Both tables advance together, so the name in lookup entry k decides address entry k. Without
    // a lookup table they are the same memory, and each entry is read before it is overwritten.
    for (;; lookup += 8, address += 8) {
      if (!image_contains(lookup, 8) || !image_contains(address, 8))
        bad_imports("an unterminated import table");
      uint64_t entry;
      memcpy(&entry, lookup, 8);
      if (!entry) break;
      // The top bit marks an import by number, held in the low 16 bits: 0x8000000000000011 is
      // ordinal 17.
      if (entry >> 63) {
        fprintf(stderr, "peload: %s ordinal %u is imported by number; nothing here serves it\n",
                dll, (unsigned)(entry & 0xFFFF));
        exit(127);
      }
      const char* name = image_string((uint32_t)entry + 2);  // after the hint
      const served_import* import = served(dll, name);
      if (!import) {
        fprintf(stderr, "peload: the image imports %s!%s, which nothing here serves\n", dll, name);
        exit(127);
      }
      // Passes the table's own name, a literal that lasts as long as the slot that keeps it.
      void* thunk = thunk_for(import->function, import->name);
      memcpy(address, &thunk, 8);
    }
  }
}
