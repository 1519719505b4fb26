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

DWORD standin_attributes(const char* unix_path, const struct stat* info) {
  if (S_ISDIR(info->st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (access(unix_path, W_OK) != 0 && (errno == EACCES || errno == EROFS))
    return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

// --- GetFullPathNameW -------------------------------------------------------------------

// The current directory as a Windows name, "Z:\...", into the empty `cwd`; false when memory
// ran out.
static bool current_directory(standin_wide_text* cwd) {
  char room[256];
  char* unix_cwd = standin_current_directory(room, sizeof room);
  if (!unix_cwd) return standin_wide_text_append_string(cwd, u"Z:\\");
  WCHAR* name = standin_windows_path(unix_cwd);
  if (unix_cwd != room) free(unix_cwd);
  bool appended = standin_wide_text_append_string(cwd, name ? name : u"Z:\\");
  free(name);
  return appended;
}

// Where one name of a path is: `units` units from `start`.
struct name_span {
  size_t start;
  size_t units;
};

// Resolves "." and ".." in `rest` (which follows the root) and joins it to `root` into the
// empty `full`, each name normalised as the path walk does (standin_trimmed_component); a
// trailing separator stays, and a last name trimmed to nothing leaves one. False when memory
// ran out.
static bool normalise(const WCHAR* root, size_t root_units, const WCHAR* rest, size_t rest_units,
                      standin_wide_text* full) {
  name_span* names = nullptr;
  size_t count = 0, capacity = 0;
  bool trailing = rest_units > 0 && rest[rest_units - 1] == u'\\';
  size_t i = 0;
  while (i < rest_units) {
    while (i < rest_units && rest[i] == u'\\') i++;
    size_t start = i;
    while (i < rest_units && rest[i] != u'\\') i++;
    if (i == start) continue;
    bool last = i == rest_units;
    size_t kept = standin_trimmed_component(rest + start, i - start, last);
    const WCHAR* name = rest + start;
    if (kept == 0) {
      trailing = trailing || last;
      continue;
    }
    if (kept == 1 && name[0] == u'.') continue;
    if (kept == 2 && name[0] == u'.' && name[1] == u'.') {
      if (count > 0) count--;
      continue;
    }
    name_span* grown =
        static_cast<name_span*>(standin_grow(names, &capacity, count + 1, sizeof *names));
    if (!grown) {
      free(names);
      return false;
    }
    names = grown;
    names[count++] = name_span{start, kept};
  }
  bool joined =
      standin_wide_text_append(full, root, root_units) && standin_wide_text_append(full, u"\\", 1);
  for (size_t n = 0; joined && n < count; n++) {
    joined = standin_wide_text_append(full, rest + names[n].start, names[n].units);
    if (joined && (n + 1 < count || trailing)) joined = standin_wide_text_append(full, u"\\", 1);
  }
  free(names);
  return joined;
}

// Whether the `units` units at `name` begin with `prefix`.
static bool starts_with(const WCHAR* name, size_t units, const WCHAR* prefix) {
  size_t length = standin_wide_length(prefix);
  return units >= length && !memcmp(name, prefix, length * sizeof(WCHAR));
}

// Normalises `root` and `rest` after it, with the rest of the current directory `cwd` between
// them ("X:name" relative to the current directory, or a relative name): `cwd`'s drive is the
// root.
static bool normalise_in(const standin_wide_text* cwd, const WCHAR* rest, size_t rest_units,
                         standin_wide_text* full) {
  standin_wide_text joined{};
  bool built = standin_wide_text_append(&joined, cwd->data + 2, cwd->length - 2) &&
               standin_wide_text_append(&joined, u"\\", 1) &&
               standin_wide_text_append(&joined, rest, rest_units) &&
               normalise(cwd->data, 2, standin_wide_text_string(&joined), joined.length, full);
  standin_wide_text_free(&joined);
  return built;
}

// A name whose last component is a reserved device name, not in a verbatim or device form,
// has the device's name for its full name: "File path formats on Windows systems", legacy
// devices: "the DOS device path for CON.TXT is \\.\CON" (the name before its extension, in the
// letters written, its trailing blanks left out). The name as given decides, not its full
// name: ".." that leads to a directory "nul" is that directory. False when memory ran out.
static bool device_path(const WCHAR* file_name, standin_wide_text* full) {
  size_t units = standin_wide_length(file_name);
  if (starts_with(file_name, units, u"\\\\?\\") || starts_with(file_name, units, u"\\\\.\\"))
    return true;
  size_t start = units;
  while (start > 0 && !is_slash(file_name[start - 1]) && !(start == 2 && file_name[1] == u':'))
    start--;
  const WCHAR* last = file_name + start;
  if (start == units || !standin_reserved_device_name(last, units - start)) return true;
  size_t base = 0;
  while (base < units - start && last[base] != u'.' && last[base] != u':') base++;
  while (base > 0 && last[base - 1] == u' ') base--;
  standin_wide_text device{};
  if (!standin_wide_text_append(&device, u"\\\\.\\", 4) ||
      !standin_wide_text_append(&device, last, base)) {
    standin_wide_text_free(&device);
    return false;
  }
  standin_wide_text_free(full);
  *full = device;
  return true;
}

// The full name of `file_name` into the empty `full`; false when memory ran out.
static bool full_path_of(const WCHAR* file_name, standin_wide_text* full) {
  if (!standin_wide_text_append_string(full, file_name)) return false;
  size_t units = full->length;
  if (starts_with(full->data, units, u"\\\\?\\"))
    return true;                   // verbatim names are taken as they are
  standin_wide_text copy = *full;  // the name, its slashes made backslashes
  *full = standin_wide_text{};
  WCHAR* name = copy.data;
  for (size_t i = 0; i < units; i++)
    if (name[i] == u'/') name[i] = u'\\';
  bool built;
  if (starts_with(name, units, u"\\\\.\\")) {
    built = normalise(u"\\\\.", 3, name + 3, units - 3, full);
  } else if (starts_with(name, units, u"\\\\")) {
    // \\server\share is the root of a network name.
    size_t server_end = 2;
    while (server_end < units && name[server_end] != u'\\') server_end++;
    size_t share_end = server_end + 1;
    while (share_end < units && name[share_end] != u'\\') share_end++;
    if (server_end >= units || share_end >= units) {
      *full = copy;
      return true;
    }
    built = normalise(name, share_end, name + share_end, units - share_end, full);
  } else if (units >= 2 && is_letter(name[0]) && name[1] == u':') {
    standin_wide_text cwd{};
    if (units > 2 && name[2] == u'\\') {
      built = normalise(name, 2, name + 2, units - 2, full);
    } else if (!current_directory(&cwd)) {
      built = false;
    } else if (standin_upper_case(name[0]) == standin_upper_case(cwd.data[0])) {
      // "X:name": relative to the current directory when X: is its drive, else to X:'s root.
      built = normalise_in(&cwd, name + 2, units - 2, full);
    } else {
      standin_wide_text rest{};
      built = standin_wide_text_append(&rest, u"\\", 1) &&
              standin_wide_text_append(&rest, name + 2, units - 2) &&
              normalise(name, 2, rest.data, rest.length, full);
      standin_wide_text_free(&rest);
    }
    standin_wide_text_free(&cwd);
  } else {
    standin_wide_text cwd{};
    built = current_directory(&cwd);
    if (built && name[0] == u'\\')
      built = normalise(cwd.data, 2, name, units, full);
    else if (built)
      built = normalise_in(&cwd, name, units, full);
    standin_wide_text_free(&cwd);
  }
  standin_wide_text_free(&copy);
  return built;
}

extern "C" DWORD WINAPI GetFullPathNameW(LPCWSTR file_name, DWORD size, LPWSTR buffer,
                                         LPWSTR* file_part) {
  if (!file_name || !file_name[0]) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  standin_wide_text full{};
  if (!full_path_of(file_name, &full) || !device_path(file_name, &full)) {
    standin_wide_text_free(&full);
    return standin_out_of_memory(DWORD{0});
  }
  DWORD result;
  if (!buffer || size < full.length + 1) {
    result = static_cast<DWORD>(full.length + 1);
  } else {
    memcpy(buffer, full.data, (full.length + 1) * sizeof(WCHAR));
    if (file_part) {
      size_t last = full.length;
      while (last > 0 && full.data[last - 1] != u'\\') last--;
      *file_part = last == 0 || last == full.length ? nullptr : buffer + last;
    }
    result = static_cast<DWORD>(full.length);
  }
  standin_wide_text_free(&full);
  return result;
}

// --- GetFileAttributesW -----------------------------------------------------------------

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR file_name) {
  if (!file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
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
  // A backslash in a Unix name has no Windows form: that name would be another file's; nor
  // has a character Windows forbids in names.
  if (!standin_unix_name_has_windows_form(unix_path, bytes)) {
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
