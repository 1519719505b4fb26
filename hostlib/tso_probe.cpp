// SPDX-License-Identifier: MIT
// The hardware TSO probe: honours RUK_HARDWARE_TSO, checks that the host's x86-64
// compatibility switch is a plain system-call stub, switches it on and off once, and reports
// the outcome with the stub's system-call number.
#include "host_internal.h"

#include <stdlib.h>

// MOVN X16, #imm16 with no shift; only the immediate (bits 5 to 20) is left open.
static const uint32_t MOVN_X16_MASK = 0xFFE0001Fu;
static const uint32_t MOVN_X16 = 0x92800010u;
static const uint32_t SVC_0X80 = 0xD4001001u;
static const uint32_t RET = 0xD65F03C0u;

// Read through volatile: the words are code that may change between the two readings.
static uint32_t code_word(const uint32_t* entry, int index) {
  return ((const volatile uint32_t*)entry)[index];
}

// Gives the word 0 it tested in *movn, so the number is decoded from that very reading.
static bool has_stub_shape(const uint32_t* entry, uint32_t* movn) {
  *movn = code_word(entry, 0);
  return (*movn & MOVN_X16_MASK) == MOVN_X16 && code_word(entry, 1) == SVC_0X80 &&
         code_word(entry, 2) == RET;
}

// The value MOVN X16, #imm16 leaves in X16: -(imm16 + 1), between -65536 and -1.
static int64_t movn_result(uint32_t word) {
  uint32_t value = ~(word >> 5) | 0xFFFF0000u;
  return (int64_t)(int32_t)value;
}

static void set_result(ProbeHardwareTSOParams* params, RukHardwareTSOStatus status,
                       int64_t syscall_number) {
  params->SyscallNumber = syscall_number;
  params->Status = status;
}

void probe_hardware_tso(ProbeHardwareTSOParams* params, const uint32_t* entry,
                        tso_switch_fn switch_mode) {
  const char* setting = getenv("RUK_HARDWARE_TSO");
  if (setting != nullptr && !(setting[0] == '1' && setting[1] == '\0')) {
    bool disabled = setting[0] == '0' && setting[1] == '\0';
    set_result(params, disabled ? RUK_TSO_DISABLED_BY_USER : RUK_TSO_INVALID_SETTING, 0);
    return;
  }
  uint32_t movn = 0;
  if (entry == nullptr || switch_mode == nullptr || !has_stub_shape(entry, &movn)) {
    set_result(params, RUK_TSO_UNAVAILABLE, 0);
    return;
  }
  // Switching on failed: nothing to undo, so no switch-off is attempted.
  if (switch_mode(1) != 0 || switch_mode(0) != 0) {
    set_result(params, RUK_TSO_UNAVAILABLE, 0);
    return;
  }
  int64_t syscall_number = has_stub_shape(entry, &movn) ? movn_result(movn) : 0;
  set_result(params, RUK_TSO_AVAILABLE, syscall_number);
}
