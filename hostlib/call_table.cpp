// SPDX-License-Identifier: MIT
// The exported handler table: the one symbol the dispatcher looks up. Each handler adapts the
// dispatcher's untyped record pointer to its operation; handlers that read no record never
// touch the pointer, so it may be null.
#include "host_internal.h"
// The project's own header of the host's per-thread modes, not a system header: the build's
// include path takes it from platform/linux or platform/macos.
#include "hostlib_thread_modes.h"

static NTSTATUS RUKUnixLib_SetHardwareTSOControlHandler(void* params) {
  return set_hardware_tso_control((const SetHardwareTSOControlParams*)params);
}

static NTSTATUS RUKUnixLib_SetKernelUnalignedAtomicControlHandler(void*) {
  return set_kernel_unaligned_atomic_control();
}

static NTSTATUS RUKUnixLib_MadviseHandler(void* params) {
  return madvise_range((const MadviseParams*)params);
}

static NTSTATUS RUKUnixLib_SetVMANameHandler(void*) {
  return set_vma_name();
}

static NTSTATUS RUKUnixLib_GetSHMStatsVMAHandler(void* params) {
  return get_shm_stats_vma((GetSHMStatsVMAParams*)params);
}

static NTSTATUS RUKUnixLib_DeleteSHMStatsFileHandler(void*) {
  return delete_shm_stats_file();
}

static NTSTATUS RUKUnixLib_MapFileHandler(void* params) {
  return map_file((MapFileParams*)params);
}

static NTSTATUS RUKUnixLib_GetPIDHandler(void* params) {
  return get_pid((GetPIDParams*)params);
}

static NTSTATUS RUKUnixLib_JITWriteProtectSupportedHandler(void*) {
  return jit_write_protect_supported();
}

static NTSTATUS RUKUnixLib_JITWriteProtectHandler(void* params) {
  return jit_write_protect((const JITWriteProtectParams*)params);
}

// The host's switch is bound weakly: its address is null where the host lacks it, and the
// probe then reports Unavailable. Its code is read as well as called.
static NTSTATUS RUKUnixLib_ProbeHardwareTSOHandler(void* params) {
  probe_hardware_tso((ProbeHardwareTSOParams*)params,
                     (const uint32_t*)(const void*)thread_set_x86_64_compat,
                     thread_set_x86_64_compat);
  return STATUS_SUCCESS;
}

// Constant after loading: the pointers are fixed up once by the loader, then read-only.
// constexpr only so that the checks below can read it at compile time.
extern "C" constexpr RukHandler __tovo_unix_call_funcs[RUK_CALL_COUNT] = {
    RUKUnixLib_SetHardwareTSOControlHandler,
    RUKUnixLib_SetKernelUnalignedAtomicControlHandler,
    RUKUnixLib_MadviseHandler,
    RUKUnixLib_SetVMANameHandler,
    RUKUnixLib_GetSHMStatsVMAHandler,
    RUKUnixLib_DeleteSHMStatsFileHandler,
    RUKUnixLib_MapFileHandler,
    RUKUnixLib_GetPIDHandler,
    RUKUnixLib_JITWriteProtectSupportedHandler,
    RUKUnixLib_JITWriteProtectHandler,
    RUKUnixLib_ProbeHardwareTSOHandler,
};

// The order above is the interface: each entry sits at the index its RUK_CALL_ name gives.
#define RUK_CALL_AT(index, handler) \
  static_assert(__tovo_unix_call_funcs[index] == handler, #handler " is not at " #index)
RUK_CALL_AT(RUK_CALL_SET_HARDWARE_TSO_CONTROL, RUKUnixLib_SetHardwareTSOControlHandler);
RUK_CALL_AT(RUK_CALL_SET_KERNEL_UNALIGNED_ATOMIC_CONTROL,
            RUKUnixLib_SetKernelUnalignedAtomicControlHandler);
RUK_CALL_AT(RUK_CALL_MADVISE, RUKUnixLib_MadviseHandler);
RUK_CALL_AT(RUK_CALL_SET_VMA_NAME, RUKUnixLib_SetVMANameHandler);
RUK_CALL_AT(RUK_CALL_GET_SHM_STATS_VMA, RUKUnixLib_GetSHMStatsVMAHandler);
RUK_CALL_AT(RUK_CALL_DELETE_SHM_STATS_FILE, RUKUnixLib_DeleteSHMStatsFileHandler);
RUK_CALL_AT(RUK_CALL_MAP_FILE, RUKUnixLib_MapFileHandler);
RUK_CALL_AT(RUK_CALL_GET_PID, RUKUnixLib_GetPIDHandler);
RUK_CALL_AT(RUK_CALL_JIT_WRITE_PROTECT_SUPPORTED, RUKUnixLib_JITWriteProtectSupportedHandler);
RUK_CALL_AT(RUK_CALL_JIT_WRITE_PROTECT, RUKUnixLib_JITWriteProtectHandler);
RUK_CALL_AT(RUK_CALL_PROBE_HARDWARE_TSO, RUKUnixLib_ProbeHardwareTSOHandler);
