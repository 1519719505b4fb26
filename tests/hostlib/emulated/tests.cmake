# SPDX-License-Identifier: MIT
# Tests that only the emulated run has: the loader itself and the image's calls into hosts
# that this machine lacks (tests/hostlib/emulated/<name>_test.cpp).
set(HOSTLIB_EMULATED_ONLY_TESTS loader image_imports macos_values shared_memory_model)
