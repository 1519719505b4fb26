// SPDX-License-Identifier: MIT
// libarm64ecruk's interface with the emulator module: the status codes, the parameter records
// and the index of each entry of the exported handler table. The header compiles as C (C11 or
// later) and as C++, and every name it declares carries the library's prefix, so it sits
// beside the Windows headers of the caller's side without a clash.
#ifndef TOVO_HOST_CALLS_H
#define TOVO_HOST_CALLS_H

#include <stdint.h>

#ifdef __cplusplus
#define RUK_LAYOUT_CHECK(condition, what) static_assert(condition, what)
extern "C" {
#else
#define RUK_LAYOUT_CHECK(condition, what) _Static_assert(condition, what)
#endif

// A 32-bit NTSTATUS in the standard Windows encoding.
typedef int32_t RukStatus;

#define RUK_STATUS_SUCCESS ((RukStatus)0x00000000)
#define RUK_STATUS_NOT_SUPPORTED ((RukStatus)0xC00000BBu)
#define RUK_STATUS_INTERNAL_ERROR ((RukStatus)0xC00000E5u)

// The records are the wire format: little-endian, natural alignment, fixed offsets.

typedef struct RukSetHardwareTSOControlParams {
  uint8_t Enable;
} RukSetHardwareTSOControlParams;

typedef struct RukMadviseParams {
  uint64_t Address;
  uint64_t Length;
  int32_t Advice;
  uint32_t Reserved;  // filler, not read
} RukMadviseParams;

typedef struct RukGetSHMStatsVMAParams {
  uint64_t Address;  // in: 0 selects create mode; out (create mode): the region's base or 0
  uint32_t Size;
  uint32_t ReservationSize;
  uint64_t Hint;
} RukGetSHMStatsVMAParams;

typedef struct RukMapFileParams {
  int32_t FD;
  uint32_t Reserved;  // filler, not read
  uint64_t Length;
  uint64_t Hint;
  uint64_t Address;
} RukMapFileParams;

typedef struct RukGetPIDParams {
  int32_t PID;
} RukGetPIDParams;

typedef struct RukJITWriteProtectParams {
  uint8_t Enable;
} RukJITWriteProtectParams;

// The values of RukProbeHardwareTSOParams.Status.
enum RukHardwareTSOStatus {
  RUK_TSO_AVAILABLE = 0,
  RUK_TSO_DISABLED_BY_USER = 1,
  RUK_TSO_INVALID_SETTING = 2,
  RUK_TSO_UNAVAILABLE = 3
};

typedef struct RukProbeHardwareTSOParams {
  int64_t SyscallNumber;
  uint32_t Status;    // a RukHardwareTSOStatus
  uint32_t Reserved;  // filler, never written
} RukProbeHardwareTSOParams;

RUK_LAYOUT_CHECK(sizeof(RukSetHardwareTSOControlParams) == 1, "SetHardwareTSOControlParams");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukSetHardwareTSOControlParams, Enable) == 0, "Enable");

RUK_LAYOUT_CHECK(sizeof(RukMadviseParams) == 24, "MadviseParams");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukMadviseParams, Address) == 0, "Address");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukMadviseParams, Length) == 8, "Length");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukMadviseParams, Advice) == 16, "Advice");

RUK_LAYOUT_CHECK(sizeof(RukGetSHMStatsVMAParams) == 24, "GetSHMStatsVMAParams");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukGetSHMStatsVMAParams, Address) == 0, "Address");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukGetSHMStatsVMAParams, Size) == 8, "Size");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukGetSHMStatsVMAParams, ReservationSize) == 12,
                 "ReservationSize");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukGetSHMStatsVMAParams, Hint) == 16, "Hint");

RUK_LAYOUT_CHECK(sizeof(RukMapFileParams) == 32, "MapFileParams");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukMapFileParams, FD) == 0, "FD");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukMapFileParams, Length) == 8, "Length");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukMapFileParams, Hint) == 16, "Hint");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukMapFileParams, Address) == 24, "Address");

RUK_LAYOUT_CHECK(sizeof(RukGetPIDParams) == 4, "GetPIDParams");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukGetPIDParams, PID) == 0, "PID");

RUK_LAYOUT_CHECK(sizeof(RukJITWriteProtectParams) == 1, "JITWriteProtectParams");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukJITWriteProtectParams, Enable) == 0, "Enable");

RUK_LAYOUT_CHECK(sizeof(RukProbeHardwareTSOParams) == 16, "ProbeHardwareTSOParams");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukProbeHardwareTSOParams, SyscallNumber) == 0,
                 "SyscallNumber");
RUK_LAYOUT_CHECK(__builtin_offsetof(RukProbeHardwareTSOParams, Status) == 8, "Status");

// The table's index order is the interface with the emulator module.
enum RukCall {
  RUK_CALL_SET_HARDWARE_TSO_CONTROL = 0,
  RUK_CALL_SET_KERNEL_UNALIGNED_ATOMIC_CONTROL = 1,
  RUK_CALL_MADVISE = 2,
  RUK_CALL_SET_VMA_NAME = 3,
  RUK_CALL_GET_SHM_STATS_VMA = 4,
  RUK_CALL_DELETE_SHM_STATS_FILE = 5,
  RUK_CALL_MAP_FILE = 6,
  RUK_CALL_GET_PID = 7,
  RUK_CALL_JIT_WRITE_PROTECT_SUPPORTED = 8,
  RUK_CALL_JIT_WRITE_PROTECT = 9,
  RUK_CALL_PROBE_HARDWARE_TSO = 10,
  RUK_CALL_COUNT = 11
};

// An entry takes its request's record (null where the record is not read).
typedef RukStatus (*RukHandler)(void* params);

// The library's one export, looked up by name: the dispatcher calls entry i with the request's
// record.
__attribute__((
    visibility("default"))) extern const RukHandler __tovo_unix_call_funcs[RUK_CALL_COUNT];

#ifdef __cplusplus
}
#endif
#undef RUK_LAYOUT_CHECK

#endif
