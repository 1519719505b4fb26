// SPDX-License-Identifier: MIT
// The four entry points: each binds itself at first use to the service that ntdll.dll exports
// by name, or to its local fallback, and from then on is one indirect call.
#include "debug_channel.h"
#include "fallback.h"

#include "../platform/win32/windows.h"

typedef const char* (*strdup_service)(const char* text);
typedef int (*output_service)(const char* text);
typedef unsigned char (*channel_flags_service)(dbg_channel* channel);
typedef int (*header_service)(unsigned cls, dbg_channel* channel, const char* function);

static FARPROC bound_strdup;
static FARPROC bound_output;
static FARPROC bound_channel_flags;
static FARPROC bound_header;

// Looks `name` up in the already loaded ntdll.dll and caches it (or the fallback) in *cache.
// Two threads binding at once store the same address; the caller's last error survives.
static FARPROC bind_service(FARPROC* cache, const char* name, FARPROC fallback) {
  DWORD saved_error = GetLastError();
  FARPROC address = nullptr;
  HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
  if (ntdll) address = GetProcAddress(ntdll, name);
  if (!address) address = fallback;
  (void)__atomic_exchange_n(cache, address, __ATOMIC_ACQ_REL);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  FARPROC bound = __atomic_load_n(cache, __ATOMIC_RELAXED);
  SetLastError(saved_error);
  return bound;
}

static FARPROC service(FARPROC* cache, const char* name, FARPROC fallback) {
  FARPROC bound = __atomic_load_n(cache, __ATOMIC_RELAXED);
  if (bound) return bound;
  return bind_service(cache, name, fallback);
}

const char* dbg_strdup(const char* text) {
  FARPROC f = service(&bound_strdup, "__tovo_dbg_strdup", (FARPROC)fallback_strdup);
  return ((strdup_service)f)(text);
}

int dbg_output(const char* text) {
  FARPROC f = service(&bound_output, "__tovo_dbg_output", (FARPROC)fallback_output);
  return ((output_service)f)(text);
}

unsigned char dbg_get_channel_flags(dbg_channel* channel) {
  FARPROC f = service(&bound_channel_flags, "__tovo_dbg_get_channel_flags",
                      (FARPROC)fallback_get_channel_flags);
  return ((channel_flags_service)f)(channel);
}

int dbg_header(unsigned cls, dbg_channel* channel, const char* function) {
  FARPROC f = service(&bound_header, "__tovo_dbg_header", (FARPROC)fallback_header);
  return ((header_service)f)(cls, channel, function);
}
