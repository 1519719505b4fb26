// SPDX-License-Identifier: MIT
// Entry of the emulated table tests: GoogleTest's options, then the path of the Mach-O image.
#include <gtest/gtest.h>

#include <cstdio>

namespace host_table {
extern const char* image_path;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    fprintf(stderr, "usage: %s [gtest options] libarm64ecruk.so\n", argv[0]);
    return 2;
  }
  host_table::image_path = argv[1];
  return RUN_ALL_TESTS();
}
