// SPDX-License-Identifier: MIT
// Writes Tovo's builtin marker into a linked PE image: the 32 bytes after the 64-byte DOS
// header become "Tovo builtin DLL" and 16 zero bytes. lld-link ignores /stub, so this runs
// after the link. It refuses an image whose PE header would be overwritten.
//
// Usage: builtin_marker <linked image> <marked image>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char marker_text[16] = {'T', 'o', 'v', 'o', ' ', 'b', 'u', 'i',
                                     'l', 't', 'i', 'n', ' ', 'D', 'L', 'L'};
#define MARKER_OFFSET 0x40
#define MARKER_SIZE 0x20
#define E_LFANEW_OFFSET 0x3C

static unsigned read_u32(const unsigned char* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | ((unsigned)at[3] << 24);
}

static int fail(const char* what, const char* path) {
  fprintf(stderr, "builtin_marker: %s: %s\n", path, what);
  return 1;
}

// Checks the image and writes the marker into it; null when it is fine, else what is wrong.
static const char* mark(unsigned char* image, long size) {
  if (size < MARKER_OFFSET + MARKER_SIZE || image[0] != 'M' || image[1] != 'Z')
    return "not an MZ image";
  unsigned pe_offset = read_u32(image + E_LFANEW_OFFSET);
  if (pe_offset < MARKER_OFFSET + MARKER_SIZE) return "PE header lies where the marker goes";
  if (pe_offset > (unsigned long)size - 4 || memcmp(image + pe_offset, "PE\0\0", 4) != 0)
    return "no PE signature at e_lfanew";
  memcpy(image + MARKER_OFFSET, marker_text, sizeof marker_text);
  memset(image + MARKER_OFFSET + sizeof marker_text, 0, MARKER_SIZE - sizeof marker_text);
  return nullptr;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: builtin_marker <linked image> <marked image>\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (!in) return fail("cannot open", argv[1]);
  fseek(in, 0, SEEK_END);
  long size = ftell(in);
  fseek(in, 0, SEEK_SET);
  unsigned char* image = size > 0 ? (unsigned char*)malloc(size) : nullptr;
  bool read_all = image && fread(image, 1, size, in) == (size_t)size;
  fclose(in);
  if (!read_all) {
    free(image);
    return fail("cannot read", argv[1]);
  }
  const char* wrong = mark(image, size);
  if (wrong) {
    free(image);
    return fail(wrong, argv[1]);
  }

  FILE* out = fopen(argv[2], "wb");
  bool written = out && fwrite(image, 1, size, out) == (size_t)size;
  if (out && fclose(out) != 0) written = false;
  free(image);
  if (!written) {
    remove(argv[2]);
    return fail("cannot write", argv[2]);
  }
  return 0;
}
