// SPDX-License-Identifier: MIT
// macOS's per-thread errno (reached through __error) and its error numbers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int* __error(void);
#define errno (*__error())

#ifdef __cplusplus
}
#endif

#define EPERM 1
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define EBADF 9
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EEXIST 17
#define EINVAL 22
#define ENFILE 23
#define EMFILE 24
#define EFBIG 27
#define ENOSPC 28
#define ENAMETOOLONG 63
#define ENOSYS 78
#define ENOTSUP 45
