// SPDX-License-Identifier: MIT
// Inside the stand-in: the names of a directory as one read of it saw them, kept while the
// directory is unchanged so that the wildcard queries and the case-blind lookups of one
// search read it once. Directories are read with getdents64 into a buffer of the caller's.
// Implements standin_open_directory, standin_read_entries, standin_new_listing,
// standin_listing_append, standin_offer_listing, standin_free_listing, standin_read_directory,
// standin_kept_listing and standin_listing_find.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "standin.h"

// Listings kept at once, in bytes of names; a directory read beyond this is read each time.
static const size_t kept_bytes_limit = 64u << 20;

static standin_listing** kept;
static size_t kept_count, kept_capacity, kept_bytes;
// The last listing that could not be kept; it lives until the next read.
static standin_listing* passing;
// The kept listing last asked for: probes ask for one directory many times in a row.
static standin_listing* last_used;

void standin_free_listing(standin_listing* l) {
  if (!l) return;
  free(l->names);
  free(l->offsets);
  free(l->slots);
  free(l->query);
  free(l);
}

static bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The step of a file system's times as one time shows it: the largest power of ten
// nanoseconds that divides it; a time of whole seconds is taken as FAT's two seconds.
static long long time_step(const struct timespec& t) {
  if (t.tv_nsec == 0) return 2000000000ll;
  long long step = 1;
  while (step < 100000000ll && t.tv_nsec % (step * 10) == 0) step *= 10;
  return step;
}

static long long nanoseconds(const struct timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000ll + t.tv_nsec;
}

// Any change of a directory's entries moves its times to the clock's time then, cut down to
// the file system's step. A kept listing is taken as current while the directory's identity
// and times are those it was read with; that holds only if no change after the read can leave
// the times as they were, so a listing is kept only when each time lies at least one step
// before the read began. Where times carry nanoseconds that is any time before the read;
// where they hold whole seconds (ext2/3, small ext4 inodes) or two (FAT), seconds before it.
bool standin_listing_keepable(const struct stat* info, const struct timespec* began) {
  long long step = time_step(info->st_mtim);
  long long other = time_step(info->st_ctim);
  if (other > step) step = other;
  long long read = nanoseconds(*began);
  return read - nanoseconds(info->st_mtim) >= step && read - nanoseconds(info->st_ctim) >= step;
}

// The clock's epoch, which moves on whenever the system clock has been set back since the last
// reading: a directory changed after that can get the times of one changed before, so no
// listing kept in an earlier epoch answers. The mark of a step back is the realtime clock less
// the monotonic one, which drops with it (a reading that straddles a tick of the coarse clocks
// looks like a small step back, and costs no more than a read).
static unsigned clock_epoch;
static long long clock_offset;
static bool clock_read;

// The time a read begins: the coarse clock, as file times take it.
static void read_clock(struct timespec* now) {
  struct timespec monotonic;
  clock_gettime(CLOCK_REALTIME_COARSE, now);
  clock_gettime(CLOCK_MONOTONIC_COARSE, &monotonic);
  long long offset = nanoseconds(*now) - nanoseconds(monotonic);
  if (clock_read && offset < clock_offset) clock_epoch++;
  clock_offset = offset;
  clock_read = true;
}

static bool unchanged(const standin_listing* l, const struct stat& info) {
  return l->epoch == clock_epoch && l->device == info.st_dev && l->inode == info.st_ino &&
         same_time(l->modified, info.st_mtim) && same_time(l->changed, info.st_ctim);
}

standin_listing* standin_new_listing(const struct stat* info, const struct timespec* began) {
  standin_listing* l = static_cast<standin_listing*>(calloc(1, sizeof(standin_listing)));
  if (!l) return nullptr;
  l->device = info->st_dev;
  l->inode = info->st_ino;
  l->modified = info->st_mtim;
  l->changed = info->st_ctim;
  l->began = *began;
  l->epoch = clock_epoch;
  return l;
}

bool standin_listing_append(standin_listing* l, const char* name, size_t length) {
  length++;  // the terminator
  if (l->bytes + length > l->bytes_capacity) {
    size_t capacity = l->bytes_capacity ? l->bytes_capacity * 2 : 4096;
    while (capacity < l->bytes + length) capacity *= 2;
    char* grown = static_cast<char*>(realloc(l->names, capacity));
    if (!grown) return false;
    l->names = grown;
    l->bytes_capacity = capacity;
  }
  if (l->count == l->offsets_capacity) {
    size_t capacity = l->offsets_capacity ? l->offsets_capacity * 2 : 256;
    size_t* grown = static_cast<size_t*>(realloc(l->offsets, capacity * sizeof(size_t)));
    if (!grown) return false;
    l->offsets = grown;
    l->offsets_capacity = capacity;
  }
  memcpy(l->names + l->bytes, name, length);
  l->offsets[l->count++] = l->bytes;
  l->bytes += length;
  return true;
}

static standin_listing* kept_listing(const struct stat* info);

standin_listing* standin_open_directory(int at, const char* path, standin_directory_reader* reader,
                                        DWORD* error, bool keeping) {
  read_clock(&reader->began);
  reader->fd = -1;
  reader->used = reader->next = 0;
  reader->failed = false;
  // O_DIRECTORY: anything but a directory fails without being opened.
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    *error = e == ENOMEM || e == EMFILE || e == ENFILE ? standin_error_from_errno(e)
                                                       : ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  // With no listing kept, none can answer, and a read that keeps none needs no times.
  if (!keeping && kept_count == 0) {
    reader->fd = fd;
    return nullptr;
  }
  // The times of what is read, not of what the name led to a moment before.
  if (fstat(fd, &reader->info) != 0) {
    *error = standin_error_from_errno(errno);
    close(fd);
    return nullptr;
  }
  if (standin_listing* l = kept_listing(&reader->info)) {
    close(fd);
    return l;
  }
  reader->fd = fd;
  return nullptr;
}

// The layout standin_next_name reads.
static_assert(offsetof(struct dirent64, d_reclen) == 16 && sizeof(dirent64::d_reclen) == 2 &&
                  offsetof(struct dirent64, d_name) == 19,
              "linux_dirent64 as getdents64 writes it");

const char* standin_read_entries(standin_directory_reader* reader) {
  if (reader->fd < 0) return nullptr;
  ssize_t got = getdents64(reader->fd, reader->buffer, sizeof reader->buffer);
  if (got <= 0) {
    if (got < 0) reader->failed = true;
    close(reader->fd);
    reader->fd = -1;
    return nullptr;
  }
  reader->used = static_cast<size_t>(got);
  reader->next = 0;
  return standin_next_name(reader);
}

void standin_close_directory(standin_directory_reader* reader) {
  if (reader->fd >= 0) close(reader->fd);
  reader->fd = -1;
}

static void keep(standin_listing* l) {
  if (kept_bytes + l->bytes > kept_bytes_limit) return;
  if (kept_count == kept_capacity) {
    size_t capacity = kept_capacity ? kept_capacity * 2 : 16;
    standin_listing** grown =
        static_cast<standin_listing**>(realloc(kept, capacity * sizeof(standin_listing*)));
    if (!grown) return;
    kept = grown;
    kept_capacity = capacity;
  }
  kept[kept_count++] = l;
  kept_bytes += l->bytes;
  l->kept = true;
}

standin_listing* standin_offer_listing(standin_listing* l) {
  standin_free_listing(passing);
  passing = nullptr;
  struct stat info;
  info.st_mtim = l->modified;
  info.st_ctim = l->changed;
  if (standin_listing_keepable(&info, &l->began)) keep(l);
  if (l->kept)
    last_used = l;
  else
    passing = l;
  return l;
}

// The listing kept for the directory, judged in the clock's epoch as last read.
static standin_listing* kept_listing(const struct stat* info) {
  if (last_used && last_used->inode == info->st_ino && last_used->device == info->st_dev &&
      unchanged(last_used, *info))
    return last_used;
  for (size_t i = 0; i < kept_count; i++) {
    standin_listing* l = kept[i];
    if (l->device != info->st_dev || l->inode != info->st_ino) continue;
    if (unchanged(l, *info)) return last_used = l;
    kept_bytes -= l->bytes;
    kept[i] = kept[--kept_count];
    if (last_used == l) last_used = nullptr;
    standin_free_listing(l);
    break;
  }
  return nullptr;
}

standin_listing* standin_kept_listing(const struct stat* info) {
  struct timespec now;
  read_clock(&now);
  return kept_listing(info);
}

standin_listing* standin_read_directory(int at, const char* path, DWORD* error) {
  standin_directory_reader reader;
  if (standin_listing* l = standin_open_directory(at, path, &reader, error, true)) return l;
  if (reader.fd < 0) return nullptr;
  standin_listing* l = standin_new_listing(&reader.info, &reader.began);
  size_t length;
  while (l) {
    const char* name = standin_next_entry(&reader, &length);
    if (!name) break;
    if (!standin_listing_append(l, name, length)) {
      standin_free_listing(l);
      l = nullptr;
    }
  }
  standin_close_directory(&reader);
  if (!l) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (reader.failed) {
    standin_free_listing(l);
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  return standin_offer_listing(l);
}

// --- case-blind lookup ----------------------------------------------------------------

static bool same_name_case_blind(const WCHAR* a, size_t a_units, const WCHAR* b, size_t b_units) {
  if (a_units != b_units) return false;
  for (size_t i = 0; i < a_units; i++)
    if (standin_upper_case(a[i]) != standin_upper_case(b[i])) return false;
  return true;
}

// Whether the host name `entry` equals `name` case-blind. The name's leading ASCII units are
// compared with the entry's bytes first: a byte below 0x80 is that unit, any other byte
// becomes a unit above 0x7F, and the uppercase mapping takes a unit across that line only
// into the few ASCII letters standin_uppercased_from_beyond_ascii names, so this refuses nearly
// every entry without converting it, and decides an all-ASCII name outright.
static bool entry_matches(const char* entry, const WCHAR* name, size_t units) {
  size_t i = 0;
  for (; i < units && name[i] < 0x80; i++) {
    unsigned char b = static_cast<unsigned char>(entry[i]);
    WCHAR upper = standin_upper_ascii(name[i]);
    if (b >= 0x80 && standin_uppercased_from_beyond_ascii(upper)) break;
    if (b == 0 || b >= 0x80 || standin_upper_ascii(b) != upper) return false;
  }
  if (i == units) return entry[i] == 0;
  size_t entry_units;
  WCHAR* entry_name = standin_utf16_from_utf8(entry, strlen(entry), &entry_units);
  if (!entry_name) return false;
  bool matched = same_name_case_blind(entry_name, entry_units, name, units);
  free(entry_name);
  return matched;
}

// A hash of the uppercased units. An entry is hashed from its bytes while they are ASCII,
// which are its units; a name with other bytes is converted first.
static uint32_t hash_units(const WCHAR* units, size_t count) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < count; i++) h = (h ^ standin_upper_case(units[i])) * 16777619u;
  return h;
}

static bool hash_entry(const char* entry, uint32_t* hash) {
  uint32_t h = 2166136261u;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(entry);
  for (; *p && *p < 0x80; p++) h = (h ^ standin_upper_ascii(*p)) * 16777619u;
  if (!*p) {
    *hash = h;
    return true;
  }
  size_t units;
  WCHAR* wide = standin_utf16_from_utf8(entry, strlen(entry), &units);
  if (!wide) return false;
  *hash = hash_units(wide, units);
  free(wide);
  return true;
}

// An open-addressing table of entry indexes + 1 by hash, built at the first lookup.
static bool build_slots(standin_listing* l) {
  size_t size = 16;
  while (size < l->count * 2) size *= 2;
  uint32_t* slots = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
  if (!slots) return false;
  for (size_t i = 0; i < l->count; i++) {
    uint32_t h;
    if (!hash_entry(l->names + l->offsets[i], &h)) {
      free(slots);
      return false;
    }
    size_t s = h & (size - 1);
    while (slots[s]) s = (s + 1) & (size - 1);
    slots[s] = static_cast<uint32_t>(i + 1);
  }
  l->slots = slots;
  l->slot_count = size;
  return true;
}

const char* standin_listing_find(standin_listing* l, const char* exact, const WCHAR* name,
                                 size_t units) {
  if (!l->slots && (l->count > UINT32_MAX - 1 || !build_slots(l))) {
    // No table: the same answer by passes over the names.
    if (exact)
      for (size_t i = 0; i < l->count; i++)
        if (!strcmp(l->names + l->offsets[i], exact)) return l->names + l->offsets[i];
    for (size_t i = 0; i < l->count; i++)
      if (entry_matches(l->names + l->offsets[i], name, units)) return l->names + l->offsets[i];
    return nullptr;
  }
  // The exact name if it is there, else the first entry in the directory's order that
  // matches, as a pass would find.
  size_t best = l->count;
  size_t s = hash_units(name, units) & (l->slot_count - 1);
  for (; l->slots[s]; s = (s + 1) & (l->slot_count - 1)) {
    size_t i = l->slots[s] - 1;
    const char* entry = l->names + l->offsets[i];
    if (exact && !strcmp(entry, exact)) return entry;
    if (i < best && entry_matches(entry, name, units)) best = i;
  }
  return best < l->count ? l->names + l->offsets[best] : nullptr;
}
