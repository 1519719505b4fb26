// SPDX-License-Identifier: MIT
// The handlers that wrap one host call each, or answer at once that the host lacks the
// operation: TSO control, unaligned-atomic control, madvise, VMA naming, file mapping, the
// process id and JIT write protection.
#include "host_internal.h"
// The project's own header of the host's per-thread modes, not a system header: the build's
// include path takes it from platform/linux or platform/macos.
#include "hostlib_thread_modes.h"

#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// The host has no per-thread TSO switch of this kind; switching off is already the state.
NTSTATUS set_hardware_tso_control(const SetHardwareTSOControlParams* params) {
  uint8_t enable = params->Enable;
  errno = ENOSYS;
  return enable ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
}

NTSTATUS set_kernel_unaligned_atomic_control() {
  errno = ENOSYS;
  return STATUS_NOT_SUPPORTED;
}

// Address, length and advice go to the host unchanged; errno stays as madvise set it.
NTSTATUS madvise_range(const MadviseParams* params) {
  void* address = (void*)(uintptr_t)params->Address;
  if (madvise(address, (size_t)params->Length, params->Advice) != 0) return STATUS_INTERNAL_ERROR;
  return STATUS_SUCCESS;
}

// Naming address ranges is not offered; the caller treats this as a failed request.
NTSTATUS set_vma_name() {
  errno = ENOSYS;
  return STATUS_INTERNAL_ERROR;
}

// The descriptor belongs to the handler from the call on and is closed on every path. A base
// below the hint is of no use to the caller, so that mapping is removed again.
NTSTATUS map_file(MapFileParams* params) {
  uint64_t hint = params->Hint;
  size_t length = (size_t)params->Length;
  void* base =
      mmap((void*)(uintptr_t)hint, length, PROT_READ, MAP_SHARED | MAP_NORESERVE, params->FD, 0);
  close(params->FD);
  if (base == MAP_FAILED) {
    params->Address = 0;
    return STATUS_INTERNAL_ERROR;
  }
  if ((uint64_t)(uintptr_t)base < hint) {
    munmap(base, length);
    params->Address = 0;
    return STATUS_INTERNAL_ERROR;
  }
  params->Address = (uint64_t)(uintptr_t)base;
  return STATUS_SUCCESS;
}

NTSTATUS get_pid(GetPIDParams* params) {
  params->PID = (int32_t)getpid();
  return STATUS_SUCCESS;
}

NTSTATUS jit_write_protect_supported() {
  return pthread_jit_write_protect_supported_np() ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

// Enable is widened without change: 2 stays 2, 0x80 stays 128.
NTSTATUS jit_write_protect(const JITWriteProtectParams* params) {
  pthread_jit_write_protect_np((int)params->Enable);
  return STATUS_SUCCESS;
}
