// SPDX-License-Identifier: MIT
// The one header launcher/ and debug/ include for platform calls.
#pragma once

#include "crt.h"
#include "win32_api.h"
