# SPDX-License-Identifier: MIT
# Included by each cross toolchain file: flags in the environment (CFLAGS, CXXFLAGS, LDFLAGS,
# ASMFLAGS, which dpkg-buildflags sets for a package build) are meant for the host's compiler,
# and a cross target takes only its own. CMake reads them after the toolchain file.
foreach(variable CFLAGS CXXFLAGS LDFLAGS ASMFLAGS)
  unset(ENV{${variable}})
endforeach()
