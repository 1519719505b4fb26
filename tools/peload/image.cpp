// SPDX-License-Identifier: MIT
// Maps a PE32+ arm64 image: headers and sections copied to their RVAs, at the preferred base
// or elsewhere with the base relocations applied, then each section protected as it asks.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../platform/posix/standin.h"
#include "peload.h"

// Builds a runnable image in memory from a file and records it in loaded_image, the global state
// that the image's resource, module and stack code reads as well. load_image parses the headers
// out of a heap copy of the file, maps one anonymous region for the whole image, copies the
// headers and sections into it, and relocates the result when it did not land at its preferred
// base. The region stays writable and not executable until protect_image, which must therefore run
// after load_image and after any other patching of read-only sections. A malformed file ends the
// process instead of returning an error.
pe_image loaded_image;

#define PE_MACHINE_ARM64 0xAA64
#define PE_OPTIONAL_MAGIC_64 0x20B
#define PE_SCN_MEM_EXECUTE 0x20000000u
#define PE_SCN_MEM_READ 0x40000000u
#define PE_SCN_MEM_WRITE 0x80000000u
#define PE_REL_BASED_ABSOLUTE 0
#define PE_REL_BASED_DIR64 10
#define PAGE 4096u

// Never returns, so each check that calls it guards the code below it without an else branch or
// any cleanup.
[[noreturn]] static void bad_image(const char* path, const char* what) {
  fprintf(stderr, "peload: %s: %s\n", path, what);
  exit(126);
}

// The caller frees the returned buffer. The extra byte keeps the request above zero for an empty
// file, where malloc(0) may return null and look like exhausted memory. A file that shrinks while
// being read makes read return 0 and is refused.
static unsigned char* read_whole_file(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) bad_image(path, "cannot be read");
  unsigned char* bytes = (unsigned char*)malloc((size_t)info.st_size + 1);
  size_t got = 0;
  while (bytes && got < (size_t)info.st_size) {
    ssize_t n = read(fd, bytes + got, (size_t)info.st_size - got);
    if (n <= 0) bad_image(path, "cannot be read");
    got += (size_t)n;
  }
  close(fd);
  if (!bytes) bad_image(path, "no memory for the file");
  *size = got;
  return bytes;
}

// Compares by subtraction, so a huge `bytes` cannot wrap an end address round. With a size of
// 0x5000, 8 bytes at offset 0x4ffc fail because only 4 remain; zero bytes exactly at the end pass.
bool image_contains(const void* address, size_t bytes) {
  uintptr_t at = (uintptr_t)address, base = (uintptr_t)loaded_image.base;
  return at >= base && at - base <= loaded_image.size && bytes <= loaded_image.size - (at - base);
}

// Adds `delta` to every DIR64 place the relocation blocks name.
static void apply_relocations(const char* path, uint64_t delta) {
  uint32_t rva = loaded_image.directory_rva[PE_DIRECTORY_BASERELOC];
  uint32_t size = loaded_image.directory_size[PE_DIRECTORY_BASERELOC];
  if (!rva || !size) bad_image(path, "must move but has no base relocations");
  const unsigned char* block = loaded_image.base + rva;
  const unsigned char* end = block + size;
  if (!image_contains(block, size)) bad_image(path, "relocations outside the image");
  while (end - block >= 8) {
    uint32_t page = standin_read32(block), block_size = standin_read32(block + 4);
    // The minimum of 8 covers the block's own header and also guarantees progress: a block size of
    // 0 would leave `block` in place and loop forever.
    if (block_size < 8 || block_size > (size_t)(end - block))
      bad_image(path, "bad relocation block");
    for (uint32_t k = 8; k + 2 <= block_size; k += 2) {
      // The top 4 bits are the type and the low 12 the offset in the page: 0xA010 in the block for
      // page 0x3000 is a DIR64 at RVA 0x3010.
      uint16_t entry = standin_read16(block + k);
      unsigned type = entry >> 12;
      if (type == PE_REL_BASED_ABSOLUTE) continue;  // padding
      if (type != PE_REL_BASED_DIR64) bad_image(path, "a relocation type other than DIR64");
      unsigned char* place = loaded_image.base + page + (entry & 0xFFF);
      if (!image_contains(place, 8)) bad_image(path, "a relocation outside the image");
      // Unsigned wraparound makes a move downwards work: from 0x140000000 to 0x130000000 the delta
      // is 0xFFFFFFFFF0000000, and 0x140001000 becomes 0x130001000.
      uint64_t value = standin_read64(place) + delta;
      memcpy(place, &value, sizeof value);
      loaded_image.relocations_applied++;
    }
    block += block_size;
  }
}

void load_image(const char* path, bool away_from_preferred) {
  size_t file_size;
  unsigned char* file = read_whole_file(path, &file_size);
  if (file_size < 0x40 || file[0] != 'M' || file[1] != 'Z') bad_image(path, "not an MZ file");
  uint32_t pe = standin_read32(file + 0x3C);
  // The first test keeps the subtraction from wrapping; the 24 bytes are the signature and the
  // 20-byte file header read next.
  if (pe > file_size || file_size - pe < 24 || memcmp(file + pe, "PE\0\0", 4) != 0)
    bad_image(path, "no PE header");
  const unsigned char* header = file + pe + 4;
  if (standin_read16(header) != PE_MACHINE_ARM64) bad_image(path, "not an arm64 image");
  unsigned section_count = standin_read16(header + 2);
  unsigned optional_size = standin_read16(header + 16);
  const unsigned char* optional = header + 20;
  // Covers the whole section table, 40 bytes an entry, so the copy loop can read it unchecked. The
  // fixed fields read below end at 108 + 4 = 112, hence that minimum.
  if ((size_t)(optional - file) + optional_size + 40u * section_count > file_size ||
      optional_size < 112 || standin_read16(optional) != PE_OPTIONAL_MAGIC_64)
    bad_image(path, "not a PE32+ image");
  if (section_count > sizeof loaded_image.sections / sizeof loaded_image.sections[0])
    bad_image(path, "too many sections");

  loaded_image.entry_rva = standin_read32(optional + 16);
  loaded_image.preferred_base = standin_read64(optional + 24);
  uint32_t section_alignment = standin_read32(optional + 32);
  loaded_image.size = standin_read32(optional + 56);
  uint32_t headers_size = standin_read32(optional + 60);
  loaded_image.stack_reserve = standin_read64(optional + 72);
  loaded_image.stack_commit = standin_read64(optional + 80);
  uint32_t directories = standin_read32(optional + 108);
  if (directories > 16 || 112 + 8 * directories > optional_size) bad_image(path, "bad directories");
  loaded_image.data_directory_count = directories;
  for (uint32_t d = 0; d < directories; d++) {
    loaded_image.directory_rva[d] = standin_read32(optional + 112 + 8 * d);
    loaded_image.directory_size[d] = standin_read32(optional + 112 + 8 * d + 4);
  }
  if (section_alignment != PAGE) bad_image(path, "sections not page-aligned");
  if (headers_size > file_size || headers_size > loaded_image.size) bad_image(path, "bad headers");
  if (loaded_image.directory_size[PE_DIRECTORY_TLS])
    bad_image(path, "thread-local storage, which this loader does not set up");

  // Away from the preferred base, as when something else holds it: hold it ourselves.
  void* preferred = (void*)(uintptr_t)loaded_image.preferred_base;
  if (away_from_preferred) {
    void* blocker = mmap(preferred, loaded_image.size, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (blocker != preferred) bad_image(path, "cannot hold the preferred base busy");
  }
  // Without MAP_FIXED the address is only a hint: if the range is taken, the kernel picks another
  // and the relocations make up the difference. Anonymous pages start as zeros, which the section
  // copies rely on.
  void* base = mmap(preferred, loaded_image.size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) bad_image(path, "no memory for the image");
  if (away_from_preferred && base == preferred) bad_image(path, "mapped at the held base");
  loaded_image.base = (unsigned char*)base;

  memcpy(loaded_image.base, file, headers_size);
  const unsigned char* section = optional + optional_size;
  loaded_image.section_count = section_count;
  for (unsigned s = 0; s < section_count; s++, section += 40) {
    pe_section* mapped = &loaded_image.sections[s];
    mapped->size = standin_read32(section + 8);
    mapped->rva = standin_read32(section + 12);
    uint32_t raw_size = standin_read32(section + 16), raw_offset = standin_read32(section + 20);
    mapped->characteristics = standin_read32(section + 36);
    if (mapped->rva < headers_size || mapped->rva % PAGE || mapped->rva > loaded_image.size ||
        mapped->size > loaded_image.size - mapped->rva)
      bad_image(path, "a section outside the image");
    // Takes the smaller size, as file data may be padded and memory may be larger. A size of
    // 0x3000 with 0x200 raw bytes copies 0x200 and leaves 0x2E00 zero.
    uint32_t copied = raw_size < mapped->size ? raw_size : mapped->size;
    if (raw_offset > file_size || copied > file_size - raw_offset)
      bad_image(path, "a section outside the file");
    memcpy(loaded_image.base + mapped->rva, file + raw_offset, copied);
  }
  free(file);

  // Comes after the copies because it patches the mapped bytes, not the file's.
  if ((uint64_t)(uintptr_t)base != loaded_image.preferred_base)
    apply_relocations(path, (uint64_t)(uintptr_t)base - loaded_image.preferred_base);
}

void protect_image(void) {
  // The headers read-only, then each section as its characteristics ask.
  mprotect(loaded_image.base, PAGE, PROT_READ);
  for (unsigned s = 0; s < loaded_image.section_count; s++) {
    const pe_section* section = &loaded_image.sections[s];
    int protection = 0;
    if (section->characteristics & PE_SCN_MEM_READ) protection |= PROT_READ;
    if (section->characteristics & PE_SCN_MEM_WRITE) protection |= PROT_WRITE;
    if (section->characteristics & PE_SCN_MEM_EXECUTE) protection |= PROT_EXEC;
    // Rounds up to whole pages, so 0x1234 becomes 0x2000. load_image has already refused a section
    // whose RVA is not page-aligned, so no two sections' starts share a page unless their RVAs are
    // equal.
    size_t bytes = (section->size + PAGE - 1) & ~(size_t)(PAGE - 1);
    if (mprotect(loaded_image.base + section->rva, bytes, protection) != 0) {
      perror("peload: mprotect");
      exit(126);
    }
  }
}
