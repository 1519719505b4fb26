# Asks cmake/cross_tools.cmake for the real cross tools, which are installed, and for one that
# is not: the configure must stop naming that one and its package, and only that one.
include(${TOVO_SOURCE_DIR}/cmake/cross_tools.cmake)
tovo_require_tools("Test builds" clang-14 clang-14 tovo-no-such-tool-14 tovo-no-such-package)
