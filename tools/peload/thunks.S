// SPDX-License-Identifier: MIT
// The import thunks between start.exe (Windows arm64 convention) and the Linux functions that
// serve its imports, and the calls from Linux code into the image. Windows code expects x18
// to hold its thread block at every instruction; the Linux C library uses x18 as a scratch
// register. Each thunk checks x18 on entry, keeps it in x19 across the call and puts it back
// on return. The caller's x19 and return address go to a stack inside the thread block, not
// to sp, so the callee finds the caller's stack arguments where the caller put them.

#define THUNK_STACK_TOP 0x1000
#define THUNK_SLOTS 256

    .text

// Slot n: x16 = n, then the common body. Eight bytes each, so slot n is at stubs + 8 * n.
    .p2align 3
    .globl peload_thunk_stubs
peload_thunk_stubs:
    .set slot, 0
    .rept THUNK_SLOTS
    movz x16, #slot
    b peload_thunk_common
    .set slot, slot + 1
    .endr

    .p2align 2
peload_thunk_common:
    adrp x17, peload_thread_block
    ldr x17, [x17, :lo12:peload_thread_block]
    cmp x17, x18
    b.ne 9f
    ldr x17, [x18, #THUNK_STACK_TOP]
    stp x19, x30, [x17], #16
    str x17, [x18, #THUNK_STACK_TOP]
    mov x19, x18
    adrp x17, peload_thunk_targets
    add x17, x17, :lo12:peload_thunk_targets
    ldr x17, [x17, x16, lsl #3]
    blr x17
    // Fault injection for the tests: leave x18 as a Linux callee may.
    adrp x16, peload_clobber_x18_after_imports
    ldr w16, [x16, :lo12:peload_clobber_x18_after_imports]
    cbz w16, 1f
    mov x18, #0x5a5a
1:
    mov x18, x19
    ldr x16, [x18, #THUNK_STACK_TOP]
    ldp x19, x30, [x16, #-16]!
    str x16, [x18, #THUNK_STACK_TOP]
    ret
9:
    mov x0, x16
    mov x1, x18
    bl peload_x18_broken
    brk #0

// uintptr_t peload_call_image(void* function, uintptr_t argument)
    .p2align 2
    .globl peload_call_image
peload_call_image:
    stp x29, x30, [sp, #-16]!
    mov x29, sp
    adrp x16, peload_thread_block
    ldr x18, [x16, :lo12:peload_thread_block]
    mov x16, x0
    mov x0, x1
    blr x16
    ldp x29, x30, [sp], #16
    ret

// void peload_enter_image(void* entry, uintptr_t argument, void* stack_top, void* x18)
    .p2align 2
    .globl peload_enter_image
peload_enter_image:
    mov sp, x2
    mov x29, #0
    mov x30, #0
    mov x18, x3
    mov x16, x0
    mov x0, x1
    blr x16
    bl exit
    brk #0

    .data
    .p2align 3
    .globl peload_thunk_targets
peload_thunk_targets:
    .zero 8 * THUNK_SLOTS

    .section .note.GNU-stack,"",@progbits
