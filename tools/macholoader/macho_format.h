// SPDX-License-Identifier: MIT
// The parts of the Mach-O file format the loader reads: header, segment and dyld-info load
// commands, and the rebase, bind and export-trie opcodes, for 64-bit arm64 images.
#pragma once

#include <stdint.h>

namespace macho {

// Describes the on-disk records as fixed-width structs without padding, so the loader can memcpy
// them straight from the file buffer on a little-endian host. The header leads to a run of load
// commands, whose segment and dyld-info records give file ranges. The dyld-info ranges hold the
// opcode streams and the export trie that the remaining constants decode.
constexpr uint32_t MH_MAGIC_64 = 0xFEEDFACF;
constexpr uint32_t CPU_TYPE_ARM64 = 0x0100000C;
constexpr uint32_t MH_DYLIB = 6;

// Takes 32 bytes, with the load commands right behind it; sizeofcmds does not include the header
// itself.
struct mach_header_64 {
  uint32_t magic;
  uint32_t cputype;
  uint32_t cpusubtype;
  uint32_t filetype;
  uint32_t ncmds;
  uint32_t sizeofcmds;
  uint32_t flags;
  uint32_t reserved;
};

// The prefix shared by every command. cmdsize counts these 8 bytes and any data trailing the
// command's struct.
struct load_command {
  uint32_t cmd;
  uint32_t cmdsize;
};

// A flag within cmd, so 0x22 and 0x80000022 are distinct values and a switch needs a label for
// each.
constexpr uint32_t LC_REQ_DYLD = 0x80000000;
constexpr uint32_t LC_SEGMENT_64 = 0x19;
constexpr uint32_t LC_LOAD_DYLIB = 0x0C;
constexpr uint32_t LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_DYLD;
constexpr uint32_t LC_REEXPORT_DYLIB = 0x1F | LC_REQ_DYLD;
constexpr uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
constexpr uint32_t LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_DYLD;
constexpr uint32_t LC_DYLD_INFO = 0x22;
constexpr uint32_t LC_DYLD_INFO_ONLY = 0x22 | LC_REQ_DYLD;
constexpr uint32_t LC_DYLD_CHAINED_FIXUPS = 0x34 | LC_REQ_DYLD;
constexpr uint32_t LC_DYLD_EXPORTS_TRIE = 0x33 | LC_REQ_DYLD;

struct segment_command_64 {
  uint32_t cmd;
  uint32_t cmdsize;
  // Has no terminator when the name fills all 16 bytes, so print it with a bounded format such as
  // %.16s.
  char segname[16];
  uint64_t vmaddr;
  uint64_t vmsize;
  uint64_t fileoff;
  uint64_t filesize;
  uint32_t maxprot;
  uint32_t initprot;
  uint32_t nsects;
  uint32_t flags;
};

constexpr uint32_t VM_PROT_READ = 1;
constexpr uint32_t VM_PROT_WRITE = 2;
constexpr uint32_t VM_PROT_EXECUTE = 4;

struct dylib_command {
  uint32_t cmd;
  uint32_t cmdsize;
  // Counted from the start of this command, not of the file.
  uint32_t name_offset;
  uint32_t timestamp;
  uint32_t current_version;
  uint32_t compatibility_version;
};

// Offsets here count from the start of the file.
struct dyld_info_command {
  uint32_t cmd;
  uint32_t cmdsize;
  uint32_t rebase_off;
  uint32_t rebase_size;
  uint32_t bind_off;
  uint32_t bind_size;
  uint32_t weak_bind_off;
  uint32_t weak_bind_size;
  uint32_t lazy_bind_off;
  uint32_t lazy_bind_size;
  uint32_t export_off;
  uint32_t export_size;
};

constexpr uint8_t REBASE_TYPE_POINTER = 1;
// An opcode byte holds the operation in its high half and a small operand in its low half: 0x52
// splits into 0x50, rebase a number of times, and 2, the count.
constexpr uint8_t REBASE_OPCODE_MASK = 0xF0;
constexpr uint8_t REBASE_IMMEDIATE_MASK = 0x0F;
constexpr uint8_t REBASE_OPCODE_DONE = 0x00;
constexpr uint8_t REBASE_OPCODE_SET_TYPE_IMM = 0x10;
constexpr uint8_t REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x20;
constexpr uint8_t REBASE_OPCODE_ADD_ADDR_ULEB = 0x30;
constexpr uint8_t REBASE_OPCODE_ADD_ADDR_IMM_SCALED = 0x40;
constexpr uint8_t REBASE_OPCODE_DO_REBASE_IMM_TIMES = 0x50;
constexpr uint8_t REBASE_OPCODE_DO_REBASE_ULEB_TIMES = 0x60;
constexpr uint8_t REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB = 0x70;
// Two ULEB operands follow, a count and a skip added to the 8-byte pointer size: count 3 and skip
// 8 touch offsets 0, 16 and 32.
constexpr uint8_t REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB = 0x80;

constexpr uint8_t BIND_TYPE_POINTER = 1;
constexpr uint8_t BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1;
constexpr uint8_t BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION = 0x8;
constexpr uint8_t BIND_OPCODE_MASK = 0xF0;
constexpr uint8_t BIND_IMMEDIATE_MASK = 0x0F;
constexpr uint8_t BIND_OPCODE_DONE = 0x00;
constexpr uint8_t BIND_OPCODE_SET_DYLIB_ORDINAL_IMM = 0x10;
constexpr uint8_t BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB = 0x20;
// The operand is a sign-extended nibble, so 0xE means -2.
constexpr uint8_t BIND_OPCODE_SET_DYLIB_SPECIAL_IMM = 0x30;
constexpr uint8_t BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM = 0x40;
constexpr uint8_t BIND_OPCODE_SET_TYPE_IMM = 0x50;
constexpr uint8_t BIND_OPCODE_SET_ADDEND_SLEB = 0x60;
constexpr uint8_t BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x70;
constexpr uint8_t BIND_OPCODE_ADD_ADDR_ULEB = 0x80;
constexpr uint8_t BIND_OPCODE_DO_BIND = 0x90;
constexpr uint8_t BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB = 0xA0;
// Binds, then moves past the pointer plus the scaled operand: 0xB2 advances 8 + 2 * 8 = 24 bytes.
constexpr uint8_t BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED = 0xB0;
constexpr uint8_t BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB = 0xC0;
constexpr uint8_t BIND_OPCODE_THREADED = 0xD0;

// Covers only the low two bits. Flags of 0x08 or 0x10 still read as the regular kind, so those
// bits need their own tests.
constexpr uint64_t EXPORT_SYMBOL_FLAGS_KIND_MASK = 0x03;
constexpr uint64_t EXPORT_SYMBOL_FLAGS_KIND_REGULAR = 0x00;
constexpr uint64_t EXPORT_SYMBOL_FLAGS_REEXPORT = 0x08;
constexpr uint64_t EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER = 0x10;

}  // namespace macho
