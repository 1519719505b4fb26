// SPDX-License-Identifier: MIT
// macOS's per-thread JIT write protection (Apple silicon): writable and executable MAP_JIT
// pages are switched per thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int pthread_jit_write_protect_supported_np(void);
void pthread_jit_write_protect_np(int enabled);

#ifdef __cplusplus
}
#endif
