// libarm64ecruk: the parameter records, status codes and handler table shared with the
// emulator module, and the library's internal operations behind the table.
#pragma once

#include <stdint.h>

typedef int32_t NTSTATUS;

#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBu)
#define STATUS_INTERNAL_ERROR ((NTSTATUS)0xC00000E5u)

// The records are the wire format: little-endian, natural alignment, fixed offsets.

struct SetHardwareTSOControlParams {
  uint8_t Enable;
};

struct MadviseParams {
  uint64_t Address;
  uint64_t Length;
  int32_t Advice;
  uint32_t Reserved;  // filler, not read
};

struct GetSHMStatsVMAParams {
  uint64_t Address;  // in: 0 selects create mode; out (create mode): the region's base or 0
  uint32_t Size;
  uint32_t ReservationSize;
  uint64_t Hint;
};

struct MapFileParams {
  int32_t FD;
  uint32_t Reserved;  // filler, not read
  uint64_t Length;
  uint64_t Hint;
  uint64_t Address;
};

struct GetPIDParams {
  int32_t PID;
};

struct JITWriteProtectParams {
  uint8_t Enable;
};

enum HardwareTSOStatus : uint32_t {
  Available = 0,
  DisabledByUser = 1,
  InvalidSetting = 2,
  Unavailable = 3,
};

struct ProbeHardwareTSOParams {
  int64_t SyscallNumber;
  uint32_t Status;    // a HardwareTSOStatus
  uint32_t Reserved;  // filler, never written
};

static_assert(sizeof(SetHardwareTSOControlParams) == 1, "SetHardwareTSOControlParams");
static_assert(__builtin_offsetof(SetHardwareTSOControlParams, Enable) == 0, "Enable");

static_assert(sizeof(MadviseParams) == 24, "MadviseParams");
static_assert(__builtin_offsetof(MadviseParams, Address) == 0, "Address");
static_assert(__builtin_offsetof(MadviseParams, Length) == 8, "Length");
static_assert(__builtin_offsetof(MadviseParams, Advice) == 16, "Advice");

static_assert(sizeof(GetSHMStatsVMAParams) == 24, "GetSHMStatsVMAParams");
static_assert(__builtin_offsetof(GetSHMStatsVMAParams, Address) == 0, "Address");
static_assert(__builtin_offsetof(GetSHMStatsVMAParams, Size) == 8, "Size");
static_assert(__builtin_offsetof(GetSHMStatsVMAParams, ReservationSize) == 12, "ReservationSize");
static_assert(__builtin_offsetof(GetSHMStatsVMAParams, Hint) == 16, "Hint");

static_assert(sizeof(MapFileParams) == 32, "MapFileParams");
static_assert(__builtin_offsetof(MapFileParams, FD) == 0, "FD");
static_assert(__builtin_offsetof(MapFileParams, Length) == 8, "Length");
static_assert(__builtin_offsetof(MapFileParams, Hint) == 16, "Hint");
static_assert(__builtin_offsetof(MapFileParams, Address) == 24, "Address");

static_assert(sizeof(GetPIDParams) == 4, "GetPIDParams");
static_assert(__builtin_offsetof(GetPIDParams, PID) == 0, "PID");

static_assert(sizeof(JITWriteProtectParams) == 1, "JITWriteProtectParams");
static_assert(__builtin_offsetof(JITWriteProtectParams, Enable) == 0, "Enable");

static_assert(sizeof(HardwareTSOStatus) == 4, "HardwareTSOStatus");
static_assert(sizeof(ProbeHardwareTSOParams) == 16, "ProbeHardwareTSOParams");
static_assert(__builtin_offsetof(ProbeHardwareTSOParams, SyscallNumber) == 0, "SyscallNumber");
static_assert(__builtin_offsetof(ProbeHardwareTSOParams, Status) == 8, "Status");

// The table's index order is the interface with the emulator module.
enum {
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
  RUK_CALL_COUNT = 11,
};

typedef NTSTATUS (*unix_call_handler)(void* params);

// The library's one export. The dispatcher calls entry i with the request's record.
extern "C" __attribute__((visibility("default")))
const unix_call_handler __tovo_unix_call_funcs[RUK_CALL_COUNT];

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
// SyscallNumber and Status, never bytes 12 to 15.
RUK_INTERNAL void probe_hardware_tso(ProbeHardwareTSOParams* params, const uint32_t* entry,
                                     tso_switch_fn switch_mode);
