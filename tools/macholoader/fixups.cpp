// SPDX-License-Identifier: MIT
// The rebase and bind opcode interpreters: each pointer the image holds is slid by the load
// address or bound to the loader's shim for its libSystem import.
#include "fixups.h"

#include <string.h>

using namespace macho;

// Runs the image's rebase and bind tables as small state machines: some opcodes set the segment,
// offset, symbol or addend, and others write pointers with the state as it stands. Both
// interpreters get each address from one bounds-checking helper and read operands through a shared
// kind of cursor, whose broken flag stays set once a read overruns. The first failure stops the
// work, and pointers already written are not undone.
static const char LIBSYSTEM[] = "/usr/lib/libSystem.B.dylib";
static const char TSO_SWITCH[] = "_thread_set_x86_64_compat";

namespace {

// A cursor over one opcode stream; a read past its end marks it broken.
struct stream {
  const uint8_t* at;
  const uint8_t* end;
  bool broken;
};

// Seven bits a byte, lowest first, with the top bit meaning more follow: 0x90 0x01 gives 0x10 +
// 0x80 = 144. After an overrun it returns 0, and the opcode in hand finishes with that 0 before
// the caller's loop sees the flag.
uint64_t read_uleb(stream* s) {
  uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Shifts 0 to 63 allow ten bytes; an eleventh marks the stream broken.
    if (s->at == s->end || shift > 63) {
      s->broken = true;
      return 0;
    }
    uint8_t byte = *s->at++;
    value |= (uint64_t)(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return value;
  }
}

int64_t read_sleb(stream* s) {
  int64_t value = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    if (s->at == s->end || shift > 63) {
      s->broken = true;
      return 0;
    }
    byte = *s->at++;
    value |= (int64_t)(byte & 0x7F) << shift;
    shift += 7;
  } while (byte & 0x80);
  // Bit 6 of the last byte is the sign and is copied into the bits above: the single byte 0x78
  // gives 0x78 - 0x80 = -8. At a shift of 64 or more no bits are left to fill.
  if (shift < 64 && (byte & 0x40)) value |= -((int64_t)1 << shift);
  return value;
}

const char* read_string(stream* s) {
  const uint8_t* nul = (const uint8_t*)memchr(s->at, 0, (size_t)(s->end - s->at));
  if (nul == nullptr) {
    s->broken = true;
    return "";
  }
  // The result points into the table itself, with no copy, so it lasts only as long as the file's
  // buffer.
  const char* text = (const char*)s->at;
  s->at = nul + 1;
  return text;
}

// The place a fixup writes: segment `index` at `offset`, checked to hold a whole pointer.
uint64_t* fixup_slot(const char* path, const image_layout* layout, uint64_t index,
                     uint64_t offset) {
  if (index >= layout->segment_count) {
    loader_error("%s: fixup in segment %llu, which does not exist", path,
                 (unsigned long long)index);
    return nullptr;
  }
  const segment_command_64& s = layout->segments[index];
  // The first test keeps the subtraction from wrapping. In a segment of 0x1000 bytes the last
  // offset accepted is 0xFF8.
  if (offset > s.vmsize || s.vmsize - offset < 8 || offset % 8 != 0) {
    loader_error("%s: fixup at %.16s+0x%llx lies outside the segment or is misaligned", path,
                 s.segname, (unsigned long long)offset);
    return nullptr;
  }
  // With low 0x100000000, a segment at 0x100004000 and offset 0x10, the slot is base + 0x4010.
  return (uint64_t*)(layout->base + (s.vmaddr - layout->low) + offset);
}

}  // namespace

static bool run_rebase(const char* path, const image_layout* layout, macho_image* image) {
  const dyld_info_command& info = layout->dyld_info;
  stream s = {layout->file + info.rebase_off, layout->file + info.rebase_off + info.rebase_size,
              false};
  // No segment is chosen yet: this value fails the index check in fixup_slot, so a rebase that
  // comes before a segment is set is refused.
  uint64_t segment = UINT64_MAX, offset = 0;
  auto rebase = [&](uint64_t count, uint64_t step) {
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t* slot = fixup_slot(path, layout, segment, offset);
      if (slot == nullptr) return false;
      *slot += (uint64_t)layout->slide;
      ++image->rebased;
      offset += step;
    }
    return true;
  };
  // A table may also end without DONE; running out exactly between opcodes counts as success.
  while (s.at < s.end && !s.broken) {
    uint8_t byte = *s.at++;
    uint8_t immediate = byte & REBASE_IMMEDIATE_MASK;
    switch (byte & REBASE_OPCODE_MASK) {
      case REBASE_OPCODE_DONE:
        return true;
      case REBASE_OPCODE_SET_TYPE_IMM:
        if (immediate != REBASE_TYPE_POINTER) {
          loader_error("%s: rebase type %u is not a pointer", path, immediate);
          return false;
        }
        break;
      case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
        segment = immediate;
        offset = read_uleb(&s);
        break;
      case REBASE_OPCODE_ADD_ADDR_ULEB:
        // The sum wraps modulo 2^64, which is how a delta moves backwards: 0x20 plus 2^64 - 8
        // gives 0x18.
        offset += read_uleb(&s);
        break;
      case REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
        offset += (uint64_t)immediate * 8;
        break;
      case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
        if (!rebase(immediate, 8)) return false;
        break;
      case REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
        if (!rebase(read_uleb(&s), 8)) return false;
        break;
      case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB: {
        uint64_t skip = read_uleb(&s);
        // The step covers the pointer just written and then the skip: from offset 0x10, a skip of
        // 8 leads to 0x20.
        if (!rebase(1, 8 + skip)) return false;
        break;
      }
      case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB: {
        // The operands are read in separate statements because the stream holds the count first,
        // and C++ does not fix the order in which call arguments are evaluated.
        uint64_t count = read_uleb(&s);
        uint64_t skip = read_uleb(&s);
        if (!rebase(count, 8 + skip)) return false;
        break;
      }
      default:
        loader_error("%s: unknown rebase opcode 0x%02x", path, byte);
        return false;
    }
  }
  if (s.broken) loader_error("%s: the rebase opcodes run past their table", path);
  return !s.broken;
}

// The address an import binds to, or false when the loader has nothing for it. A weak import
// may bind to null; a strong one may not.
static bool resolve_import(const char* path, const macho_load_options* options, const char* name,
                           bool weak, void** address) {
  // Answered from the options ahead of the table, so neither a table entry of this name nor
  // withheld_symbol affects it.
  if (strcmp(name, TSO_SWITCH) == 0) {
    if (!weak) {
      loader_error("%s: %s must be a weak import", path, name);
      return false;
    }
    *address = options->tso_switch;
    return true;
  }
  // A table given in the options replaces the built-in one entirely; the two are not merged.
  const macho_symbol* symbols = options->symbols ? options->symbols : libsystem_shims;
  size_t count = options->symbols ? options->symbol_count : libsystem_shim_count;
  // A withheld name skips the search and ends in the error below, even for a weak import.
  bool withheld = options->withheld_symbol && strcmp(options->withheld_symbol, name) == 0;
  for (size_t i = 0; i < count && !withheld; ++i) {
    if (strcmp(symbols[i].name, name) != 0) continue;
    // An entry with a null address satisfies a weak import only; for a strong one it counts as no
    // shim.
    if (symbols[i].address == nullptr && !weak) break;
    *address = symbols[i].address;
    return true;
  }
  loader_error("%s: no shim for the libSystem import %s%s", path, name, weak ? " (weak)" : "");
  return false;
}

static bool note_import(const char* path, macho_image* image, const char* name) {
  // A name bound at several places takes one entry, so a full list refuses only a name that is new
  // to it.
  for (size_t i = 0; i < image->import_count; ++i)
    if (strcmp(image->imports[i], name) == 0) return true;
  if (image->import_count == macho_image::MAX_IMPORTS) {
    loader_error("%s: more than %d imports", path, (int)macho_image::MAX_IMPORTS);
    return false;
  }
  // The name lies in the file's buffer, which goes once the image is loaded.
  image->imports[image->import_count++] = strdup(name);
  return true;
}

// One bind stream (the eager one, or the lazy one whose entries each end in DONE).
static bool run_bind(const char* path, const image_layout* layout,
                     const macho_load_options* options, uint32_t table_offset, uint32_t table_size,
                     bool lazy, macho_image* image) {
  stream s = {layout->file + table_offset, layout->file + table_offset + table_size, false};
  // This state carries over from one bind to the next, so an opcode stream need only give what
  // changes. It also survives DONE in the lazy table.
  uint64_t segment = UINT64_MAX, offset = 0, ordinal = 0;
  int64_t addend = 0;
  const char* name = nullptr;
  bool weak = false;
  auto bind = [&](uint64_t count, uint64_t step) {
    if (name == nullptr) {
      loader_error("%s: bind without a symbol", path);
      return false;
    }
    // Ordinals count from 1, so zero must be ruled out before the index is formed.
    if (ordinal == 0 || ordinal > layout->dylib_count ||
        strcmp(layout->dylibs[ordinal - 1], LIBSYSTEM) != 0) {
      loader_error("%s: %s is bound from dylib ordinal %llu, not from %s", path, name,
                   (unsigned long long)ordinal, LIBSYSTEM);
      return false;
    }
    void* address = nullptr;
    // Resolved once for the whole run, before a slot is checked; even a count of zero looks up the
    // name and records it.
    if (!resolve_import(path, options, name, weak, &address)) return false;
    if (!note_import(path, image, name)) return false;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t* slot = fixup_slot(path, layout, segment, offset);
      if (slot == nullptr) return false;
      *slot = address ? (uint64_t)(uintptr_t)address + (uint64_t)addend : 0;
      // A null import was stored as plain zero, without the addend, so that the image's own test
      // for null holds.
      if (address)
        ++image->bound;
      else
        ++image->bound_null;
      offset += step;
    }
    return true;
  };
  while (s.at < s.end && !s.broken) {
    uint8_t byte = *s.at++;
    uint8_t immediate = byte & BIND_IMMEDIATE_MASK;
    switch (byte & BIND_OPCODE_MASK) {
      case BIND_OPCODE_DONE:
        // The eager table ends here, whereas the lazy one goes on to its next entry until the
        // table's bytes run out.
        if (!lazy) return true;
        break;  // the end of one lazy entry
      case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
        ordinal = immediate;
        break;
      case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
        ordinal = read_uleb(&s);
        break;
      case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
        loader_error("%s: flat or self lookups (special ordinal %u) are not supported", path,
                     immediate);
        return false;
      case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
        if (immediate & ~BIND_SYMBOL_FLAGS_WEAK_IMPORT) {
          loader_error("%s: symbol flags 0x%x are not supported", path, immediate);
          return false;
        }
        weak = immediate & BIND_SYMBOL_FLAGS_WEAK_IMPORT;
        name = read_string(&s);
        break;
      case BIND_OPCODE_SET_TYPE_IMM:
        if (immediate != BIND_TYPE_POINTER) {
          loader_error("%s: bind type %u is not a pointer", path, immediate);
          return false;
        }
        break;
      case BIND_OPCODE_SET_ADDEND_SLEB:
        addend = read_sleb(&s);
        break;
      case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
        segment = immediate;
        offset = read_uleb(&s);
        break;
      case BIND_OPCODE_ADD_ADDR_ULEB:
        offset += read_uleb(&s);
        break;
      case BIND_OPCODE_DO_BIND:
        if (!bind(1, 8)) return false;
        break;
      case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB: {
        uint64_t skip = read_uleb(&s);
        if (!bind(1, 8 + skip)) return false;
        break;
      }
      case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
        // An immediate of 2 steps 8 + 16 = 24 bytes, leaving two pointers untouched between binds.
        if (!bind(1, 8 + (uint64_t)immediate * 8)) return false;
        break;
      case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB: {
        uint64_t count = read_uleb(&s);
        uint64_t skip = read_uleb(&s);
        if (!bind(count, 8 + skip)) return false;
        break;
      }
      default:
        loader_error("%s: unknown or threaded bind opcode 0x%02x", path, byte);
        return false;
    }
  }
  // An overrun in the last opcode also ends the loop, so it is caught here and not taken for a
  // normal end.
  if (s.broken) loader_error("%s: the bind opcodes run past their table", path);
  return !s.broken;
}

// Rebasing must come first: it adds the slide to whatever a slot holds, and a lazy pointer can be
// listed in both tables, so a later rebase would shift an address already bound. The counts and
// import names in the image grow as the passes run, so after a failure they describe only the part
// that was done.
bool apply_fixups(const char* path, const image_layout* layout, const macho_load_options* options,
                  macho_image* image) {
  const dyld_info_command& info = layout->dyld_info;
  // Weak definitions would need coalescing with other images; this image has none.
  if (info.weak_bind_size != 0) {
    loader_error("%s: weak definitions (a weak bind table) are not supported", path);
    return false;
  }
  // Lazy pointers are bound now, so dyld_stub_binder is never reached.
  return run_rebase(path, layout, image) &&
         run_bind(path, layout, options, info.bind_off, info.bind_size, false, image) &&
         run_bind(path, layout, options, info.lazy_bind_off, info.lazy_bind_size, true, image);
}
