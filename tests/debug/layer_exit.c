// SPDX-License-Identifier: MIT
// Linked into the aarch64 builds of the debug layers, which are compiled with
// -finstrument-functions: every function of a layer calls the exit hook below just before it
// returns, and so returns with x18 overwritten, as a Linux function may leave it. The image
// that calls a service survives only through a thunk that puts its thread block back: an
// address handed to the image without one fails the tests.

__attribute__((no_instrument_function, visibility("hidden"))) void __cyg_profile_func_enter(
    void* function, void* call_site) {
  (void)function, (void)call_site;
}

__attribute__((no_instrument_function, visibility("hidden"))) void __cyg_profile_func_exit(
    void* function, void* call_site) {
  (void)function, (void)call_site;
  __asm__ volatile("mov x18, #0x5a5a" ::: "x18");
}
