// SPDX-License-Identifier: MIT
// The project's headers for benchmark code, after the host's stdio (the run time's FILE and
// fwrite of platform/win32/crt.h would clash with it).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../tests/support/host_includes.h"
