# SPDX-License-Identifier: MIT
# The table tests: one source of expectations, built against the native library
# (tests/hostlib) and against the Mach-O image under emulation (tests/hostlib/emulated).
set(HOSTLIB_TABLE_TESTS simple_calls stats_region threads tso_probe)
