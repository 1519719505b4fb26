// SPDX-License-Identifier: MIT
// The image's calls into host services this machine lacks: the x86-64 compatibility switch,
// bound to a trapped stub of the real switch's shape, and JIT write protection, whose values
// the shim keeps.
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <ucontext.h>

#include "host_table.h"
#include "macho_loader.h"

namespace host_table {
extern const char* image_path;
}

using namespace host_table;

namespace {

const uint32_t movn_x16_31 = 0x928003F0;  // MOVN X16, #31
const uint32_t svc_80 = 0xD4001001;
const uint32_t ret = 0xD65F03C0;

// The stub has the shape the probe looks for but lies on a page that is readable and not
// executable: a call faults on its first word, and the handler plays the switch, recording
// the argument and returning to the caller as the RET would.
struct trapped_switch {
  uint32_t* code;
  int on_result, off_result;
  int calls[8];
  int call_count;
  uint32_t word2_after_off;  // nonzero: word 2 becomes this while switching off
} stub;

void on_fault(int, siginfo_t*, void* context) {
  ucontext_t* uc = (ucontext_t*)context;
  if (uc->uc_mcontext.pc != (uint64_t)(uintptr_t)stub.code) {
    signal(SIGSEGV, SIG_DFL);  // any other fault is a real one
    return;
  }
  int enable = (int)uc->uc_mcontext.regs[0];
  if (stub.call_count < 8) stub.calls[stub.call_count] = enable;
  ++stub.call_count;
  if (!enable && stub.word2_after_off != 0) {
    mprotect(stub.code, 4096, PROT_READ | PROT_WRITE);
    stub.code[2] = stub.word2_after_off;
    mprotect(stub.code, 4096, PROT_READ);
  }
  uc->uc_mcontext.regs[0] = (uint64_t)(uint32_t)(enable ? stub.on_result : stub.off_result);
  uc->uc_mcontext.pc = uc->uc_mcontext.regs[30];
}

class TrappedSwitch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    stub.code =
        (uint32_t*)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(stub.code, MAP_FAILED);
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    macho_load_options options = {};
    options.tso_switch = stub.code;
    ASSERT_TRUE(macho_load(image_path, &options, &image));
    ASSERT_EQ(image.bound_null, 0u);
  }
  void SetUp() override {
    set_code(movn_x16_31, svc_80, ret);
    stub.on_result = stub.off_result = stub.call_count = 0;
    stub.word2_after_off = 0;
    unsetenv("RUK_HARDWARE_TSO");
  }
  void TearDown() override { unsetenv("RUK_HARDWARE_TSO"); }
  static void set_code(uint32_t w0, uint32_t w1, uint32_t w2) {
    mprotect(stub.code, 4096, PROT_READ | PROT_WRITE);
    stub.code[0] = w0;
    stub.code[1] = w1;
    stub.code[2] = w2;
    mprotect(stub.code, 4096, PROT_READ);
  }
  std::vector<int> calls() const {
    return std::vector<int>(stub.calls, stub.calls + (stub.call_count < 8 ? stub.call_count : 8));
  }
  // The probe of the image bound to the stub, over a record of guard bytes.
  static void probe(int64_t* syscall_number, uint32_t* status) {
    const handler* t = (const handler*)macho_find_export(&image, "___tovo_unix_call_funcs");
    ASSERT_NE(t, nullptr);
    record r(16);
    EXPECT_EQ((uint32_t)t[probe_hardware_tso](r.data()), success);
    EXPECT_TRUE(r.untouched(12, 4));
    EXPECT_TRUE(r.guards_intact());
    *syscall_number = r.get<int64_t>(0);
    *status = r.get<uint32_t>(8);
  }
  static macho_image image;
};

macho_image TrappedSwitch::image;

}  // namespace

TEST_F(TrappedSwitch, SwitchedOnAndOffGivesTheStubsNumber) {
  int64_t number;
  uint32_t status;
  probe(&number, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(number, -32);
  EXPECT_EQ(calls(), (std::vector<int>{1, 0}));
}

TEST_F(TrappedSwitch, FailingSwitchOrForeignShapeIsUnavailable) {
  const struct {
    const char* what;
    uint32_t w0, w1, w2;
    int on_result, off_result;
    std::vector<int> calls;
  } cases[] = {
      {"switching on fails", movn_x16_31, svc_80, ret, 1, 0, {1}},
      {"switching off fails", movn_x16_31, svc_80, ret, 0, -1, {1, 0}},
      {"MOVZ, not MOVN", 0xD28003F0, svc_80, ret, 0, 0, {}},
      {"MOVN X17", 0x928003F1, svc_80, ret, 0, 0, {}},
      {"MOVN X16 with the immediate shifted by 16", 0x92A003F0, svc_80, ret, 0, 0, {}},
      {"32-bit MOVN W16", 0x128003F0, svc_80, ret, 0, 0, {}},
      {"SVC #0x81", movn_x16_31, 0xD4001021, ret, 0, 0, {}},
      {"no RET", movn_x16_31, svc_80, 0xD503201F, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_code(c.w0, c.w1, c.w2);
    stub.on_result = c.on_result;
    stub.off_result = c.off_result;
    stub.call_count = 0;
    int64_t number;
    uint32_t status;
    probe(&number, &status);
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(calls(), c.calls);
  }
}

// The number comes from a second reading after the switch: a stub that changed meanwhile gives
// no number, though the switch worked.
TEST_F(TrappedSwitch, StubChangedDuringTheSwitchGivesNoNumber) {
  stub.word2_after_off = 0xD503201F;  // NOP
  int64_t number;
  uint32_t status;
  probe(&number, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(calls(), (std::vector<int>{1, 0}));
}

TEST_F(TrappedSwitch, UserSettingIsReadBeforeTheSwitch) {
  setenv("RUK_HARDWARE_TSO", "0", 1);
  int64_t number;
  uint32_t status;
  probe(&number, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(calls().empty());
  setenv("RUK_HARDWARE_TSO", "1", 1);
  probe(&number, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(number, -32);
}

TEST(JITWriteProtectImport, EnableReachesTheHostWidenedWithoutChange) {
  ASSERT_NE(table(), nullptr);
  int before[64];
  size_t start = jit_write_protect_calls(before, 64);
  const uint8_t values[] = {0, 1, 2, 0x80, 0xFF};
  for (uint8_t enable : values) {
    record r(1);
    r.put<uint8_t>(0, enable);
    EXPECT_EQ(call(jit_write_protect, r.data()), success);
  }
  int seen[64];
  size_t count = jit_write_protect_calls(seen, 64);
  ASSERT_EQ(count, start + 5);
  ASSERT_LE(count, 64u);
  EXPECT_EQ(std::vector<int>(seen + start, seen + count), (std::vector<int>{0, 1, 2, 128, 255}));
}
