// SPDX-License-Identifier: MIT
// Stand-in for: GetBinaryTypeW, and the classification of a file as an image of this host, a
// PE image or neither, which CreateProcessW and ShellExecuteExW share.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "standin.h"

#if defined(__x86_64__)
const WORD standin_host_machine = IMAGE_FILE_MACHINE_AMD64;
#elif defined(__aarch64__)
const WORD standin_host_machine = IMAGE_FILE_MACHINE_ARM64;
#else
#error "no image machine for this host"
#endif

static uint32_t read_le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// A file that begins with "MZ", as GetBinaryTypeW documents its answers: a PE image is
// SCS_64BIT_BINARY (PE32+) or SCS_32BIT_BINARY (PE32); a new-style header "NE" is a 16-bit
// program, SCS_OS216_BINARY where its target operating system (the byte at 0x36 of that header)
// is OS/2 (1), SCS_WOW_BINARY otherwise; anything else, an MZ header with no new header behind
// it (or none the offset at 0x3C leads to), is an MS-DOS program, SCS_DOS_BINARY. A DLL
// (IMAGE_FILE_DLL, 0x2000, in the PE file header's characteristics) is none: GetBinaryTypeW is
// false for it, with ERROR_BAD_EXE_FORMAT. Every image is Windows': none runs on this host.
static standin_image_kind classify_mz(int fd, const unsigned char* head, size_t got,
                                      DWORD* binary_type) {
  *binary_type = SCS_DOS_BINARY;
  unsigned char header[0x38];
  ssize_t read = got >= 0x40 ? pread(fd, header, sizeof header, read_le32(head + 0x3C)) : 0;
  if (read >= 26 && memcmp(header, "PE\0\0", 4) == 0) {
    if ((header[22] | (header[23] << 8)) & 0x2000) return standin_image_other;
    // The optional header's magic: 0x20B for PE32+.
    *binary_type = (header[24] | (header[25] << 8)) == 0x20B ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
  } else if (read >= 2 && header[0] == 'N' && header[1] == 'E') {
    *binary_type = read > 0x36 && header[0x36] == 1 ? SCS_OS216_BINARY : SCS_WOW_BINARY;
  }
  return standin_image_pe;
}

// Opens the file to read it, never blocking: a FIFO or device put in its place since its stat
// would otherwise hold the open until a writer came. Close-on-exec: the child that runs it
// gets the file from the exec, not as a descriptor.
static int open_to_classify(const char* unix_path) {
  return open(unix_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Reads the file's header and tells what it is; *identity is the file read, and its
// descriptor is kept there for an ELF executable (the one file that can be run by its
// descriptor), -1 otherwise. A file the kernel lets this user execute is a program even when
// its header cannot be read (mode 0711 for another user, say).
static standin_image_kind classify_contents(const char* unix_path, DWORD* binary_type, DWORD* error,
                                            standin_file_identity* identity) {
  *error = ERROR_BAD_EXE_FORMAT;
  identity->descriptor = -1;
  int fd = open_to_classify(unix_path);
  if (fd < 0) {
    int e = errno;
    *error = standin_error_from_errno(e);
    // Without a descriptor or memory nothing is known of the file: that is the failure.
    if (e == EMFILE || e == ENFILE || e == ENOMEM) return standin_image_missing;
    if (access(unix_path, X_OK) == 0) {
      *binary_type = SCS_64BIT_BINARY;  // both hosts are 64-bit
      return standin_image_host;
    }
    return standin_image_other;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    if (S_ISDIR(opened.st_mode)) *error = ERROR_ACCESS_DENIED;
    close(fd);
    return standin_image_other;
  }
  identity->device = opened.st_dev;
  identity->inode = opened.st_ino;
  unsigned char head[64];
  ssize_t got = pread(fd, head, sizeof(head), 0);
  standin_image_kind kind = standin_image_other;
  if (got >= 20 && memcmp(head,
                          "\x7f"
                          "ELF",
                          4) == 0) {
    // Only a file the caller may execute is an executable here.
    if (access(unix_path, X_OK) == 0) {
      kind = standin_image_host;
      *binary_type = head[4] == 2 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
      identity->descriptor = fd;
      return kind;
    }
  } else if (got >= 2 && head[0] == '#' && head[1] == '!') {
    // An executable script is a program of this host, as the kernel runs it; without the
    // execute permission it stays a document.
    if (access(unix_path, X_OK) == 0) {
      kind = standin_image_host;
      *binary_type = SCS_64BIT_BINARY;
    }
  } else if (got >= 2 && head[0] == 'M' && head[1] == 'Z') {
    kind = classify_mz(fd, head, static_cast<size_t>(got), binary_type);
  }
  close(fd);
  return kind;
}

standin_image_kind standin_classify_image(const char* unix_path, DWORD* binary_type, DWORD* error) {
  return standin_classify_image_status(unix_path, nullptr, binary_type, error);
}

standin_image_kind standin_classify_image_status(const char* unix_path, const struct stat* status,
                                                 DWORD* binary_type, DWORD* error) {
  standin_file_identity identity;
  standin_image_kind kind =
      standin_classify_image_file(unix_path, status, binary_type, error, &identity);
  if (identity.descriptor >= 0) close(identity.descriptor);
  return kind;
}

// Every call reads the file: GetBinaryTypeW and then CreateProcessW ask about the same file,
// but an answer kept between them could only be trusted through the file's times, which a
// clock set back, or times that come from another machine's clock, make equal for different
// contents; and CreateProcessW opens an ELF program anyway, to run it by its descriptor.
standin_image_kind standin_classify_image_file(const char* unix_path, const struct stat* status,
                                               DWORD* binary_type, DWORD* error,
                                               standin_file_identity* identity) {
  identity->descriptor = -1;
  struct stat st;
  if (status && !S_ISLNK(status->st_mode)) {
    st = *status;
  } else if (stat(unix_path, &st) != 0) {
    *error = standin_path_error(unix_path, errno);
    return standin_image_missing;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = ERROR_ACCESS_DENIED;
    return standin_image_other;
  }
  *error = ERROR_BAD_EXE_FORMAT;
  if (!S_ISREG(st.st_mode)) return standin_image_other;
  DWORD type = 0;
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  standin_image_kind kind = classify_contents(unix_path, &type, error, identity);
  if (kind == standin_image_host || kind == standin_image_pe) *binary_type = type;
  return kind;
}

extern "C" BOOL WINAPI GetBinaryTypeW(LPCWSTR application_name, LPDWORD binary_type) {
  if (!application_name || !binary_type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = 0;
  bool missing, known;
  struct stat status;
  char* path = standin_unix_path_status(application_name, &error, &missing, &status, &known);
  if (!path) {
    SetLastError(error);
    return FALSE;
  }
  DWORD type = 0;
  standin_image_kind kind =
      standin_classify_image_status(path, known ? &status : nullptr, &type, &error);
  free(path);
  if (kind != standin_image_host && kind != standin_image_pe) {
    SetLastError(error);
    return FALSE;
  }
  *binary_type = type;
  return TRUE;
}
