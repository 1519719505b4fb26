// SPDX-License-Identifier: MIT
// JIT write protection against a fake host: the operations behind the table are linked here
// with these definitions in place of the host's pthread_jit_* calls.
#include <gtest/gtest.h>

#include <vector>

#include "host_internal.h"

namespace {
int supported_result = 0;
std::vector<int> protect_calls;
}  // namespace

extern "C" int pthread_jit_write_protect_supported_np(void) {
  return supported_result;
}
extern "C" void pthread_jit_write_protect_np(int enabled) {
  protect_calls.push_back(enabled);
}

TEST(JITWriteProtectSeam, EnableIsWidenedWithoutChange) {
  for (uint8_t enable : {0, 1, 2, 0x80, 0xFF}) {
    protect_calls.clear();
    JITWriteProtectParams params = {enable};
    EXPECT_EQ(jit_write_protect(&params), STATUS_SUCCESS);
    EXPECT_EQ(protect_calls, std::vector<int>{(int)enable});
  }
  EXPECT_EQ(protect_calls, std::vector<int>{255});  // not -1
}

TEST(JITWriteProtectSeam, SupportedFollowsTheHost) {
  const struct {
    int host;
    NTSTATUS status;
  } cases[] = {{0, STATUS_NOT_SUPPORTED}, {1, STATUS_SUCCESS}, {-1, STATUS_SUCCESS}};
  for (const auto& c : cases) {
    supported_result = c.host;
    EXPECT_EQ(jit_write_protect_supported(), c.status) << c.host;
  }
}
