// SPDX-License-Identifier: MIT
// A loader for the Mach-O arm64 dylib libarm64ecruk on aarch64 Linux: maps its segments,
// runs its rebase and bind opcodes against the libSystem shims, and looks symbols up in its
// export trie. Every fault in the image or in what it imports is reported on stderr.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One import the loader can bind: the symbol's Mach-O name (with its leading underscore) and
// the address it binds to. A weak import may have a null address: the host lacks it.
struct macho_symbol {
  const char* name;
  void* address;
};

struct macho_load_options {
  // The shims to bind against; the libSystem shims when null.
  const macho_symbol* symbols;
  size_t symbol_count;
  // Where the weak _thread_set_x86_64_compat binds: null, as on a host without the switch.
  void* tso_switch;
  // A shim to leave out, so that a load shows how an import without a shim is refused.
  const char* withheld_symbol;
};

struct macho_image {
  uint8_t* base;  // where the lowest segment starts
  size_t size;
  int64_t slide;  // base minus the lowest segment's vmaddr: what the rebase adds
  const uint8_t* export_trie;
  size_t export_trie_size;
  size_t rebased;  // pointers rebased, bound (eagerly or lazily), bound weakly as null
  size_t bound;
  size_t bound_null;
  // Every import the image binds, each name once, in the order first bound.
  enum { MAX_IMPORTS = 64 };
  const char* imports[MAX_IMPORTS];
  size_t import_count;
};

// Maps and fixes up the image at `path`. On failure prints why on stderr, unmaps what it
// mapped and returns false.
bool macho_load(const char* path, const macho_load_options* options, macho_image* image);

// The address of an exported symbol (Mach-O name, with its underscore), or null when the
// export trie has no such name.
void* macho_find_export(const macho_image* image, const char* name);

// The libSystem shims: every import the loader knows, with macOS's values translated to
// Linux's and back.
extern const macho_symbol libsystem_shims[];
extern const size_t libsystem_shim_count;

// The calling thread's errno as the image sees it behind __error, in macOS's numbering.
int* macos_errno_location();

// Every value pthread_jit_write_protect_np was given, oldest first (at most 64 kept).
size_t jit_write_protect_calls(int* values, size_t max);
