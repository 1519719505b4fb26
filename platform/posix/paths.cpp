// SPDX-License-Identifier: MIT
// Inside the stand-in: Windows names of Unix files. Drive Z: is the Unix root, "\\?\unix"
// followed by an absolute Unix path names that file directly, and names are found case-blind
// like Windows's. Implements standin_unix_path, standin_windows_path and standin_path_error.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "standin.h"

static bool is_slash(WCHAR c) {
  return c == u'/' || c == u'\\';
}

static bool is_letter(WCHAR c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// One component of the path being built, whether the file it names is known to exist (past
// a missing component nothing is looked up any more), and the name as the caller wrote it,
// for the case-blind lookup (it points into the caller's string).
struct path_part {
  standin_text name;
  bool exists;
  const WCHAR* written;
  size_t units;
};

// The parts of a path being built.
struct path_parts {
  path_part* items;
  size_t count;
  size_t capacity;
};

// A new last part with an empty name; null when memory ran out.
static path_part* add_part(path_parts* parts, bool exists, const WCHAR* written, size_t units) {
  path_part* grown = static_cast<path_part*>(
      standin_grow(parts->items, &parts->capacity, parts->count + 1, sizeof(path_part)));
  if (!grown) return nullptr;
  parts->items = grown;
  path_part* part = &grown[parts->count++];
  *part = path_part{standin_text{}, exists, written, units};
  return part;
}

static void drop_last_part(path_parts* parts) {
  standin_text_free(&parts->items[--parts->count].name);
}

static void free_parts(path_parts* parts) {
  while (parts->count > 0) drop_last_part(parts);
  free(parts->items);
}

// The part's name becomes `name`; false when memory ran out.
static bool rename_part(path_part* part, const char* name) {
  standin_text_clear(&part->name);
  return standin_text_append_string(&part->name, name);
}

// "/" and the first `count` parts, into the empty `path`; false when memory ran out.
static bool join_parts(const path_parts* parts, size_t count, standin_text* path) {
  if (count == 0) return standin_text_append(path, "/", 1);
  for (size_t i = 0; i < count; i++) {
    const standin_text* name = &parts->items[i].name;
    if (!standin_text_append(path, "/", 1) || !standin_text_append(path, name->data, name->length))
      return false;
  }
  return true;
}

// Appends one Windows path component, as Windows reads it (standin_component_rule): a name
// not in the verbatim form ("\\?\") is normalised first, then "." stays, ".." goes up (never
// above the root), and a name trimmed to nothing is left out. Whether it exists is settled by
// look_up_parts. 0, or the error of a name Windows refuses or reads as no file of the tree;
// ERROR_NOT_ENOUGH_MEMORY when memory ran out.
static DWORD append_component(path_parts* parts, const WCHAR* name, size_t units, bool last,
                              bool verbatim) {
  if (!verbatim) {
    units = standin_trimmed_component(name, units, last);
    if (units == 0) return 0;
    if (units == 1 && name[0] == u'.') return 0;
    if (units == 2 && name[0] == u'.' && name[1] == u'.') {
      if (parts->count > 0) drop_last_part(parts);
      return 0;
    }
  }
  DWORD refused = standin_component_rule(name, units, last, verbatim, &units);
  if (refused) return refused;
  // Converted straight into the part's name.
  path_part* part = add_part(parts, false, name, units);
  char* room =
      part ? standin_text_extend(&part->name, standin_utf8_encode(name, units, nullptr)) : nullptr;
  if (!room) return ERROR_NOT_ENOUGH_MEMORY;
  standin_utf8_encode(name, units, room);
  return 0;
}

static bool is_resource_error(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_TOO_MANY_OPEN_FILES;
}

// The case-blind lookup of a part in the directory `at`/`path`, from the directory's listing
// (read once while it is unchanged); the part's name becomes the one found. A directory that
// could not be read for want of memory or descriptors sets *failure: its names are unknown;
// so does a name found that there is no memory to copy.
static bool find_case_blind(int at, const char* path, path_part* part, DWORD* failure) {
  DWORD error;
  standin_listing* listing = standin_read_directory(at, path, &error);
  if (!listing && is_resource_error(error)) *failure = error;
  const char* found =
      listing ? standin_listing_find(listing, nullptr, part->written, part->units) : nullptr;
  if (!found) return false;
  if (rename_part(part, found)) return true;
  *failure = ERROR_NOT_ENOUGH_MEMORY;
  return false;
}

// This process's effective user, asked of the kernel once (it does not change while start runs).
static uid_t effective_user(void) {
  static uid_t user = static_cast<uid_t>(-1);  // no user has this id
  if (user == static_cast<uid_t>(-1)) user = geteuid();
  return user;
}

// The first strategy of look_up_parts, for the usual case: the name as written. One lstat
// tells it before anything is walked; true when it found the file (every part exists, and
// *status is its lstat).
static bool look_up_as_written(path_parts* parts, size_t known, DWORD* failure,
                               struct stat* status) {
  standin_text whole{};
  bool joined = join_parts(parts, parts->count, &whole);
  bool found = joined && lstat(whole.data, status) == 0;
  standin_text_free(&whole);
  if (!joined) *failure = ERROR_NOT_ENOUGH_MEMORY;
  if (found)
    for (size_t i = known; i < parts->count; i++) parts->items[i].exists = true;
  return found || !joined;
}

// The second: the last part's directory exists as written, and its kept listing (or one
// lstat and, failing that, the case-blind lookup in it) tells the last part. False when that
// directory is not there as written, which leaves the walk.
static bool look_up_last_in_its_directory(path_parts* parts, size_t known, bool* last_missing,
                                          DWORD* failure) {
  path_part* p = parts->items;
  size_t count = parts->count;
  struct stat info;
  standin_text parent{};
  if (!join_parts(parts, count - 1, &parent)) {
    standin_text_free(&parent);
    *failure = ERROR_NOT_ENOUGH_MEMORY;
    return true;
  }
  if (!(parent.length < PATH_MAX && stat(parent.data, &info) == 0 && S_ISDIR(info.st_mode))) {
    standin_text_free(&parent);
    return false;
  }
  for (size_t i = known; i + 1 < count; i++) p[i].exists = true;
  path_part& last = p[count - 1];
  // The listing tells what a lookup in the directory would find only where the directory may
  // be searched; elsewhere a lookup fails with its own error. The kernel takes the owner's
  // bits for the owner alone, so another user may search only where both the group's and
  // the others' bits allow it (whichever of the two applies); anything else takes the walk.
  uid_t user = effective_user();
  bool searchable = info.st_uid == user
                        ? (info.st_mode & S_IXUSR) != 0
                        : (info.st_mode & (S_IXGRP | S_IXOTH)) == (S_IXGRP | S_IXOTH);
  standin_listing* listing = searchable ? standin_kept_listing(&info) : nullptr;
  if (listing) {
    const char* found = standin_listing_find(listing, last.name.data, last.written, last.units);
    if (found && !rename_part(&last, found)) *failure = ERROR_NOT_ENOUGH_MEMORY;
    last.exists = found != nullptr;
    *last_missing = !last.exists;
  } else {
    standin_text full{};
    bool root = parent.length == 1;  // "/"
    if (!standin_text_append(&full, parent.data, root ? 0 : parent.length) ||
        !standin_text_append(&full, "/", 1) ||
        !standin_text_append(&full, last.name.data, last.name.length)) {
      *failure = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      bool looked = full.length < PATH_MAX;
      last.exists = looked && lstat(full.data, &info) == 0;
      if (!last.exists) {
        bool absent = looked && errno == ENOENT;
        last.exists = find_case_blind(AT_FDCWD, parent.data, &last, failure);
        *last_missing = absent && !last.exists && !*failure;
      }
    }
    standin_text_free(&full);
  }
  standin_text_free(&parent);
  return true;
}

// The third, for anything else: one walk from the root, a directory descriptor a part, each
// part exactly first, then case-blind in its directory, nothing past a missing part. The
// directories on the way are opened several parts at a time, as many as one call may name,
// twice as many after each success and one after a failure: a chain the kernel resolves
// exactly then costs a few calls, and one with parts found case-blind costs at most twice the
// bytes of the parts it passes, so a path costs time linear in its length however many parts
// it has.
static void walk_from_the_root(path_parts* parts, size_t known, DWORD* failure) {
  path_part* p = parts->items;
  size_t count = parts->count;
  struct stat info;
  int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && (errno == EMFILE || errno == ENFILE)) *failure = ERROR_TOO_MANY_OPEN_FILES;
  size_t chunk = 1;
  standin_text joined{};
  size_t i = 0;
  while (i < count && dir >= 0) {
    standin_text_clear(&joined);
    size_t j = i;
    bool copied = true;
    while (copied && j + 1 < count && j - i < chunk &&
           joined.length + p[j].name.length + 1 < PATH_MAX) {
      copied = (j == i || standin_text_append(&joined, "/", 1)) &&
               standin_text_append(&joined, p[j].name.data, p[j].name.length);
      j++;
    }
    if (!copied) {
      *failure = ERROR_NOT_ENOUGH_MEMORY;  // a name that could not be copied: the caller reports it
      break;
    }
    if (j > i) {
      int next = openat(dir, joined.data, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next >= 0) {
        for (size_t k = i; k < j; k++) p[k].exists = true;
        close(dir);
        dir = next;
        i = j;
        chunk *= 2;
        continue;
      }
      chunk = 1;
    }
    // One part: exactly, else case-blind in its directory.
    path_part& part = p[i];
    if (i >= known) {
      if (fstatat(dir, part.name.data, &info, AT_SYMLINK_NOFOLLOW) == 0)
        part.exists = true;
      else if (find_case_blind(dir, ".", &part, failure))
        part.exists = true;
      else
        break;
    }
    if (i + 1 == count) break;
    int next = openat(dir, part.name.data, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && (errno == EMFILE || errno == ENFILE)) *failure = ERROR_TOO_MANY_OPEN_FILES;
    close(dir);
    dir = next;
    i++;
  }
  standin_text_free(&joined);
  if (dir >= 0) close(dir);
}

// Looks each part up as a walk from the root does, each exactly first, then case-blind in its
// directory, nothing past a missing part: by the name as written, else by the last part in its
// directory, else by the walk, the first strategy that can tell. *last_missing is set when the
// last part's directory exists and holds nothing of that name; *failure when a directory on
// the way could not be read or opened for want of memory or descriptors, or a name could not
// be copied (ERROR_NOT_ENOUGH_MEMORY). *status receives the lstat of the whole path when the
// name as written found it (*status_known).
static void look_up_parts(path_parts* parts, bool* last_missing, DWORD* failure,
                          struct stat* status, bool* status_known) {
  size_t known = 0;  // the current directory's parts exist
  while (known < parts->count && parts->items[known].exists) known++;
  if (known == parts->count) return;
  if (look_up_as_written(parts, known, failure, status)) {
    *status_known = !*failure;
    return;
  }
  if (look_up_last_in_its_directory(parts, known, last_missing, failure)) return;
  walk_from_the_root(parts, known, failure);
}

// The current directory as parts that all exist.
static bool current_directory_parts(path_parts* parts, DWORD* error) {
  char room[256];
  char* cwd = standin_current_directory(room, sizeof room);
  if (!cwd) {
    *error = standin_error_from_errno(errno);
    return false;
  }
  const char* p = cwd;
  bool added = true;
  while (added && *p) {
    while (*p == '/') p++;
    const char* start = p;
    while (*p && *p != '/') p++;
    if (p > start) {
      path_part* part = add_part(parts, true, nullptr, 0);
      added = part && standin_text_append(&part->name, start, static_cast<size_t>(p - start));
    }
  }
  if (cwd != room) free(cwd);
  if (!added) *error = ERROR_NOT_ENOUGH_MEMORY;
  return added;
}

// The length of the Windows name of the parts (Z:\a\b), in units.
static size_t windows_units(const path_parts* parts) {
  size_t units = parts->count == 0 ? 3 : 2;
  for (size_t i = 0; i < parts->count; i++) {
    const path_part& part = parts->items[i];
    units += 1 + (part.written ? part.units
                               : standin_utf16_decode(part.name.data, part.name.length, nullptr));
  }
  return units;
}

bool standin_directory_too_long(const char* unix_path) {
  // SetCurrentDirectory: the name, with the backslash that ends it and the terminating null,
  // must not exceed MAX_PATH characters; CreateProcessW fails for a longer working directory.
  size_t units = 2 + standin_utf16_decode(unix_path, strlen(unix_path), nullptr);
  if (units > 3 && unix_path[strlen(unix_path) - 1] != '/') units++;
  return units + 1 > MAX_PATH;
}

// The Unix path behind "\\?\unix": the rest, an absolute Unix path, as the bytes it stands
// for. A backslash there is a byte of a Unix name, and such a name has no Windows form (its
// Windows name would be another file's), so it names nothing; nor does one that holds a
// character Windows forbids in names, which no Windows name can hold.
static char* unix_namespace_path(const WCHAR* rest, DWORD* error) {
  size_t units = standin_wide_length(rest);
  for (size_t i = 0; i < units; i++)
    if (rest[i] == u'\\' || standin_forbidden_in_names(rest[i])) {
      *error = ERROR_INVALID_NAME;
      return nullptr;
    }
  if (rest[0] != u'/') {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  size_t bytes;
  char* path = standin_utf8_from_utf16(rest, units, &bytes);
  if (!path) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (bytes >= PATH_MAX) {
    free(path);
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  return path;
}

static bool starts_with_unix_prefix(const WCHAR* p) {
  return (p[0] == u'u' || p[0] == u'U') && (p[1] == u'n' || p[1] == u'N') &&
         (p[2] == u'i' || p[2] == u'I') && (p[3] == u'x' || p[3] == u'X');
}

// Whether the components of `path` that survive its "." and ".." alone already make a Unix
// form beyond the system's limit. Read from the end, where a ".." drops the next component
// met, so it costs one pass and nothing allocated, however deep the name.
static bool unix_form_too_long(const WCHAR* path) {
  size_t end = standin_wide_length(path), bytes = 0, dropped = 0;
  while (end > 0) {
    while (end > 0 && is_slash(path[end - 1])) end--;
    size_t start = end;
    while (start > 0 && !is_slash(path[start - 1])) start--;
    size_t units = end - start;
    const WCHAR* name = path + start;
    if (units == 2 && name[0] == u'.' && name[1] == u'.') {
      dropped++;
    } else if (units > 0 && !(units == 1 && name[0] == u'.')) {
      if (dropped > 0) {
        dropped--;
      } else {
        bytes += standin_utf8_encode(name, units, nullptr) + 1;
        if (bytes >= PATH_MAX) return true;
      }
    }
    end = start;
  }
  return false;
}

static char* map_path(const WCHAR* windows_path, DWORD* error, bool* missing, bool look_up,
                      struct stat* status, bool* status_known);

char* standin_unix_path(const WCHAR* windows_path, DWORD* error) {
  bool missing;
  return standin_unix_path_looked_up(windows_path, error, &missing);
}

char* standin_unix_path_looked_up(const WCHAR* windows_path, DWORD* error, bool* missing) {
  struct stat status;
  bool known;
  return map_path(windows_path, error, missing, true, &status, &known);
}

char* standin_unix_path_status(const WCHAR* windows_path, DWORD* error, bool* missing,
                               struct stat* status, bool* status_known) {
  return map_path(windows_path, error, missing, true, status, status_known);
}

char* standin_unix_path_as_written(const WCHAR* windows_path, DWORD* error) {
  bool missing;
  struct stat status;
  bool known;
  return map_path(windows_path, error, &missing, false, &status, &known);
}

// The mapping; `look_up` settles each part's spelling in the file system, else the parts stay
// as written.
static char* map_parts(const WCHAR* windows_path, DWORD* error, bool* missing, bool look_up,
                       struct stat* status, bool* status_known, path_parts* parts) {
  *missing = false;
  *status_known = false;
  const WCHAR* p = windows_path;
  if (!p || !p[0]) {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  bool verbatim = false;
  if (is_slash(p[0]) && is_slash(p[1])) {
    // "\\?\..." and "\\.\...": the Unix namespace, or a drive behind the prefix; anything
    // else with two leading slashes is a network name, which this machine has none of.
    if ((p[2] == u'?' || p[2] == u'.') && is_slash(p[3])) {
      p += 4;
      verbatim = p[-2] == u'?';
      if (verbatim && starts_with_unix_prefix(p) && (is_slash(p[4]) || !p[4]))
        return unix_namespace_path(p + 4, error);
      if (!(is_letter(p[0]) && p[1] == u':')) {
        bool unc = (p[0] == u'U' || p[0] == u'u') && (p[1] == u'N' || p[1] == u'n') &&
                   (p[2] == u'C' || p[2] == u'c') && is_slash(p[3]);
        *error = unc ? ERROR_BAD_NETPATH : ERROR_PATH_NOT_FOUND;
        return nullptr;
      }
    } else {
      *error = ERROR_BAD_NETPATH;
      return nullptr;
    }
  }
  if (is_letter(p[0]) && p[1] == u':') {
    if (standin_upper_case(p[0]) != u'Z') {
      *error = ERROR_PATH_NOT_FOUND;
      return nullptr;
    }
    p += 2;
    // "Z:name" is relative to the current directory, which is on Z:.
    if (!is_slash(p[0]) && !current_directory_parts(parts, error)) return nullptr;
  } else if (!is_slash(p[0])) {
    if (!current_directory_parts(parts, error)) return nullptr;
  }
  if (unix_form_too_long(p)) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  // "File path formats on Windows systems": a name not in the verbatim form has either slash
  // as its separator, and repeated separators count once. The verbatim form "turns off all
  // string parsing": a backslash alone separates, and each component is passed on as written,
  // "." and ".." and the empty one between two backslashes included.
  if (verbatim ? *p == u'\\' : is_slash(*p)) p++;
  while (*p) {
    const WCHAR* start = p;
    while (*p && !(verbatim ? *p == u'\\' : is_slash(*p))) p++;
    size_t units = static_cast<size_t>(p - start);
    bool last = !*p;
    if (*p) p++;
    if (units == 0 && !verbatim) continue;
    DWORD refused = append_component(parts, start, units, last, verbatim);
    if (refused) {
      *error = refused;
      return nullptr;
    }
  }
  if (!verbatim && windows_units(parts) >= MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  // A Unix form beyond the system's limit names nothing a call could reach: too long, told
  // before anything is walked.
  size_t unix_bytes = 0;
  for (size_t i = 0; i < parts->count; i++) unix_bytes += parts->items[i].name.length + 1;
  if (unix_bytes >= PATH_MAX) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  DWORD failure = 0;
  if (look_up) look_up_parts(parts, missing, &failure, status, status_known);
  if (failure) {
    *error = failure;
    return nullptr;
  }
  standin_text result{};
  if (!join_parts(parts, parts->count, &result)) {
    standin_text_free(&result);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return result.data;
}

static char* map_path(const WCHAR* windows_path, DWORD* error, bool* missing, bool look_up,
                      struct stat* status, bool* status_known) {
  path_parts parts{};
  char* result = map_parts(windows_path, error, missing, look_up, status, status_known, &parts);
  free_parts(&parts);
  return result;
}

// Asks the kernel into a small buffer first: getcwd's own buffer, a page or more of the heap,
// would be allocated and grown back for every call.
char* standin_current_directory(char* room, size_t size) {
  char* cwd = getcwd(room, size);
  if (!cwd && errno == ERANGE) cwd = getcwd(nullptr, 0);
  return cwd;
}

WCHAR* standin_windows_path(const char* unix_path) {
  standin_text absolute{};
  bool built = true;
  if (unix_path[0] != '/') {
    char room[256];
    char* cwd = standin_current_directory(room, sizeof room);
    if (!cwd) return nullptr;
    built = standin_text_append_string(&absolute, cwd) && standin_text_append(&absolute, "/", 1);
    if (cwd != room) free(cwd);
  }
  built = built && standin_text_append_string(&absolute, unix_path);
  // "Z:" and the path with its slashes as backslashes, repeated slashes counted once.
  standin_text name{};
  built = built && standin_text_append(&name, "Z:", 2);
  for (size_t i = 0; built && i < absolute.length;) {
    if (absolute.data[i] == '/') {
      if (name.data[name.length - 1] != '\\') built = standin_text_append(&name, "\\", 1);
      i++;
      continue;
    }
    size_t end = i;  // a name between slashes, appended whole
    while (end < absolute.length && absolute.data[end] != '/') end++;
    built = standin_text_append(&name, absolute.data + i, end - i);
    i = end;
  }
  WCHAR* result = built ? standin_utf16_from_utf8(name.data, name.length, nullptr) : nullptr;
  standin_text_free(&absolute);
  standin_text_free(&name);
  return result;
}

DWORD standin_path_error(const char* unix_path, int error_number) {
  if (error_number != ENOENT) return standin_error_from_errno(error_number);
  // Windows tells a missing file from a missing directory on the way to it.
  const char* slash = strrchr(unix_path, '/');
  if (!slash) return ERROR_FILE_NOT_FOUND;
  standin_text parent{};
  size_t bytes = slash == unix_path ? 1 : static_cast<size_t>(slash - unix_path);
  if (!standin_text_append(&parent, unix_path, bytes)) return ERROR_NOT_ENOUGH_MEMORY;
  struct stat info;
  DWORD error = stat(parent.data, &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                       : ERROR_PATH_NOT_FOUND;
  standin_text_free(&parent);
  return error;
}
