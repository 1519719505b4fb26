// SPDX-License-Identifier: MIT
// The probe's decisions against chosen instruction words and a fake switch, through the same
// operation that the library's handler calls with the host's own function.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_internal.h"

#if defined(__x86_64__) && defined(__linux__)
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#define GUARDED_CODE 1
#endif

namespace {

const uint32_t movn_x16_31 = 0x928003F0;  // MOVN X16, #31
const uint32_t svc_80 = 0xD4001001;
const uint32_t ret = 0xD65F03C0;

// The fake switch: its results, its calls, and what it does to the code when switched off.
struct fake_switch {
  int on_result = 0;
  int off_result = 0;
  std::vector<int> calls;
  uint32_t* code = nullptr;
  int rewrite_index = -1;  // on switch-off, put rewrite_word here
  uint32_t rewrite_word = 0;
} fake;

int switch_mode(int enable) {
  fake.calls.push_back(enable);
  if (enable == 0 && fake.rewrite_index >= 0) fake.code[fake.rewrite_index] = fake.rewrite_word;
  return enable ? fake.on_result : fake.off_result;
}

class ProbeSeam : public testing::Test {
 protected:
  void SetUp() override {
    fake = fake_switch{};
    fake.code = code;
    unsetenv("RUK_HARDWARE_TSO");
  }
  void TearDown() override { unsetenv("RUK_HARDWARE_TSO"); }

  // Runs the probe over a record filled with 0xA5 and checks bytes 12 to 15 stay so.
  ProbeHardwareTSOParams run(const uint32_t* entry) {
    ProbeHardwareTSOParams params;
    memset(&params, 0xA5, sizeof params);
    probe_hardware_tso(&params, entry, switch_mode);
    EXPECT_EQ(params.Reserved, 0xA5A5A5A5u);
    return params;
  }
  void set_code(uint32_t w0, uint32_t w1, uint32_t w2) {
    code[0] = w0;
    code[1] = w1;
    code[2] = w2;
  }

  uint32_t code[3] = {movn_x16_31, svc_80, ret};
};

TEST_F(ProbeSeam, AvailableSwitchesOnThenOff) {
  for (const char* setting : {(const char*)nullptr, "1"}) {
    SCOPED_TRACE(setting ? setting : "(unset)");
    if (setting) setenv("RUK_HARDWARE_TSO", setting, 1);
    fake.calls.clear();
    ProbeHardwareTSOParams p = run(code);
    EXPECT_EQ(p.Status, (uint32_t)RUK_TSO_AVAILABLE);
    EXPECT_EQ(p.SyscallNumber, -32);
    EXPECT_EQ(fake.calls, (std::vector<int>{1, 0}));
  }
}

TEST_F(ProbeSeam, EnvironmentDecidesWithoutCalls) {
  const struct {
    const char* setting;
    uint32_t status;
  } cases[] = {{"0", RUK_TSO_DISABLED_BY_USER}, {"", RUK_TSO_INVALID_SETTING},
               {"01", RUK_TSO_INVALID_SETTING}, {"10", RUK_TSO_INVALID_SETTING},
               {"1 ", RUK_TSO_INVALID_SETTING}, {"true", RUK_TSO_INVALID_SETTING}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    setenv("RUK_HARDWARE_TSO", c.setting, 1);
    ProbeHardwareTSOParams p = run(code);
    EXPECT_EQ(p.Status, c.status);
    EXPECT_EQ(p.SyscallNumber, 0);
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST_F(ProbeSeam, AbsentHostFunction) {
  ProbeHardwareTSOParams p = run(nullptr);
  EXPECT_EQ(p.Status, (uint32_t)RUK_TSO_UNAVAILABLE);
  EXPECT_EQ(p.SyscallNumber, 0);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ProbeSeam, CodeOfAnotherShapeIsUnavailable) {
  const struct {
    const char* what;
    uint32_t words[3];
  } cases[] = {
      {"shifted immediate (LSL 16)", {0x92A003F0, svc_80, ret}},
      {"shifted immediate (LSL 32)", {0x92C003F0, svc_80, ret}},
      {"MOVZ X16", {0xD28003F0, svc_80, ret}},
      {"32-bit MOVN W16", {0x128003F0, svc_80, ret}},
      {"MOVN X17", {0x928003F1, svc_80, ret}},
      {"MOVN X0", {0x928003E0, svc_80, ret}},
      {"SVC #0", {movn_x16_31, 0xD4000001, ret}},
      {"SVC #0x81", {movn_x16_31, 0xD4001021, ret}},
      {"HVC #0x80", {movn_x16_31, 0xD4001002, ret}},
      {"NOP instead of RET", {movn_x16_31, svc_80, 0xD503201F}},
      {"RET X1", {movn_x16_31, svc_80, 0xD65F0020}},
      {"BR X16", {movn_x16_31, svc_80, 0xD61F0200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_code(c.words[0], c.words[1], c.words[2]);
    ProbeHardwareTSOParams p = run(code);
    EXPECT_EQ(p.Status, (uint32_t)RUK_TSO_UNAVAILABLE);
    EXPECT_EQ(p.SyscallNumber, 0);
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST_F(ProbeSeam, FailingSwitch) {
  fake.on_result = 1;
  ProbeHardwareTSOParams p = run(code);
  EXPECT_EQ(p.Status, (uint32_t)RUK_TSO_UNAVAILABLE);
  EXPECT_EQ(p.SyscallNumber, 0);
  EXPECT_EQ(fake.calls, std::vector<int>{1});  // nothing to undo

  fake = fake_switch{};
  fake.off_result = -1;
  p = run(code);
  EXPECT_EQ(p.Status, (uint32_t)RUK_TSO_UNAVAILABLE);
  EXPECT_EQ(p.SyscallNumber, 0);
  EXPECT_EQ(fake.calls, (std::vector<int>{1, 0}));
}

TEST_F(ProbeSeam, SyscallNumberDecoding) {
  const struct {
    uint32_t imm16;
    int64_t number;
  } cases[] = {{31, -32}, {0, -1}, {0xFFFF, -65536}, {0x1234, -0x1235}, {0x7FFF, -0x8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imm16);
    set_code(0x92800010 | (c.imm16 << 5), svc_80, ret);
    ProbeHardwareTSOParams p = run(code);
    EXPECT_EQ(p.Status, (uint32_t)RUK_TSO_AVAILABLE);
    EXPECT_EQ(p.SyscallNumber, c.number);
  }
}

TEST_F(ProbeSeam, SecondReadingDecidesTheNumber) {
  // Code changed while switching: a failed second reading keeps Available with number 0.
  const struct {
    int index;
    uint32_t word;
    int64_t number;
  } cases[] = {
      {2, 0xD503201F, 0},   // RET gone
      {1, 0xD4000001, 0},   // other SVC
      {0, 0xD28003F0, 0},   // MOVZ
      {0, 0x92800010, -1},  // still a stub: the fresh word gives the number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    set_code(movn_x16_31, svc_80, ret);
    fake = fake_switch{};
    fake.code = code;
    fake.rewrite_index = c.index;
    fake.rewrite_word = c.word;
    ProbeHardwareTSOParams p = run(code);
    EXPECT_EQ(p.Status, (uint32_t)RUK_TSO_AVAILABLE);
    EXPECT_EQ(p.SyscallNumber, c.number);
    EXPECT_EQ(fake.calls, (std::vector<int>{1, 0}));
  }
}

#ifdef GUARDED_CODE
// Code on a page that faults on every load: the fault handler lets exactly one load through
// (the trap flag stops the thread after it) and gives each reading of word 0 its own value, so
// a test sees how often, and from which reading, the probe takes the word.
struct guarded_code {
  uint32_t* page = nullptr;
  size_t page_size = 0;
  int word0_reads = 0;
  uint32_t word0_by_reading[3] = {};  // the last one serves every later reading
} guard;

const long long trap_flag = 0x100;

void on_guard_fault(int, siginfo_t* info, void* context) {
  char* address = (char*)info->si_addr;
  char* page = (char*)guard.page;
  if (address < page || address >= page + guard.page_size) {
    signal(SIGSEGV, SIG_DFL);  // not ours: fault again, fatally
    return;
  }
  mprotect(page, guard.page_size, PROT_READ | PROT_WRITE);
  if (address < page + sizeof(uint32_t)) {
    int reading = guard.word0_reads < 2 ? guard.word0_reads : 2;
    guard.page[0] = guard.word0_by_reading[reading];
    guard.word0_reads++;
  }
  ((ucontext_t*)context)->uc_mcontext.gregs[REG_EFL] |= trap_flag;
}

void on_guard_trap(int, siginfo_t*, void* context) {
  ((ucontext_t*)context)->uc_mcontext.gregs[REG_EFL] &= ~trap_flag;
  mprotect(guard.page, guard.page_size, PROT_NONE);
}

TEST_F(ProbeSeam, NumberComesFromTheWordOfTheSecondTest) {
  guard = guarded_code{};
  guard.page_size = (size_t)sysconf(_SC_PAGESIZE);
  void* page =
      mmap(nullptr, guard.page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  guard.page = (uint32_t*)page;
  guard.page[1] = svc_80;
  guard.page[2] = ret;
  // Both shape tests see MOVN X16, #31; any further reading of word 0 would see #0.
  guard.word0_by_reading[0] = movn_x16_31;
  guard.word0_by_reading[1] = movn_x16_31;
  guard.word0_by_reading[2] = 0x92800010;

  struct sigaction fault = {}, trap = {}, old_fault, old_trap;
  fault.sa_sigaction = on_guard_fault;
  fault.sa_flags = SA_SIGINFO;
  trap.sa_sigaction = on_guard_trap;
  trap.sa_flags = SA_SIGINFO;
  ASSERT_EQ(sigaction(SIGSEGV, &fault, &old_fault), 0);
  ASSERT_EQ(sigaction(SIGTRAP, &trap, &old_trap), 0);
  mprotect(page, guard.page_size, PROT_NONE);

  ProbeHardwareTSOParams p = run(guard.page);

  sigaction(SIGSEGV, &old_fault, nullptr);
  sigaction(SIGTRAP, &old_trap, nullptr);
  munmap(page, guard.page_size);
  EXPECT_EQ(p.Status, (uint32_t)RUK_TSO_AVAILABLE);
  EXPECT_EQ(p.SyscallNumber, -32);
  EXPECT_EQ(guard.word0_reads, 2);
  EXPECT_EQ(fake.calls, (std::vector<int>{1, 0}));
}
#endif

}  // namespace
