# Asks cmake/cross_tools.cmake for the real cross tools, which are installed, and for a
# program and a file that are there and one that is not: the configure must stop naming that
# one and its package, and only that one.
include(${TOVO_SOURCE_DIR}/cmake/cross_tools.cmake)
tovo_require_tools("Test builds" clang-14 clang-14 ${CMAKE_CURRENT_LIST_FILE} tovo-this-file
                   tovo-no-such-tool-14 tovo-no-such-package)
