// SPDX-License-Identifier: MIT
// Stand-in for the host's per-thread JIT write protection, which Linux does not have:
// pthread_jit_write_protect_supported_np, pthread_jit_write_protect_np.
#include "hostlib_thread_modes.h"

// Writable and executable mappings are not toggled per thread here.
int pthread_jit_write_protect_supported_np(void) {
  return 0;
}

// Nothing to switch where protection is not supported.
void pthread_jit_write_protect_np(int) {}
