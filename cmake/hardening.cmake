# SPDX-License-Identifier: MIT
# The hardening a Debian package build takes from dpkg-buildflags (hardening=+all), taken by
# every native build, so that the program the default preset builds, the one the benchmarks
# measure and the one the package ships are compiled and linked alike: the strong stack
# protector, _FORTIFY_SOURCE's checked string and memory calls (they need the optimiser, so
# not in Debug), format-string checks, a read-only relocation table bound at load time
# (RELRO and BIND_NOW), and position-independent executables. The sanitizer builds go without:
# their run time replaces the checked calls. The cross builds have toolchains of their own.
option(TOVO_HARDENING "Build the native tree with the distribution's hardening flags" ON)
if(TOVO_HARDENING AND NOT TOVO_SANITIZED)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong;-Wformat;-Werror=format-security>"
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  # With CMAKE_POSITION_INDEPENDENT_CODE, executables are then linked with -pie as well.
  include(CheckPIESupported)
  check_pie_supported()
endif()
