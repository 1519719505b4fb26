// SPDX-License-Identifier: MIT
// The process heap: zeroed blocks, zeroed growth, and unsupported flags refused.
#include <gtest/gtest.h>
#include <string.h>

#include "../../platform/win32/win32_api.h"

TEST(Heap, ZeroesWhatItAdds) {
  HANDLE heap = GetProcessHeap();
  unsigned char* block = (unsigned char*)HeapAlloc(heap, HEAP_ZERO_MEMORY, 24);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 24; i++) EXPECT_EQ(block[i], 0) << i;
  memset(block, 0x5a, 24);
  block = (unsigned char*)HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 4096);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 24; i++) EXPECT_EQ(block[i], 0x5a) << i;
  for (int i = 24; i < 4096; i++) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(HeapAlloc(heap, 0x10000, 8), nullptr);  // unsupported flag
  EXPECT_TRUE(HeapFree(heap, 0, block));
}
