// SPDX-License-Identifier: MIT
/* A child with no C library: its whole run is the exit system call, so what a launcher adds
   is not hidden behind the child's own start-up. */
void _start(void) {
#if defined(__x86_64__)
  __asm__ volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
#elif defined(__aarch64__)
  __asm__ volatile("mov x8, #93\n\tmov x0, #0\n\tsvc #0");
#else
#error "no exit system call for this machine"
#endif
  for (;;) {
  }
}
