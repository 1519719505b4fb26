// SPDX-License-Identifier: MIT
// macOS's virtual-memory rules kept over Linux's (and qemu-user's): the 16 KiB page of macOS
// on arm64 for every mapping the image makes, and madvise as macOS advises. The libSystem
// shims call these with Linux's flags; each returns as the Linux call of its name would,
// with a Linux errno that the shim then translates.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace macos_vm {

// The page of macOS on arm64: mappings start on it and cover whole pages of it.
constexpr uint64_t page_size = 16384;

// mmap with Linux's protection and flags under macOS's page: a fixed address or an offset off
// the page fails with EINVAL, the length is rounded up to the page, and a placement left to
// the host starts on the page. `check` (may be null) is asked before anything is mapped, with
// the rounded length, and its failure is the call's. MAP_FAILED on failure.
void* map(void* address, size_t length, int protection, int flags, int fd, int64_t offset,
          int (*check)(int fd, int flags, int protection, size_t length, int64_t offset));

// munmap of whole macOS pages: the address must start a page; the length is rounded up.
int unmap(void* address, size_t length);

// madvise with macOS's advice numbers, answered as macOS answers: 0, or -1 with errno.
int advise(void* address, size_t length, int macos_advice);

}  // namespace macos_vm
