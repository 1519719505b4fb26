# SPDX-License-Identifier: MIT
# How a part of the tree is looked for (cmake/parts.cmake says what each part needs). Only the
# native start and the native library are always built; every other part is skipped, with one
# line naming what is missing and its Debian package, when a tool it needs is not found.
# TOVO_REQUIRE_ALL turns every such skip into a configure error (CI sets it, so that a lost tool
# cannot quietly shrink what is checked). tovo_summary ends the configure with what is built
# and what is skipped.
include(FeatureSummary)

option(TOVO_REQUIRE_ALL "Stop the configure when any part's tools are missing, instead of \
skipping that part" OFF)

# Looks for one program (found on PATH), file (an absolute path that must exist) or package
# (PACKAGE:<Name>, found when the caller's find_package set <Name>_FOUND). A program is kept in
# TOVO_TOOL_<program as a C identifier>, e.g. TOVO_TOOL_llvm_rc_14.
function(tovo_look_for item result)
  if(item MATCHES "^PACKAGE:(.*)$")
    set(found ${${CMAKE_MATCH_1}_FOUND})
  elseif(IS_ABSOLUTE ${item})
    set(found FALSE)
    if(EXISTS ${item})
      set(found TRUE)
    endif()
  else()
    string(MAKE_C_IDENTIFIER "TOVO_TOOL_${item}" variable)
    find_program(${variable} ${item})
    set(found ${${variable}})
  endif()
  if(found)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# tovo_part(<variable> <title> <what it is>
#           [REQUIRED] [NEEDS <condition>...] [TOOLS <tool> <Debian package>...])
#
# Sets <variable> to ON when the part is built and OFF when it is skipped. A NEEDS condition is
# a variable that must be true: a switch (BUILD_TESTING, TOVO_WITH_CROSS) or another part; the
# part is skipped, without looking for its tools, when one is false. TOOLS are pairs of what
# tovo_look_for finds and the Debian package that brings it. A REQUIRED part stops the
# configure when a tool is missing, as every part does under TOVO_REQUIRE_ALL. Why a part is
# skipped is kept for tovo_skipped_test.
function(tovo_part variable title description)
  cmake_parse_arguments(PARSE_ARGV 3 part "REQUIRED" "" "NEEDS;TOOLS")
  set(why "")
  foreach(condition IN LISTS part_NEEDS)
    if(NOT ${condition})
      get_property(needed_title GLOBAL PROPERTY TOVO_PART_TITLE_${condition})
      if(needed_title)
        set(why "needs ${needed_title}, which is skipped")
      else()
        set(why "${condition} is OFF")
      endif()
      break()
    endif()
  endforeach()

  if(NOT why)
    set(missing "")
    set(packages "")
    set(pairs ${part_TOOLS})
    while(pairs)
      list(POP_FRONT pairs tool package)
      tovo_look_for(${tool} found)
      if(NOT found)
        string(REGEX REPLACE "^PACKAGE:" "" tool ${tool})
        list(APPEND missing ${tool})
        list(APPEND packages ${package})
      endif()
    endwhile()
    if(missing)
      list(REMOVE_DUPLICATES packages)
      list(JOIN missing ", " missing_list)
      list(JOIN packages " " package_list)
      if(part_REQUIRED OR TOVO_REQUIRE_ALL)
        message(FATAL_ERROR "${title} (${description}) needs what was not found: "
                            "${missing_list}\nInstall it with: apt-get install ${package_list}\n"
                            "(.ci/run installs everything the build and the tests need.)")
      endif()
      set(why "not found: ${missing_list} (apt-get install ${package_list})")
    endif()
  endif()

  set_property(GLOBAL PROPERTY TOVO_PART_TITLE_${variable} "${title}")
  if(why)
    message(STATUS "Skipping ${title}: ${why}")
    set_property(GLOBAL PROPERTY TOVO_PART_WHY_${variable} "${title} is skipped (${why})")
    add_feature_info("${title}" OFF "${description}; skipped: ${why}")
    set(${variable} OFF PARENT_SCOPE)
  else()
    add_feature_info("${title}" ON "${description}")
    set(${variable} ON PARENT_SCOPE)
  endif()
endfunction()

# tovo_skipped_test(<name> <condition>...): when a condition is false, registers <name> as a
# test that ctest reports as skipped, saying why, and sets TOVO_SKIPPED in the caller. A test
# group whose part is skipped thus shows in every ctest run rather than vanishing.
function(tovo_skipped_test name)
  set(TOVO_SKIPPED FALSE PARENT_SCOPE)
  foreach(condition IN LISTS ARGN)
    if(NOT ${condition})
      get_property(why GLOBAL PROPERTY TOVO_PART_WHY_${condition})
      if(NOT why)
        set(why "${condition} is OFF")
      endif()
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${why}")
      set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
      set(TOVO_SKIPPED TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# What is built and what is skipped, at the end of the configure.
function(tovo_summary)
  feature_summary(WHAT ENABLED_FEATURES DESCRIPTION "Built:" QUIET_ON_EMPTY)
  feature_summary(WHAT DISABLED_FEATURES DESCRIPTION "Skipped:" QUIET_ON_EMPTY)
endfunction()
