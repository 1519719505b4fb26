// SPDX-License-Identifier: MIT
// The TSO probe through the built library's table. This host has no x86-64 compatibility
// switch, so whatever the environment does not decide ends in Unavailable.
#include <cstdlib>

#include "host_table.h"

using namespace host_table;

namespace {

struct probe_result {
  int64_t syscall_number;
  uint32_t status;
};

probe_result probe(const char* setting) {
  if (setting)
    setenv("RUK_HARDWARE_TSO", setting, 1);
  else
    unsetenv("RUK_HARDWARE_TSO");
  record r(16);  // every byte starts as the guard pattern, so both fields must be written
  EXPECT_EQ(call(probe_hardware_tso, r.data()), success);
  EXPECT_TRUE(r.untouched(12, 4));
  EXPECT_TRUE(r.guards_intact());
  return {r.get<int64_t>(0), r.get<uint32_t>(8)};
}

}  // namespace

TEST(ProbeHardwareTSO, EnvironmentDecidesFirstThenHostAbsence) {
  const struct {
    const char* setting;
    uint32_t status;
  } cases[] = {
      {nullptr, 3}, {"1", 3},  {"0", 1},    {"", 2},   {"01", 2},
      {"10", 2},    {"1 ", 2}, {"true", 2}, {"00", 2}, {"2", 2},
  };
  // One process for all: the variable is read afresh on every call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    probe_result result = probe(c.setting);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.syscall_number, 0);
  }
  unsetenv("RUK_HARDWARE_TSO");
}
