// SPDX-License-Identifier: MIT
// macholoader IMAGE [--withhold SYMBOL]: loads a Mach-O dylib as the tests do and reports the
// fixups applied and where its handler table lies; exits 1 when the image does not load.
#include <stdio.h>
#include <string.h>

#include "macho_loader.h"

int main(int argc, char** argv) {
  macho_load_options options = {};
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--withhold") == 0 && i + 1 < argc)
      options.withheld_symbol = argv[++i];
    else if (path == nullptr)
      path = argv[i];
    else
      path = nullptr, i = argc;
  }
  if (path == nullptr) {
    fprintf(stderr, "usage: macholoader IMAGE [--withhold SYMBOL]\n");
    return 2;
  }
  macho_image image;
  if (!macho_load(path, &options, &image)) return 1;
  void* table = macho_find_export(&image, "___tovo_unix_call_funcs");
  printf("%s: mapped at %p (%zu bytes, slide 0x%llx): %zu rebased, %zu bound, %zu weak left null\n",
         path, (void*)image.base, image.size, (unsigned long long)image.slide, image.rebased,
         image.bound, image.bound_null);
  if (table == nullptr) {
    fprintf(stderr, "macholoader: %s exports no ___tovo_unix_call_funcs\n", path);
    return 1;
  }
  printf("___tovo_unix_call_funcs at image offset 0x%llx\n",
         (unsigned long long)((uint8_t*)table - image.base));
  printf("imports:");
  for (size_t i = 0; i < image.import_count; ++i) printf(" %s", image.imports[i]);
  printf("\n");
  return 0;
}
