// SPDX-License-Identifier: MIT
// The launcher's and the debug facility's headers for host programs that also use the host's
// stdio (tests, fuzz targets, benchmarks). crt.h declares the run time's own FILE and fwrite,
// which would clash with the host's; here they are renamed while those headers are read.
#pragma once

#include <stdio.h>

#define FILE crt_FILE
#define fwrite crt_fwrite
#include "../../debug/fallback.h"
#include "../../launcher/launch_settings.h"
#undef fwrite
#undef FILE
