// SPDX-License-Identifier: MIT
// macOS's descriptor and process-id calls.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int close(int fd);
int ftruncate(int fd, off_t length);
pid_t getpid(void);
uid_t geteuid(void);

#ifdef __cplusplus
}
#endif
