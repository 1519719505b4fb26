# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the Debian packages that CPack makes of the same files
# (`cpack -G DEB` in the build tree). Two components, one package each:
#   native  tovo-start: the native start, installed as tovo-start (a bare `start` on PATH
#           would clash with other programs), its manual page, and libarm64ecruk as a module
#           in a private directory, loaded with dlopen, with its header tovo/host_calls.h;
#   images  tovo-images (Architecture: all): start.exe for Windows on Arm64 and the
#           libarm64ecruk dylib for macOS on arm64, the same bytes whatever host builds them.
# Binaries are installed stripped; the build tree keeps its unstripped `start` for the tests.
include(GNUInstallDirs)

set(TOVO_SOURCE_PACKAGE tovo)
set(TOVO_NATIVE_PACKAGE tovo-start)
set(TOVO_IMAGES_PACKAGE tovo-images)
set(CPACK_PACKAGE_CONTACT "Tovo maintainers <maintainers@users.noreply.c-seed-2acc622c.example>")

# The module's private directory: under the multiarch triplet where the compiler has one.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TOVO_MODULE_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/tovo)
else()
  set(TOVO_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/tovo)
endif()
set(TOVO_IMAGES_DIR ${CMAKE_INSTALL_DATADIR}/tovo)
# The cross-built images are packaged where this machine builds them (cmake/parts.cmake).
if(TOVO_START_EXE OR TOVO_MACHO_LIBRARY)
  set(TOVO_INSTALL_IMAGES ON)
else()
  set(TOVO_INSTALL_IMAGES OFF)
endif()

# The installed files made in the build tree: the stripped program and module, the manual page
# with the version in its footer, and each package's changelog, all compressed as Debian
# ships them (gzip -9n: no name or time stamp, so the bytes depend on the content alone).
set(TOVO_STAGED_DIR ${CMAKE_BINARY_DIR}/installed)
set(TOVO_MAN_PAGE ${TOVO_STAGED_DIR}/tovo-start.1)
configure_file(${PROJECT_SOURCE_DIR}/launcher/tovo-start.1 ${TOVO_MAN_PAGE} @ONLY)
# The changelog's date: SOURCE_DATE_EPOCH where set, for a reproducible package.
string(TIMESTAMP TOVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${TOVO_STAGED_DIR}/changelog @ONLY)

find_program(TOVO_GZIP gzip REQUIRED)
# The package's program is linked dynamically even where the build tree's start is static
# (TOVO_STATIC_START): then start_dynamic, the same program, is packaged instead (and
# llvm-strip refuses the static program's relocation section anyway).
if(TOVO_STATIC_START)
  set(TOVO_PACKAGED_START start_dynamic)
else()
  set(TOVO_PACKAGED_START start)
endif()
add_custom_command(OUTPUT ${TOVO_STAGED_DIR}/tovo-start
  COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment
          -o ${TOVO_STAGED_DIR}/tovo-start $<TARGET_FILE:${TOVO_PACKAGED_START}>
  DEPENDS ${TOVO_PACKAGED_START} VERBATIM)
add_custom_command(OUTPUT ${TOVO_STAGED_DIR}/libarm64ecruk.so
  COMMAND ${CMAKE_STRIP} --strip-unneeded --remove-section=.comment
          -o ${TOVO_STAGED_DIR}/libarm64ecruk.so $<TARGET_FILE:arm64ecruk>
  DEPENDS arm64ecruk VERBATIM)
foreach(file tovo-start.1 changelog)
  add_custom_command(OUTPUT ${TOVO_STAGED_DIR}/${file}.gz
    COMMAND ${TOVO_GZIP} -9nkf ${TOVO_STAGED_DIR}/${file}
    DEPENDS ${TOVO_STAGED_DIR}/${file} VERBATIM)
endforeach()
add_custom_target(installed_files ALL DEPENDS
  ${TOVO_STAGED_DIR}/tovo-start ${TOVO_STAGED_DIR}/libarm64ecruk.so
  ${TOVO_STAGED_DIR}/tovo-start.1.gz ${TOVO_STAGED_DIR}/changelog.gz)

install(PROGRAMS ${TOVO_STAGED_DIR}/tovo-start DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT native)
install(FILES ${TOVO_STAGED_DIR}/libarm64ecruk.so DESTINATION ${TOVO_MODULE_DIR} COMPONENT native)
install(FILES ${PROJECT_SOURCE_DIR}/include/tovo/host_calls.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tovo COMPONENT native)
install(FILES ${TOVO_STAGED_DIR}/tovo-start.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT native)

set(TOVO_COMPONENTS native)
if(TOVO_START_EXE)
  install(FILES ${PE_BINARY_DIR}/start.exe DESTINATION ${TOVO_IMAGES_DIR}/aarch64-windows
          COMPONENT images)
endif()
if(TOVO_MACHO_LIBRARY)
  install(FILES ${CMAKE_BINARY_DIR}/macos/libarm64ecruk.so
          DESTINATION ${TOVO_IMAGES_DIR}/arm64-macos COMPONENT images)
endif()
if(TOVO_INSTALL_IMAGES)
  list(APPEND TOVO_COMPONENTS images)
endif()

# Each package's copyright and changelog, where Debian keeps them.
foreach(component IN LISTS TOVO_COMPONENTS)
  string(TOUPPER ${component} upper)
  set(package ${TOVO_${upper}_PACKAGE})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${TOVO_STAGED_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TOVO_COMPONENTS})
set(CPACK_PACKAGE_VENDOR "The Tovo developers")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${TOVO_SOURCE_PACKAGE})
# Tovo is a layer that runs another system's programs: Debian's section for those.
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_NATIVE_PACKAGE_NAME ${TOVO_NATIVE_PACKAGE})
# The package's dependencies are read off the ELF files by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_NATIVE_PACKAGE_SHLIBDEPS ON)
# The description's first line is the summary; CPack indents the others by one column.
set(CPACK_DEBIAN_NATIVE_DESCRIPTION "Tovo's console launcher and ARM64EC host library, native build
tovo-start is start, the Windows console launcher of the Tovo compatibility
layer, built for Linux over a POSIX stand-in of the Win32 calls it makes:
it starts a program or opens a document, and can wait for it and pass on
its exit code. The package also holds libarm64ecruk, the host library of
the Ruk emulator's ARM64EC module, built for Linux as a module loaded with
dlopen, and its C and C++ header tovo/host_calls.h.")

set(CPACK_DEBIAN_IMAGES_PACKAGE_NAME ${TOVO_IMAGES_PACKAGE})
set(CPACK_DEBIAN_IMAGES_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_IMAGES_DESCRIPTION "Tovo's start.exe and libarm64ecruk images for their hosts
The two deliverables of Tovo built for their real hosts: start.exe, the
console launcher for Windows on Arm64 (PE32+), and libarm64ecruk.so, the
emulator's host library for macOS on arm64 (Mach-O). They are installed
under /usr/share/tovo for whoever assembles the layer for those hosts;
nothing on this system runs them.")
include(CPack)
