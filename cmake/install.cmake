# SPDX-License-Identifier: MIT
# What `cmake --install` puts where. The Debian packages (debian/) split the same files:
#   tovo-start   the native start, installed as tovo-start (a bare `start` on PATH would
#                clash with other programs), its manual page, and libarm64ecruk as a module
#                in a private directory, loaded with dlopen;
#   tovo-dev     the module's header tovo/host_calls.h and its pkg-config file;
#   tovo-images  (Architecture: all) start.exe for Windows on Arm64 and the libarm64ecruk
#                dylib for macOS on arm64, the same bytes whatever host builds them.
# Every mode is set here, not taken from the umask: directories 0755, programs 0755, the rest
# (the module included, as Debian installs shared objects) 0644. CMake creates a destination's
# directories with CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS less the umask, so the
# directories an install creates are given their mode again at its end. `cmake --install --strip`
# strips the program and the module; the package build leaves that to dh_strip, which keeps
# the debug information in the -dbgsym package.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(TOVO_DATA_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(TOVO_PROGRAM_PERMISSIONS ${TOVO_DATA_PERMISSIONS} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)

# The module's private directory: under the multiarch triplet where the compiler has one.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TOVO_MODULE_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/tovo)
  set(TOVO_PKGCONFIG_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
else()
  set(TOVO_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/tovo)
  set(TOVO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
set(TOVO_IMAGES_DIR ${CMAKE_INSTALL_DATADIR}/tovo)

# Every directory the install may create, from the prefix (".") down, and which of them it
# does create: those missing before its first file.
set(TOVO_INSTALL_DIRS .)
foreach(destination ${CMAKE_INSTALL_BINDIR} ${TOVO_MODULE_DIR} ${TOVO_PKGCONFIG_DIR}
                    ${CMAKE_INSTALL_INCLUDEDIR}/tovo ${CMAKE_INSTALL_MANDIR}/man1
                    ${TOVO_IMAGES_DIR}/aarch64-windows ${TOVO_IMAGES_DIR}/arm64-macos)
  set(directory "")
  string(REPLACE "/" ";" components ${destination})
  foreach(component IN LISTS components)
    string(APPEND directory ${component})
    list(APPEND TOVO_INSTALL_DIRS ${directory})
    string(APPEND directory /)
  endforeach()
endforeach()
list(REMOVE_DUPLICATES TOVO_INSTALL_DIRS)
install(CODE "
  set(tovo_created_dirs \"\")
  foreach(directory ${TOVO_INSTALL_DIRS})
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${directory}\")
    if(NOT EXISTS \"\${path}\")
      list(APPEND tovo_created_dirs \"\${path}\")
    endif()
  endforeach()")

# The manual page with the version in its footer, readable in the build tree with man -l.
set(TOVO_STAGED_DIR ${CMAKE_BINARY_DIR}/installed)
set(TOVO_MAN_PAGE ${TOVO_STAGED_DIR}/tovo-start.1)
configure_file(${PROJECT_SOURCE_DIR}/launcher/tovo-start.1 ${TOVO_MAN_PAGE} @ONLY)

# The installed program is linked dynamically even where the build tree's start is static
# (TOVO_STATIC_START): then start_dynamic, the same program, is installed instead.
if(TOVO_STATIC_START)
  set(TOVO_INSTALLED_START start_dynamic)
else()
  set(TOVO_INSTALLED_START start)
endif()
install(PROGRAMS $<TARGET_FILE:${TOVO_INSTALLED_START}> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME tovo-start PERMISSIONS ${TOVO_PROGRAM_PERMISSIONS})
# install(PROGRAMS) leaves --strip to the project.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tovo-start\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(TARGETS arm64ecruk LIBRARY DESTINATION ${TOVO_MODULE_DIR}
        PERMISSIONS ${TOVO_DATA_PERMISSIONS})
install(FILES ${TOVO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        PERMISSIONS ${TOVO_DATA_PERMISSIONS})
install(FILES ${PROJECT_SOURCE_DIR}/include/tovo/host_calls.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tovo PERMISSIONS ${TOVO_DATA_PERMISSIONS})

# The pkg-config file names the prefix the install is made for, which `--prefix` may change
# after the configure: it is written at install time.
set(TOVO_PKGCONFIG_FILE ${TOVO_STAGED_DIR}/arm64ecruk.pc)
install(CODE "
  set(TOVO_PKGCONFIG_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(TOVO_PKGCONFIG_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(TOVO_PKGCONFIG_MODULEDIR \"${TOVO_MODULE_DIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/arm64ecruk.pc.in\" \"${TOVO_PKGCONFIG_FILE}\" @ONLY)")
install(FILES ${TOVO_PKGCONFIG_FILE} DESTINATION ${TOVO_PKGCONFIG_DIR}
        PERMISSIONS ${TOVO_DATA_PERMISSIONS})

# The cross-built images, where this machine builds them (cmake/parts.cmake).
if(TOVO_START_EXE)
  install(FILES ${PE_BINARY_DIR}/start.exe DESTINATION ${TOVO_IMAGES_DIR}/aarch64-windows
          PERMISSIONS ${TOVO_DATA_PERMISSIONS})
endif()
if(TOVO_MACHO_LIBRARY)
  install(FILES ${CMAKE_BINARY_DIR}/macos/libarm64ecruk.so
          DESTINATION ${TOVO_IMAGES_DIR}/arm64-macos PERMISSIONS ${TOVO_DATA_PERMISSIONS})
endif()

install(CODE "
  foreach(path IN LISTS tovo_created_dirs)
    if(IS_DIRECTORY \"\${path}\")
      file(CHMOD \"\${path}\" PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
    endif()
  endforeach()")
