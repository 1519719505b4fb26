# The Mach-O deliverable from the same sources (cmake/toolchain-macos-arm64.cmake provides
# the target, the linker and TOVO_MACOS_SYSROOT).
add_library(arm64ecruk SHARED ${HOSTLIB_TABLE_SOURCES} ${HOSTLIB_SOURCES})
target_compile_options(arm64ecruk PRIVATE ${HOSTLIB_FLAGS})
set_target_properties(arm64ecruk PROPERTIES
  OUTPUT_NAME arm64ecruk
  SUFFIX .so
  INSTALL_NAME_DIR @rpath
  BUILD_WITH_INSTALL_NAME_DIR ON)
# The table is the only export; everything else becomes local when linked.
target_link_options(arm64ecruk PRIVATE -Wl,-exported_symbol,___tovo_unix_call_funcs)
target_link_libraries(arm64ecruk PRIVATE ${TOVO_MACOS_SYSROOT}/libSystem.tbd)
