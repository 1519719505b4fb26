// SPDX-License-Identifier: MIT
// Stand-in for: GetBinaryTypeW, and the classification of a file as an image of this host, a
// PE image or neither, which CreateProcessW and ShellExecuteExW share.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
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

// The bytes of a file's header that its classification reads first.
#define HEADER_BYTES 64

// What a classification read of an open file: its status and its header.
struct classified_read {
  struct stat status;
  unsigned char head[HEADER_BYTES];
  ssize_t head_bytes;
};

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
                                            standin_file_identity* identity,
                                            classified_read* seen) {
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
  if (fstat(fd, &seen->status) != 0 || !S_ISREG(seen->status.st_mode)) {
    if (S_ISDIR(seen->status.st_mode)) *error = ERROR_ACCESS_DENIED;
    close(fd);
    return standin_image_other;
  }
  identity->device = seen->status.st_dev;
  identity->inode = seen->status.st_ino;
  const unsigned char* head = seen->head;
  ssize_t got = seen->head_bytes = pread(fd, seen->head, HEADER_BYTES, 0);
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

// The ELF program GetBinaryTypeW classified last, kept open: CreateProcessW asks about the same
// file next, and takes it from here instead of opening and reading it again. What is handed
// on is the open file itself, checked against what its classification saw (its status, as
// the name's stat gives it now, and its header, read again through it), never an answer kept by
// the file's name or times alone: a file renamed over the name, or one written since, is
// classified again. What runs is then the file the descriptor holds.
struct kept_classification {
  char* unix_path;  // the name classified; null when nothing is kept
  int descriptor;
  classified_read seen;
  DWORD binary_type;
};

// Whoever takes the kept record out under the lock owns it: two threads never share its
// descriptor.
static pthread_mutex_t kept_lock = PTHREAD_MUTEX_INITIALIZER;
static kept_classification kept_image = {nullptr, -1, {}, 0};

// Puts `record` in the place of the kept one (null, -1 to empty it) and returns what was there.
static kept_classification exchange_kept_image(kept_classification record) {
  pthread_mutex_lock(&kept_lock);
  kept_classification was = kept_image;
  kept_image = record;
  pthread_mutex_unlock(&kept_lock);
  return was;
}

static void dispose_of(kept_classification* record) {
  if (record->descriptor >= 0) close(record->descriptor);
  free(record->unix_path);
}

bool standin_forget_kept_image() {
  kept_classification was = exchange_kept_image(kept_classification{nullptr, -1, {}, 0});
  dispose_of(&was);
  return was.descriptor >= 0;
}

// Whether the file's status is as it was for what its classification depends on beyond its
// header (read again apart): the file itself, and who may execute it (the mode and owners, and
// the change time, which an access list's change moves too).
static bool same_status(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_mode == b->st_mode &&
         a->st_uid == b->st_uid && a->st_gid == b->st_gid &&
         a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

// Whether the kept file is still what `unix_path` (whose stat is *named) leads to, unchanged
// since its classification; its descriptor then passes to `identity`, and what was read of it
// to *seen. Whatever the answer, nothing stays kept.
static bool take_kept_image(const char* unix_path, const struct stat* named, DWORD* binary_type,
                            standin_file_identity* identity, classified_read* seen) {
  kept_classification kept = exchange_kept_image(kept_classification{nullptr, -1, {}, 0});
  if (!kept.unix_path) return false;
  const classified_read* then = &kept.seen;
  // The name's stat is the kept file's own status where it leads to the same file: the
  // descriptor needs no fstat of its own.
  unsigned char head[HEADER_BYTES];
  bool same = strcmp(kept.unix_path, unix_path) == 0 && same_status(named, &then->status) &&
              pread(kept.descriptor, head, HEADER_BYTES, 0) == then->head_bytes &&
              memcmp(head, then->head, (size_t)then->head_bytes) == 0;
  if (!same) {
    dispose_of(&kept);
    return false;
  }
  identity->device = named->st_dev;
  identity->inode = named->st_ino;
  identity->descriptor = kept.descriptor;
  *binary_type = kept.binary_type;
  *seen = *then;
  free(kept.unix_path);
  return true;
}

// Classifies the file; *seen receives its status and header where it was opened.
static standin_image_kind classify_file(const char* unix_path, const struct stat* status,
                                        DWORD* binary_type, DWORD* error,
                                        standin_file_identity* identity, classified_read* seen) {
  identity->descriptor = -1;
  struct stat st;
  if (status && !S_ISLNK(status->st_mode)) {
    st = *status;
  } else if (stat(unix_path, &st) != 0) {
    *error = standin_path_error(unix_path, errno);
    return standin_image_missing;
  }
  if (take_kept_image(unix_path, &st, binary_type, identity, seen)) {
    *error = ERROR_BAD_EXE_FORMAT;
    return standin_image_host;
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
  standin_image_kind kind = classify_contents(unix_path, &type, error, identity, seen);
  if (kind == standin_image_host || kind == standin_image_pe) *binary_type = type;
  return kind;
}

standin_image_kind standin_classify_image_file(const char* unix_path, const struct stat* status,
                                               DWORD* binary_type, DWORD* error,
                                               standin_file_identity* identity) {
  classified_read seen;
  return classify_file(unix_path, status, binary_type, error, identity, &seen);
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
  standin_file_identity identity;
  classified_read seen;
  standin_image_kind kind =
      classify_file(path, known ? &status : nullptr, &type, &error, &identity, &seen);
  if (identity.descriptor >= 0) {
    // An ELF program, kept open for the CreateProcessW that is likely to follow.
    kept_classification was =
        exchange_kept_image(kept_classification{path, identity.descriptor, seen, type});
    dispose_of(&was);
  } else {
    free(path);
  }
  if (kind != standin_image_host && kind != standin_image_pe) {
    SetLastError(error);
    return FALSE;
  }
  *binary_type = type;
  return TRUE;
}
