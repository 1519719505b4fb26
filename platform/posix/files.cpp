// SPDX-License-Identifier: MIT
// Stand-in for: GetFullPathNameW, GetFileAttributesW, CreateFileW (opening existing files and
// directories for reading), GetFinalPathNameByHandleW, over the Unix file system, and the
// file handle's close (standin_close_file).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "standin.h"

// Access rights that only read; anything else asks for more than the stand-in opens with.
static const DWORD read_only_access =
    GENERIC_READ | 0x20000000u /* GENERIC_EXECUTE */ | 0x0001u /* FILE_READ_DATA */ |
    0x0008u /* FILE_READ_EA */ | 0x0020u /* FILE_EXECUTE */ | 0x0080u /* FILE_READ_ATTRIBUTES */ |
    0x00020000u /* READ_CONTROL */ | 0x00100000u /* SYNCHRONIZE */;
// Flags that change nothing for a read-only open here: backup semantics (checked apart),
// sequential scan and random access (hints). The low 16 bits are attributes, which an open of
// an existing file ignores.
static const DWORD accepted_flags = FILE_FLAG_BACKUP_SEMANTICS |
                                    0x08000000u /* FILE_FLAG_SEQUENTIAL_SCAN */ |
                                    0x10000000u /* FILE_FLAG_RANDOM_ACCESS */ | 0x0000FFFFu;

struct file_record {
  standin_handle header;
  int fd;
  char* unix_path;  // as opened; the name when /proc can't tell the real one
};

static bool is_slash(WCHAR c) {
  return c == u'/' || c == u'\\';
}

static bool is_letter(WCHAR c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

static bool is_verbatim(const WCHAR* name) {
  return is_slash(name[0]) && is_slash(name[1]) && name[2] == u'?' && is_slash(name[3]);
}

// Wildcards name no one file; Windows refuses them outside the verbatim "\\?\" names.
static bool has_wildcard(const WCHAR* name) {
  if (is_verbatim(name)) return false;
  for (; *name; name++)
    if (*name == u'*' || *name == u'?') return true;
  return false;
}

DWORD standin_attributes(const char* unix_path, const struct stat* info) {
  if (S_ISDIR(info->st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (access(unix_path, W_OK) != 0 && (errno == EACCES || errno == EROFS))
    return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

// --- GetFullPathNameW -------------------------------------------------------------------

// The current directory as a Windows name, "Z:\...".
static std::u16string current_directory(void) {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return u"Z:\\";
  WCHAR* name = standin_windows_path(cwd);
  free(cwd);
  std::u16string result = name ? name : u"Z:\\";
  free(name);
  return result;
}

// Resolves "." and ".." in `rest` (which follows the root) and joins it to `root`, each name
// normalised as the path walk does (standin_trimmed_component); a trailing separator stays, and
// a last name trimmed to nothing leaves one.
static std::u16string normalise(const std::u16string& root, const std::u16string& rest) {
  std::vector<std::u16string> names;
  bool trailing = !rest.empty() && rest.back() == u'\\';
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == u'\\') i++;
    size_t start = i;
    while (i < rest.size() && rest[i] != u'\\') i++;
    if (i == start) continue;
    bool last = i == rest.size();
    size_t kept = standin_trimmed_component(rest.data() + start, i - start, last);
    std::u16string name = rest.substr(start, kept);
    if (name.empty()) {
      trailing = trailing || last;
      continue;
    }
    if (name == u".") continue;
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::u16string full = root + u'\\';
  for (size_t n = 0; n < names.size(); n++) {
    full += names[n];
    if (n + 1 < names.size() || trailing) full += u'\\';
  }
  return full;
}

static std::u16string full_path_of(std::u16string name) {
  if (name.compare(0, 4, u"\\\\?\\") == 0) return name;  // verbatim names are taken as they are
  for (char16_t& c : name)
    if (c == u'/') c = u'\\';
  if (name.compare(0, 4, u"\\\\.\\") == 0) return normalise(u"\\\\.", name.substr(3));
  if (name.compare(0, 2, u"\\\\") == 0) {
    // \\server\share is the root of a network name.
    size_t server_end = name.find(u'\\', 2);
    if (server_end == std::u16string::npos) return name;
    size_t share_end = name.find(u'\\', server_end + 1);
    if (share_end == std::u16string::npos) return name;
    return normalise(name.substr(0, share_end), name.substr(share_end));
  }
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == u':') {
    std::u16string drive = name.substr(0, 2);
    std::u16string rest = name.substr(2);
    if (!rest.empty() && rest[0] == u'\\') return normalise(drive, rest);
    // "X:name": relative to the current directory when X: is its drive, else to X:'s root.
    std::u16string cwd = current_directory();
    if (standin_upper_case(drive[0]) == standin_upper_case(cwd[0]))
      return normalise(cwd.substr(0, 2), cwd.substr(2) + u'\\' + rest);
    return normalise(drive, u'\\' + rest);
  }
  std::u16string cwd = current_directory();
  if (name[0] == u'\\') return normalise(cwd.substr(0, 2), name);
  return normalise(cwd.substr(0, 2), cwd.substr(2) + u'\\' + name);
}

extern "C" DWORD WINAPI GetFullPathNameW(LPCWSTR file_name, DWORD size, LPWSTR buffer,
                                         LPWSTR* file_part) try {
  if (!file_name || !file_name[0]) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::u16string full = full_path_of(file_name);
  if (!buffer || size < full.size() + 1) return static_cast<DWORD>(full.size() + 1);
  memcpy(buffer, full.c_str(), (full.size() + 1) * sizeof(WCHAR));
  if (file_part) {
    size_t last = full.find_last_of(u'\\');
    *file_part =
        last == std::u16string::npos || last + 1 == full.size() ? nullptr : buffer + last + 1;
  }
  return static_cast<DWORD>(full.size());
} catch (const std::bad_alloc&) {
  return standin_out_of_memory(DWORD{0});
} catch (const std::length_error&) {
  return standin_out_of_memory(DWORD{0});
}

// --- GetFileAttributesW -----------------------------------------------------------------

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR file_name) {
  if (!file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (has_wildcard(file_name)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD error;
  bool missing, known;
  struct stat info;
  char* path = standin_unix_path_status(file_name, &error, &missing, &info, &known);
  if (!path) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes;
  if (missing) {
    // Its directory was read and holds no such name: a probe that misses costs no more.
    SetLastError(ERROR_FILE_NOT_FOUND);
    attributes = INVALID_FILE_ATTRIBUTES;
  } else if (known || lstat(path, &info) == 0) {
    // The lookup's own lstat of the path, where it made one, is the one this would make.
    // GetFileAttributesW: "If the path points to a symbolic link, the function returns
    // attributes for the symbolic link", a reparse point, whether or not its target exists;
    // a link to a directory is a directory link.
    if (S_ISLNK(info.st_mode)) {
      attributes = FILE_ATTRIBUTE_REPARSE_POINT;
      if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
      attributes = standin_attributes(path, &info);
    }
  } else {
    SetLastError(standin_path_error(path, errno));
    attributes = INVALID_FILE_ATTRIBUTES;
  }
  free(path);
  return attributes;
}

// --- CreateFileW ------------------------------------------------------------------------

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD access, DWORD share_mode,
                                     LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                                     DWORD flags_and_attributes, HANDLE template_file) {
  if (!file_name || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Only reading opens of existing files are supported here.
  if (disposition != OPEN_EXISTING || (access & ~read_only_access) ||
      (flags_and_attributes & ~accepted_flags)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (has_wildcard(file_name)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error;
  char* path = standin_unix_path(file_name, &error);
  if (!path) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE result = INVALID_HANDLE_VALUE;
  struct stat info;
  int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK;  // no blocking on a FIFO's open
  if (!(attributes && attributes->bInheritHandle)) flags |= O_CLOEXEC;
  int fd = -1;
  if (stat(path, &info) != 0) {
    error = standin_path_error(path, errno);
  } else if (S_ISDIR(info.st_mode) && !(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS)) {
    error = ERROR_ACCESS_DENIED;  // directories open only with backup semantics
  } else if ((fd = open(path, flags)) < 0) {
    error = standin_path_error(path, errno);
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file_record* record = static_cast<file_record*>(malloc(sizeof(file_record)));
    if (record) {
      *record = file_record{{standin_handle_file, nullptr}, fd, path};
      standin_register_handle(&record->header);
      result = &record->header;
      path = nullptr;  // the record keeps it
    } else {
      close(fd);
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  free(path);
  if (result == INVALID_HANDLE_VALUE) SetLastError(error);
  return result;
}

BOOL standin_close_file(standin_handle* handle) {
  file_record* record = reinterpret_cast<file_record*>(handle);
  int status = close(record->fd);
  free(record->unix_path);
  free(record);
  if (status != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// --- GetFinalPathNameByHandleW ----------------------------------------------------------

// The Windows form of an absolute Unix path after its drive: each run of slashes one
// backslash, the names between converted. Counted only when `out` is null.
static size_t windows_form(const char* unix_path, size_t bytes, WCHAR* out) {
  size_t o = 0;
  for (size_t i = 0; i < bytes;) {
    if (unix_path[i] == '/') {
      if (i == 0 || unix_path[i - 1] != '/') {
        if (out) out[o] = u'\\';
        o++;
      }
      i++;
      continue;
    }
    size_t end = i;
    while (end < bytes && unix_path[end] != '/') end++;
    o += standin_utf16_decode(unix_path + i, end - i, out ? out + o : nullptr);
    i = end;
  }
  return o;
}

// Allocates nothing, so that a launch that opened its file can always learn its name.
extern "C" DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size,
                                                  DWORD flags) {
  file_record* record =
      reinterpret_cast<file_record*>(standin_handle_of(file, standin_handle_file));
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DWORD volume = flags & 0x7u;
  if ((flags & ~(FILE_NAME_OPENED | 0x7u)) ||
      (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE && volume != VOLUME_NAME_GUID &&
       volume != VOLUME_NAME_NT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (volume == VOLUME_NAME_GUID || volume == VOLUME_NAME_NT) {
    SetLastError(ERROR_NOT_SUPPORTED);  // this machine has no volume names of those kinds
    return 0;
  }
  // The real path of the open file, links resolved; the name it was opened by otherwise.
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", record->fd);
  char real[PATH_MAX];
  ssize_t length = readlink(link, real, sizeof real);
  const char* unix_path = real;
  size_t bytes = static_cast<size_t>(length);
  if (!(length > 0 && bytes < sizeof real && real[0] == '/')) {
    unix_path = record->unix_path;
    bytes = strlen(unix_path);
  }
  // A backslash in a Unix name has no Windows form: that name would be another file's.
  if (memchr(unix_path, '\\', bytes)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // "/dir/f" -> "\\?\Z:\dir\f", or "\dir\f" without the volume.
  static const WCHAR dos_lead[] = u"\\\\?\\Z:";
  size_t lead = volume == VOLUME_NAME_DOS ? 6 : 0;
  size_t units = lead + windows_form(unix_path, bytes, nullptr);
  if (!path || size < units + 1) return static_cast<DWORD>(units + 1);
  memcpy(path, dos_lead, lead * sizeof(WCHAR));
  windows_form(unix_path, bytes, path + lead);
  path[units] = 0;
  return static_cast<DWORD>(units);
}
