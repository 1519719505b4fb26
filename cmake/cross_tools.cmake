# The cross builds run with their own toolchain files, which name clang-14 and lld-14 whatever
# compiler builds the native tree; the image checks read the results with LLVM's tools. All of
# them are looked for here, at configure time, so that a missing one is named with its Debian
# package now rather than deep inside a cross build's own configure step.
#
# tovo_require_tools(<what they are for> <program> <package> [<program> <package>...]) stops
# the configure with the list of what is missing. Other cross builds call it for their tools.
function(tovo_require_tools purpose)
  set(pairs ${ARGN})
  set(missing "")
  set(packages "")
  while(pairs)
    list(POP_FRONT pairs program package)
    string(MAKE_C_IDENTIFIER "TOVO_TOOL_${program}" variable)
    find_program(${variable} ${program})
    if(NOT ${variable})
      string(APPEND missing "\n  ${program} (Debian package ${package})")
      list(APPEND packages ${package})
    endif()
  endwhile()
  if(missing)
    list(REMOVE_DUPLICATES packages)
    list(JOIN packages " " package_list)
    message(FATAL_ERROR "${purpose} need these programs, which were not found:${missing}\n"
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
