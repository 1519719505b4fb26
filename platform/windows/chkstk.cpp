// SPDX-License-Identifier: MIT
// The stack probe that arm64 Windows code calls before it lowers the stack pointer by more
// than a page: x15 holds the frame size divided by 16. One word in each 4 KiB page of the new
// frame is read, from the top down and ending at the frame's lowest byte, so that the guard
// page below the stack is met in order and the stack grows. The caller lowers sp itself, so
// the probe moves nothing: it may change only x16, x17 and the flags, and keeps x15 and every
// other register.
extern "C" __attribute__((naked)) void __chkstk(void) {
  __asm__(
      "lsl x16, x15, #4\n"
      "mov x17, sp\n"
      "sub x16, x17, x16\n"  // the frame's lowest address
      "1:\n"
      "sub x17, x17, #4096\n"
      "cmp x17, x16\n"
      "csel x17, x16, x17, lo\n"  // never below the frame
      "ldr xzr, [x17]\n"
      "cmp x17, x16\n"
      "b.hi 1b\n"
      "ret\n");
}
