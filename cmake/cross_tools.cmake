# The cross builds run with their own toolchain files, which name clang-14 and lld-14 whatever
# compiler builds the native tree; the image checks read the results with LLVM's tools. All of
# them are looked for here, at configure time, so that a missing one is named with its Debian
# package now rather than deep inside a cross build's own configure step.
#
# tovo_require_tools(<what they are for> <program> <package> [<program> <package>...]) stops
# the configure with the list of what is missing. A program given as an absolute path is a
# file that must exist (a cross library, say). Other cross builds call it for their tools.
function(tovo_require_tools purpose)
  set(pairs ${ARGN})
  set(missing "")
  set(packages "")
  while(pairs)
    list(POP_FRONT pairs program package)
    string(MAKE_C_IDENTIFIER "TOVO_TOOL_${program}" variable)
    if(IS_ABSOLUTE ${program})
      set(${variable} "")
      if(EXISTS ${program})
        set(${variable} ${program})
      endif()
    else()
      find_program(${variable} ${program})
    endif()
    if(NOT ${variable})
      string(APPEND missing "\n  ${program} (Debian package ${package})")
      list(APPEND packages ${package})
    endif()
  endwhile()
  if(missing)
    list(REMOVE_DUPLICATES packages)
    list(JOIN packages " " package_list)
    message(FATAL_ERROR "${purpose} need these, which were not found:${missing}\n"
                        "Install them with: apt-get install ${package_list}\n"
                        "(.ci/run installs everything the build and the tests need.)")
  endif()
endfunction()

tovo_require_tools(
  "The cross builds of start.exe and of the Mach-O libarm64ecruk (clang and lld whatever \
compiler builds the native tree) and their image checks"
  clang-14 clang-14
  clang++-14 clang-14
  lld-link-14 lld-14
  ld64.lld-14 lld-14
  ld.lld-14 lld-14
  llvm-rc-14 llvm-14
  llvm-dlltool-14 llvm-14
  llvm-ar-14 llvm-14
  llvm-ranlib-14 llvm-14
  llvm-readobj-14 llvm-14
  llvm-objdump-14 llvm-14
  llvm-nm-14 llvm-14
  ninja ninja-build)

# The loaders that execute the deliverables here are aarch64 Linux programs, cross-built with
# the same clang against Debian's cross C and C++ libraries and run under qemu-aarch64.
tovo_require_tools(
  "The emulated runs of the deliverables (aarch64 Linux loaders under qemu-aarch64)"
  qemu-aarch64 qemu-user
  /usr/aarch64-linux-gnu/lib/libc.so.6 libc6-arm64-cross
  /usr/aarch64-linux-gnu/lib/Scrt1.o libc6-dev-arm64-cross
  /usr/lib/gcc-cross/aarch64-linux-gnu/12/crtbeginS.o libgcc-12-dev-arm64-cross
  /usr/lib/gcc-cross/aarch64-linux-gnu/12/libstdc++.so libstdc++-12-dev-arm64-cross)
