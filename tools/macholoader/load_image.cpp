// SPDX-License-Identifier: MIT
// Loading the image: reads the file, checks the header and load commands, maps each segment
// at one slide inside a reservation, applies the fixups and gives each segment its
// protection.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixups.h"
#include "macho_format.h"
#include "macho_loader.h"

using namespace macho;

// Takes one dylib from bytes on disk to a mapped image ready for calls. macho_load reads the file
// into a heap buffer, has read_load_commands fill an image_layout from it, then reserves address
// space, copies segments in and hands the layout to apply_fixups. Final protections come last
// because fixups write into the segments. The layout's dylib names point into the file buffer, so
// that buffer must outlive every step that uses the layout. Failures are printed through
// loader_error where they are found and travel upward as false.
void loader_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("macholoader: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

// On success the caller owns the malloc'd buffer. An empty file counts as a failure, and so does a
// short read. On failure the buffer is already freed here, so the caller must not touch *data.
static bool read_whole_file(const char* path, uint8_t** data, size_t* size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    loader_error("%s: cannot open: %s", path, strerror(errno));
    return false;
  }
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && status.st_size > 0;
  *size = ok ? (size_t)status.st_size : 0;
  *data = ok ? (uint8_t*)malloc(*size) : nullptr;
  ok = *data != nullptr && pread(fd, *data, *size, 0) == (ssize_t)*size;
  close(fd);
  if (!ok) {
    loader_error("%s: cannot read the file", path);
    free(*data);
  }
  return ok;
}

// Translates bit by bit and drops bits other than these three: 5 (read and execute) becomes
// PROT_READ | PROT_EXEC, and 0 becomes PROT_NONE.
static int segment_protection(uint32_t vm_prot) {
  return ((vm_prot & VM_PROT_READ) ? PROT_READ : 0) | ((vm_prot & VM_PROT_WRITE) ? PROT_WRITE : 0) |
         ((vm_prot & VM_PROT_EXECUTE) ? PROT_EXEC : 0);
}

// Walks the load commands: the segments, the one libSystem dependency and the dyld info.
// Anything this loader cannot honour is refused here, before anything is mapped.
static bool read_load_commands(const char* path, const uint8_t* file, size_t file_size,
                               image_layout* layout) {
  if (file_size < sizeof(mach_header_64)) {
    loader_error("%s: too short for a Mach-O header", path);
    return false;
  }
  mach_header_64 header;
  memcpy(&header, file, sizeof header);
  if (header.magic != MH_MAGIC_64 || header.cputype != CPU_TYPE_ARM64 ||
      header.filetype != MH_DYLIB) {
    loader_error("%s: not a 64-bit arm64 Mach-O dylib (magic 0x%x cpu 0x%x type %u)", path,
                 header.magic, header.cputype, header.filetype);
    return false;
  }
  // Once this holds, the loop below can test offsets against the end of the commands alone and
  // still stay inside the file buffer.
  if (sizeof header + (uint64_t)header.sizeofcmds > file_size) {
    loader_error("%s: load commands run past the end of the file", path);
    return false;
  }
  bool have_dyld_info = false;
  size_t offset = sizeof header;
  for (uint32_t i = 0; i < header.ncmds; ++i) {
    load_command command;
    // The fixed part must fit before it is read. With sizeofcmds 80 the limit is 32 + 80 = 112:
    // after a 72-byte command the offset is 104, and 104 + 8 just fits.
    if (offset + sizeof command > sizeof header + header.sizeofcmds) {
      loader_error("%s: load command %u runs past the commands", path, i);
      return false;
    }
    memcpy(&command, file + offset, sizeof command);
    // The minimum size also guarantees that offset advances on each pass.
    if (command.cmdsize < sizeof command ||
        offset + command.cmdsize > sizeof header + header.sizeofcmds) {
      loader_error("%s: load command %u has a bad size %u", path, i, command.cmdsize);
      return false;
    }
    const uint8_t* body = file + offset;
    switch (command.cmd) {
      case LC_SEGMENT_64: {
        if (command.cmdsize < sizeof(segment_command_64) || layout->segment_count == MAX_SEGMENTS) {
          loader_error("%s: bad or too many segment commands", path);
          return false;
        }
        segment_command_64 segment;
        memcpy(&segment, body, sizeof segment);
        // The copy in macho_load writes filesize bytes into a range of vmsize, so a larger
        // filesize would spill past the segment.
        if (segment.filesize > segment.vmsize || segment.fileoff + segment.filesize > file_size) {
          loader_error("%s: segment %.16s lies outside the file", path, segment.segname);
          return false;
        }
        // Segments with a vmsize of zero are kept too, since rebase and bind opcodes name a
        // segment by its index in load command order.
        layout->segments[layout->segment_count++] = segment;
        break;
      }
      // All these kinds share one list because bind ordinals count dylibs in command order,
      // whatever their kind. Leaving one out would shift the ordinals after it.
      case LC_LOAD_DYLIB:
      case LC_LOAD_WEAK_DYLIB:
      case LC_REEXPORT_DYLIB:
      case LC_LAZY_LOAD_DYLIB:
      case LC_LOAD_UPWARD_DYLIB: {
        dylib_command dylib;
        if (command.cmdsize < sizeof dylib || layout->dylib_count == MAX_DYLIBS) {
          loader_error("%s: bad or too many dylib commands", path);
          return false;
        }
        memcpy(&dylib, body, sizeof dylib);
        // The name must start inside the command and have its terminator there, so that the
        // pointer stored below can be used as a C string.
        if (dylib.name_offset >= command.cmdsize ||
            memchr(body + dylib.name_offset, 0, command.cmdsize - dylib.name_offset) == nullptr) {
          loader_error("%s: dylib command %u has a bad name", path, i);
          return false;
        }
        layout->dylibs[layout->dylib_count++] = (const char*)body + dylib.name_offset;
        break;
      }
      case LC_DYLD_INFO:
      case LC_DYLD_INFO_ONLY:
        if (command.cmdsize < sizeof(dyld_info_command)) {
          loader_error("%s: short dyld info command", path);
          return false;
        }
        memcpy(&layout->dyld_info, body, sizeof layout->dyld_info);
        have_dyld_info = true;
        break;
      // The default case would refuse these as well, as both carry LC_REQ_DYLD; separate labels
      // give a clearer message.
      case LC_DYLD_CHAINED_FIXUPS:
      case LC_DYLD_EXPORTS_TRIE:
        loader_error(
            "%s: chained fixups and a separate exports trie are not supported, only "
            "LC_DYLD_INFO_ONLY",
            path);
        return false;
      default:
        // The top bit decides: command 0x1B is skipped, while 0x8000001C stops the load.
        if (command.cmd & LC_REQ_DYLD) {
          loader_error("%s: load command 0x%x is required by dyld and unknown here", path,
                       command.cmd);
          return false;
        }
        break;  // build version, uuid, symbol tables, code signature: nothing to load
    }
    offset += command.cmdsize;
  }
  if (!have_dyld_info || layout->segment_count == 0) {
    loader_error("%s: no segments or no LC_DYLD_INFO_ONLY", path);
    return false;
  }
  const dyld_info_command& info = layout->dyld_info;
  const struct {
    uint32_t offset, size;
    const char* what;
  } tables[] = {{info.rebase_off, info.rebase_size, "rebase"},
                {info.bind_off, info.bind_size, "bind"},
                {info.weak_bind_off, info.weak_bind_size, "weak bind"},
                {info.lazy_bind_off, info.lazy_bind_size, "lazy bind"},
                {info.export_off, info.export_size, "export"}};
  // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus size 0x20 gives 0x100000010 and is
  // refused, where 32 bits would wrap to 0x10. An absent table with offset and size 0 passes.
  for (const auto& table : tables)
    if ((uint64_t)table.offset + table.size > file_size) {
      loader_error("%s: the %s table lies outside the file", path, table.what);
      return false;
    }
  return true;
}

// After the file is read, each stage runs only while ok holds, so every later failure reaches the
// single cleanup at the end.
bool macho_load(const char* path, const macho_load_options* options, macho_image* image) {
  static const macho_load_options defaults = {};
  if (options == nullptr) options = &defaults;
  // Cleared before anything can fail, so the cleanup loop finds import_count 0 if apply_fixups
  // never ran.
  memset(image, 0, sizeof *image);
  uint8_t* file = nullptr;
  size_t file_size = 0;
  if (!read_whole_file(path, &file, &file_size)) return false;

  image_layout layout{};
  layout.file = file;
  layout.file_size = file_size;
  bool ok = read_load_commands(path, file, file_size, &layout);

  // Finds the address range covered by the non-empty segments: 0x4000 to 0xC000 and 0xC000 to
  // 0x10000 give low 0x4000 and high 0x10000.
  uint64_t low = UINT64_MAX, high = 0;
  for (size_t i = 0; ok && i < layout.segment_count; ++i) {
    const segment_command_64& s = layout.segments[i];
    if (s.vmsize == 0) continue;
    if (s.vmaddr < low) low = s.vmaddr;
    if (s.vmaddr + s.vmsize > high) high = s.vmaddr + s.vmsize;
  }
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  // Rounds up to whole pages: with 0x1000-byte pages, 0x8123 becomes 0x9000.
  size_t span = ok ? (size_t)((high - low + page - 1) & ~(uint64_t)(page - 1)) : 0;
  uint8_t* base = (uint8_t*)MAP_FAILED;
  // Gaps between segments keep PROT_NONE, so a stray access there faults.
  if (ok) {
    // One reservation for the whole image keeps the segments at their relative places.
    base = (uint8_t*)mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      loader_error("%s: cannot reserve %zu bytes", path, span);
      ok = false;
    }
  }
  for (size_t i = 0; ok && i < layout.segment_count; ++i) {
    const segment_command_64& s = layout.segments[i];
    if (s.vmsize == 0) continue;
    // mprotect needs a page-aligned address, and the page size is the host's. An offset of 0x4000
    // passes with 4 KiB or 16 KiB pages but is refused with 64 KiB ones.
    if ((s.vmaddr - low) % page != 0) {
      loader_error("%s: segment %.16s is not page aligned", path, s.segname);
      ok = false;
      break;
    }
    uint8_t* at = base + (s.vmaddr - low);
    // Even code and read-only segments are writable for now, for the copy and the fixups.
    if (mprotect(at, s.vmsize, PROT_READ | PROT_WRITE) != 0) {
      loader_error("%s: cannot map segment %.16s", path, s.segname);
      ok = false;
      break;
    }
    // Anonymous memory starts as zeros, so the bytes from filesize up to vmsize need no clearing.
    memcpy(at, file + s.fileoff, s.filesize);
  }
  if (ok) {
    layout.base = base;
    layout.low = low;
    // Base 0x7F0000000000 with low 0x4000 gives slide 0x7EFFFFFFC000. The unsigned subtraction
    // wraps when low is above base, which the cast turns into a negative slide.
    layout.slide = (int64_t)((uint64_t)(uintptr_t)base - low);
    ok = apply_fixups(path, &layout, options, image);
  }
  for (size_t i = 0; ok && i < layout.segment_count; ++i) {
    const segment_command_64& s = layout.segments[i];
    if (s.vmsize == 0) continue;
    if (mprotect(base + (s.vmaddr - low), s.vmsize, segment_protection(s.initprot)) != 0) {
      loader_error("%s: cannot protect segment %.16s", path, s.segname);
      ok = false;
    }
  }
  if (ok) {
    image->base = base;
    image->size = span;
    image->slide = layout.slide;
    image->export_trie_size = layout.dyld_info.export_size;
    // The trie gets its own copy because the file buffer is freed below, while the image keeps the
    // trie for later lookups.
    uint8_t* trie = (uint8_t*)malloc(image->export_trie_size ? image->export_trie_size : 1);
    memcpy(trie, file + layout.dyld_info.export_off, image->export_trie_size);
    image->export_trie = trie;
  } else {
    // One munmap of the span undoes the reservation and every segment in it. The import names are
    // heap strings held by the image, so they are freed one by one.
    if (base != MAP_FAILED) munmap(base, span);
    for (size_t i = 0; i < image->import_count; ++i) free((void*)image->imports[i]);
    image->import_count = 0;
  }
  free(file);
  return ok;
}
