// SPDX-License-Identifier: MIT
// Per-thread host modes that hostlib uses and Linux's headers lack: JIT write protection
// (answered by our stand-in in jit_write_protect.cpp) and the x86-64 compatibility switch
// (absent here, bound weakly so its address reads as null).
#pragma once

extern "C" {
__attribute__((visibility("hidden"))) int pthread_jit_write_protect_supported_np(void);
__attribute__((visibility("hidden"))) void pthread_jit_write_protect_np(int enabled);
int thread_set_x86_64_compat(int enable) __attribute__((weak));
}
