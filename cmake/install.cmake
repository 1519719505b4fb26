# What `cmake --install` puts where, and the Debian package that CPack makes of the same files
# (`cpack -G DEB` in the build tree). The native start, its manual page and the native library
# with its header go where a Linux user looks for them; the two deliverables go under
# share/tovo/<target>/, where whoever packages the layer for its real hosts takes them.
include(GNUInstallDirs)

install(TARGETS start RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS arm64ecruk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/hostlib/host_calls.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/launcher/start.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TOVO_DELIVERABLES_DIR ${CMAKE_INSTALL_DATADIR}/tovo)
# Each image where this machine builds it (cmake/parts.cmake).
if(TOVO_START_EXE)
  install(FILES ${PE_BINARY_DIR}/start.exe DESTINATION ${TOVO_DELIVERABLES_DIR}/aarch64-windows)
endif()
if(TOVO_MACHO_LIBRARY)
  install(FILES ${CMAKE_BINARY_DIR}/macos/libarm64ecruk.so
          DESTINATION ${TOVO_DELIVERABLES_DIR}/arm64-macos)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovo-start)
set(CPACK_PACKAGE_VENDOR "Tovo")
set(CPACK_PACKAGE_CONTACT "Tovo maintainers <maintainers@users.noreply.c-seed-2acc622c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Tovo's console launcher start and the libarm64ecruk host library")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "start, the Windows console launcher of the Tovo compatibility layer, built for Linux
over a POSIX stand-in of the Win32 calls it makes, with its manual page; libarm64ecruk,
the host library of the Ruk emulator's ARM64EC module, built for Linux, with its header;
and the two deliverables for the layer's real hosts: start.exe for Windows on Arm64 and
the libarm64ecruk dylib for macOS on arm64.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's dependencies are read off the ELF files by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
