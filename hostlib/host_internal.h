// SPDX-License-Identifier: MIT
// libarm64ecruk's own declarations beside its interface: the operations behind the table,
// and the interface's names as the handlers' contracts write them (NTSTATUS, STATUS_SUCCESS,
// MadviseParams ...). Never installed: the installed header keeps to prefixed names.
#pragma once

#include <tovo/host_calls.h>

typedef RukStatus NTSTATUS;

#define STATUS_SUCCESS RUK_STATUS_SUCCESS
#define STATUS_NOT_SUPPORTED RUK_STATUS_NOT_SUPPORTED
#define STATUS_INTERNAL_ERROR RUK_STATUS_INTERNAL_ERROR

typedef RukSetHardwareTSOControlParams SetHardwareTSOControlParams;
typedef RukMadviseParams MadviseParams;
typedef RukGetSHMStatsVMAParams GetSHMStatsVMAParams;
typedef RukMapFileParams MapFileParams;
typedef RukGetPIDParams GetPIDParams;
typedef RukJITWriteProtectParams JITWriteProtectParams;
typedef RukProbeHardwareTSOParams ProbeHardwareTSOParams;

// The operations behind the table, hidden inside the library. Each takes its typed record
// (a valid one; none tests the pointer) and follows the handler's contract.
#define RUK_INTERNAL __attribute__((visibility("hidden")))

RUK_INTERNAL NTSTATUS set_hardware_tso_control(const SetHardwareTSOControlParams* params);
RUK_INTERNAL NTSTATUS set_kernel_unaligned_atomic_control();
RUK_INTERNAL NTSTATUS madvise_range(const MadviseParams* params);
RUK_INTERNAL NTSTATUS set_vma_name();
RUK_INTERNAL NTSTATUS map_file(MapFileParams* params);
RUK_INTERNAL NTSTATUS get_pid(GetPIDParams* params);
RUK_INTERNAL NTSTATUS jit_write_protect_supported();
RUK_INTERNAL NTSTATUS jit_write_protect(const JITWriteProtectParams* params);

// Create mode when Address is 0, else attach mode at Address.
RUK_INTERNAL NTSTATUS get_shm_stats_vma(GetSHMStatsVMAParams* params);
RUK_INTERNAL NTSTATUS delete_shm_stats_file();

// The x86-64 compatibility switch: 1 turns the calling thread's mode on, 0 off; 0 is success.
typedef int (*tso_switch_fn)(int enable);

// The probe's decisions. `entry` is where the switch's code starts (null when the host lacks
// it); its first three words are read before switching and again after; `switch_mode` is the
// function called to switch. The handler passes the host's own function for both. Writes
// SyscallNumber and Status (a RukHardwareTSOStatus), never bytes 12 to 15.
RUK_INTERNAL void probe_hardware_tso(ProbeHardwareTSOParams* params, const uint32_t* entry,
                                     tso_switch_fn switch_mode);
