// SPDX-License-Identifier: MIT
// Shared internals of the POSIX stand-in for the Win32 subset: text conversion, path mapping,
// directory listings, wildcards, handles, command lines, images and processes. The stand-in,
// its tests, the fuzz targets and the PE loader include it; the launcher never does.
//
// Its speed devices, none of which changes what a call answers. The goals they serve are
// those of bench/RESULTS.md (its four goals, and the worst cases under 2 s each), measured by
// bench/run and bench/worst_cases; the tests named pin each device's behaviour:
// - The job watcher (job.cpp) is a clone(CLONE_VM) child, not a fork: it shares the memory
//   instead of copying the page tables, so `start /wait` stays close to a bare spawn and wait
//   (goal 1, against bench/spawn_floor.c). Sharing the owner's memory, it must not enter the
//   C library, hence its system calls in x86-64 and aarch64 assembly; under qemu it falls
//   back to a fork. Pinned by tests/standin/job_test.cpp (kill on close; the watcher holds
//   none of the caller's descriptors) and by
//   StartEndToEnd.KillingStartWhileItWaitsKillsTheChildButNotItsChild, native and emulated.
//   A child is made the same way (process.cpp), with CLONE_VFORK: the creator sleeps until
//   its exec, as under posix_spawn, and it runs direct system calls only until then.
// - Kept listings (directory_listing.cpp) and cached queries (find.cpp): a query matches a
//   directory's entries as it reads them; the case-blind lookup keeps the listing it reads,
//   which then answers every later probe, lookup and query while the directory's times show
//   it unchanged (and only where no later change could hide behind their resolution), and a
//   query asked again of a kept listing gets its last answer. So a query and its probes read
//   a directory twice at most (goal 3, against bench/lookup_floor.c, which reads each
//   directory once; the worst cases). Pinned by
//   tests/standin/directory_listing_test.cpp, which counts the reads and changes the
//   directory between calls, and listing_fuzz, against fresh reads; docs/lookup.md says more.
// - The doubling path walk (paths.cpp): a path with parts found case-blind is walked once
//   from the root, opening twice as many parts a call after each success, so a path costs
//   time linear in its length (the worst cases: a target of 65,000 directories). Pinned by
//   tests/standin/paths_walk_test.cpp (the path bytes handed to the kernel) and path_fuzz.
// - The wildcard matcher (wildcard.cpp) advances a bit vector of states once a name unit:
//   the name's length times the pattern's / 64 words, whatever the pattern holds (the worst
//   cases: a target of stars and letters). Pinned by tests/standin/wildcard_test.cpp (against
//   a reference) and wildcard_fuzz.
// - Vector scans (platform/win32/vector_blocks.h, which states the rule their reads keep: a
//   read past a needed unit stays in that unit's aligned 16-byte block): standin_wide_length
//   and the command-line splitter read a block of eight units at a time, and the splitter
//   narrows a block of ASCII into UTF-8 in one store; the UTF-8 decoder goes sixteen ASCII
//   bytes at a time, and the start-up's widening converts argv and the environment, which the
//   kernel lays out in a row, as one stream, a block at a time, once it has checked each
//   string's start against the vector. So a long command line costs little per character,
//   and the same at every size (goal 2). Each has its plain form beside it, which the
//   fuzz targets quoting_fuzz and widening_fuzz compare it to.
//   Pinned by SplitCommandLine.SameAtEveryAlignment and .RunsOfAVectorsLengthBeforeEachKindOfUnit
//   (tests/launch/quoting_test.cpp), SplitCommandLineBounds.LinesThatEndAtAPageEnd and
//   .Utf8BlockThatEndsAtAPageEnd, WideVectorBounds.BlockThatEndsAtAPageEnd
//   and HeapStrings.RandomLinesAndArgumentsInBlocksOfTheirSize
//   (tests/launch/quoting_bounds_test.cpp, also under AddressSanitizer and, emulated, over a
//   tagged heap), CodePage.AsciiRunsOfEveryLengthBeforeOtherBytes, WideVector.OverlappingStrings
//   and WideVector.RowsThatEndAtAPageEndOrCrossOne (tests/standin/text_test.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "../win32/win32_api.h"

// --- allocation failures and growing blocks (buffer.cpp) -------------------------------

// A call that runs out of memory fails with its failure value and ERROR_NOT_ENOUGH_MEMORY as
// the last error; nothing is thrown and nothing ends the process.
template <typename T>
T standin_out_of_memory(T failure) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return failure;
}

// The malloc'ed block `data` (null at first) with room for *capacity elements of `size`
// bytes, grown by realloc to room for `count` at least, doubling so that adding one element
// at a time costs amortised constant time. Returns the block, which may have moved; null when
// memory ran out, the old block then unchanged and still the caller's.
void* standin_grow(void* data, size_t* capacity, size_t count, size_t size);

// A string of bytes built by appending: `length` bytes at `data`, null-terminated once
// anything was appended (`data` is null before: standin_text_string reads that as "").
// `standin_text name{}` is empty; the block is malloc'ed, so a caller may keep `data` as the
// malloc'ed string it returns. The appends return false when memory ran out, the text then
// as it was.
struct standin_text {
  char* data;
  size_t length;
  size_t capacity;
};
bool standin_text_append(standin_text* text, const char* bytes, size_t length);
bool standin_text_append_string(standin_text* text, const char* string);
// Counts `length` more bytes into the text and returns them for the caller to fill (the null
// after them is written); null when memory ran out.
char* standin_text_extend(standin_text* text, size_t length);
const char* standin_text_string(const standin_text* text);
void standin_text_clear(standin_text* text);
void standin_text_free(standin_text* text);

// The same for UTF-16 units.
struct standin_wide_text {
  WCHAR* data;
  size_t length;
  size_t capacity;
};
bool standin_wide_text_append(standin_wide_text* text, const WCHAR* units, size_t length);
bool standin_wide_text_append_string(standin_wide_text* text, const WCHAR* string);
const WCHAR* standin_wide_text_string(const standin_wide_text* text);
void standin_wide_text_free(standin_wide_text* text);

// --- text (unicode.cpp) ---------------------------------------------------------------

// Length of a null-terminated UTF-16 string, in units.
size_t standin_wide_length(const WCHAR* text);

// UTF-8 to UTF-16 without loss: each byte that is not part of a well-formed UTF-8 sequence
// becomes the lone surrogate U+DC80..U+DCFF. Returns a malloc'ed, null-terminated string
// (null on allocation failure); *units, when given, receives the length.
WCHAR* standin_utf16_from_utf8(const char* text, size_t bytes, size_t* units);

// Wide copies of `count` UTF-8 strings (each as standin_utf16_from_utf8 converts it) as a
// null-terminated vector in one malloc'ed block, as the run time's start-up hands argv to
// wmain. Null when memory ran out.
WCHAR** standin_utf16_vector_from_utf8(char* const* strings, size_t count);

// The same for a vector the caller gives up, as the start-up gives up the kernel's argv: the
// wide pointers may take the vector's own slots (then the result is `strings` and only the
// strings are in a malloc'ed block), else the result is standin_utf16_vector_from_utf8's.
WCHAR** standin_utf16_vector_in_place(char** strings, size_t count);

// The inverse: lone surrogates U+DC80..U+DCFF become their byte again, other lone surrogates
// are encoded as three bytes like any other unit. Returns a malloc'ed, null-terminated string.
char* standin_utf8_from_utf16(const WCHAR* text, size_t units, size_t* bytes);

// The same two conversions into a caller's buffer (room for bytes units, or units * 3
// bytes), or only counted when `out` is null; no terminator. They allocate nothing.
size_t standin_utf16_decode(const char* text, size_t bytes, WCHAR* out);
size_t standin_utf8_encode(const WCHAR* text, size_t units, char* out);

// The UTF-8 of one code point (a surrogate too, as three bytes) at out, which has room for
// four bytes; returns how many it took. The one encoder, behind both conversions above and the
// command-line splitter; inline, since the splitter puts a unit at a time with it.
static inline size_t standin_utf8_put(uint32_t value, unsigned char* out) {
  if (value < 0x80) {
    out[0] = (unsigned char)value;
    return 1;
  }
  if (value < 0x800) {
    out[0] = (unsigned char)(0xC0 | (value >> 6));
    out[1] = (unsigned char)(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    out[0] = (unsigned char)(0xE0 | (value >> 12));
    out[1] = (unsigned char)(0x80 | ((value >> 6) & 0x3F));
    out[2] = (unsigned char)(0x80 | (value & 0x3F));
    return 3;
  }
  out[0] = (unsigned char)(0xF0 | (value >> 18));
  out[1] = (unsigned char)(0x80 | ((value >> 12) & 0x3F));
  out[2] = (unsigned char)(0x80 | ((value >> 6) & 0x3F));
  out[3] = (unsigned char)(0x80 | (value & 0x3F));
  return 4;
}

// Unicode's simple uppercase mapping (UnicodeData.txt's field 12) of one unit, by which every
// case-blind comparison of names, wildcards, environment names and verbs goes: Windows
// uppercases both sides (FsRtlAreNamesEqual; NTFS's upcase table). A unit without a mapping
// stays itself: KELVIN SIGN is no K, U+1E9E no sharp s, and dotted capital I no I, while
// dotless i and long s uppercase to I and S. Generated into uppercase_table.cpp by
// case_tables.py.
WCHAR standin_upper_case(WCHAR c);

// The same for ASCII alone, where both sides of a comparison are known to be ASCII: the
// listings' tests of host names' bytes use it inline.
inline WCHAR standin_upper_ascii(WCHAR c) {
  return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 0x20) : c;
}

// Whether a unit above U+007F uppercases to the ASCII unit `ascii` (dotless i to I, long s to
// S): a comparison that decides on ASCII bytes alone must look further for these.
bool standin_uppercased_from_beyond_ascii(WCHAR ascii);

extern const uint8_t standin_upper_pages[256];
extern const uint16_t standin_upper_deltas[][256];
extern const uint64_t standin_upper_ascii_targets[2];

// Unicode's simple case folding (CaseFolding.txt's C and S rows) of one unit, for
// CompareStringW's case-blind comparison alone: a likeness of the linguistic comparison closer
// than uppercasing (dotless i stays apart from I); names never compare through it. Generated
// into case_folding_table.cpp by case_tables.py.
WCHAR standin_fold_case(WCHAR c);

extern const uint8_t standin_fold_pages[256];
extern const uint16_t standin_fold_deltas[][256];

// --- errors (error.cpp) --------------------------------------------------------------

// Windows error code for an errno value.
DWORD standin_error_from_errno(int error_number);

// --- ids (thread.cpp) ---------------------------------------------------------------

// This process's id, asked of the kernel once (again after a fork).
pid_t standin_process_id(void);

// --- console (console.cpp) ----------------------------------------------------------

// The descriptor (0, 1 or 2) behind a handle from GetStdHandle; -1 for any other value.
int standin_std_fd(HANDLE handle);

// --- modules (modules.cpp) ------------------------------------------------------------

// What GetModuleHandleW(nullptr) returns: the running program, whose resources LoadStringW reads.
extern const HMODULE standin_main_module;

// --- string tables (string_table.cpp) -------------------------------------------------

// Little-endian fields of a file format at any alignment.
inline uint16_t standin_read16(const unsigned char* p) {
  uint16_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t standin_read32(const unsigned char* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t standin_read64(const unsigned char* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Finds string block `block` (id / 16 + 1) of a module's RT_STRING resources: its data in
// *data and *size, and 0; else the error LoadStringW reports (no string table at all, no such
// block, a malformed directory).
typedef DWORD (*standin_string_block_finder)(UINT block, const unsigned char** data, size_t* size);

// LoadStringW for the module `module`, whose blocks `find` finds: the argument checks, then
// the decode of the block's 16 counted strings (a WORD length, then that many units, no
// terminator).
int standin_load_string(HINSTANCE instance, HMODULE module, standin_string_block_finder find,
                        UINT id, LPWSTR buffer, int buffer_max);

// --- memory (memory_probe.cpp) -------------------------------------------------------

// The highest address of this thread's stack known to be mapped (main's frame, for the main
// thread), or null: IsBadStringPtrW reads a string below it without a probe. constinit: no
// constructor sets it, so its readers in other files call no thread-local initialiser.
extern thread_local constinit const char* standin_stack_top;

// --- names (names.cpp) ----------------------------------------------------------------

// How many units of a path component Windows keeps (its normalisation of paths that are not
// verbatim, "\\?\"): `last` is the component that ends the path, with no separator after it.
size_t standin_trimmed_component(const WCHAR* name, size_t units, bool last);

// Whether Windows forbids the unit in a file's name: < > : " | ? * and the codes 1 to 31
// (the separators aside). A host file whose name holds one has no Windows name.
bool standin_forbidden_in_names(WCHAR c);

// Whether a path component names a DOS device: CON, PRN, AUX, NUL, COM1-9, LPT1-9 in any
// case, with any extension ("NUL.txt" is NUL).
bool standin_reserved_device_name(const WCHAR* name, size_t units);

// What Windows makes of one component of a path: 0 with *file_units the units that name the
// file ("tool::$DATA" is tool), or the call's error: ERROR_INVALID_NAME for a character names
// may not hold (and, in a verbatim name, for ".", ".." and an empty component),
// ERROR_FILE_NOT_FOUND for a device (a reserved name `last` in a name that is not `verbatim`)
// and for a named stream ("tool:stream"), which nothing here has. A name that is not verbatim
// is normalised (standin_trimmed_component) first.
DWORD standin_component_rule(const WCHAR* name, size_t units, bool last, bool verbatim,
                             size_t* file_units);

// Whether an absolute Unix path has a Windows name: none of its bytes is a backslash (a
// separator there) or a character Windows forbids in names.
bool standin_unix_name_has_windows_form(const char* path, size_t bytes);

// --- paths (paths.cpp) ----------------------------------------------------------------

// Maps a Windows path (Z:\dir\f, \dir\f, dir\f, "\\?\unix/abs/path", either slash) to an
// absolute Unix path, normalising its components as Windows does and resolving "." and "..";
// a path that is not verbatim fails with ERROR_FILENAME_EXCED_RANGE when its full name has
// MAX_PATH units or more, as in a program that declares no long-path awareness. Each
// component is looked up exactly first, then case-blind in its directory; a component that
// does not exist is kept as written. Returns a malloc'ed string, or null with *error set to a
// Windows error code.
char* standin_unix_path(const WCHAR* windows_path, DWORD* error);

// The same; *missing is set when the lookup found that the file does not exist while its
// directory does (a stat of the result would fail with ENOENT).
char* standin_unix_path_looked_up(const WCHAR* windows_path, DWORD* error, bool* missing);

// The same, and the lstat the lookup made of the result on its way, where it made one
// (*status_known): the caller need not ask again.
char* standin_unix_path_status(const WCHAR* windows_path, DWORD* error, bool* missing,
                               struct stat* status, bool* status_known);

// Whether a working directory is too long for CreateProcessW (its Windows name, with the
// backslash that ends it and the null, longer than MAX_PATH), whatever form it was given in.
bool standin_directory_too_long(const char* unix_path);

// The same mapping with each part as written, nothing looked up: the path a caller tries
// first when the name as written is the usual case.
char* standin_unix_path_as_written(const WCHAR* windows_path, DWORD* error);

// Maps an absolute Unix path to its Windows name on drive Z: ("Z:\dir\f"); malloc'ed.
WCHAR* standin_windows_path(const char* unix_path);

// The current directory in `room` of `size` bytes, or where it is longer in a block of the
// heap, which the caller frees when the result is not `room`; null (errno set) on failure.
char* standin_current_directory(char* room, size_t size);

// The same for a failed call on unix_path, where ENOENT becomes ERROR_PATH_NOT_FOUND when the
// directory the file would be in is missing too, as Windows tells them apart.
DWORD standin_path_error(const char* unix_path, int error_number);

// The Windows attributes of a Unix file (files.cpp): directory, read-only or normal.
DWORD standin_attributes(const char* unix_path, const struct stat* info);

// --- directories (directory_listing.cpp) --------------------------------------------

// The names of one directory as a read saw them, "." and ".." included, in the directory's
// order: names + offsets[i] is the i-th name, null-terminated.
struct standin_listing {
  dev_t device;
  ino_t inode;
  struct timespec modified, changed;  // the directory's times when it was read
  struct timespec began;              // the clock when the read began
  unsigned epoch;                     // the clock's epoch then (directory_listing.cpp)
  char* names;
  size_t* offsets;
  size_t count;
  size_t bytes;
  size_t bytes_capacity, offsets_capacity;
  uint32_t* slots;  // the case-blind lookup's table, built at its first use
  size_t slot_count;
  bool kept;
  // The last wildcard query answered from this listing (find.cpp): its pattern, and where in
  // `names` its first match is (SIZE_MAX when nothing matched).
  WCHAR* query;
  size_t query_units;
  size_t query_match;
};

// The names in the directory `path` (relative to the directory descriptor `at`, or AT_FDCWD).
// A listing read earlier is given back while the directory is unchanged, so a search that
// comes back to a directory does not read it again. The listing stays valid until the next
// read; null with *error (ERROR_PATH_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY, or the code for want
// of descriptors) on failure.
standin_listing* standin_read_directory(int at, const char* path, DWORD* error);

// A directory being read: its descriptor, its status and the entries of the last getdents64.
struct standin_directory_reader {
  int fd;
  bool failed;  // a read failed part way
  struct stat info;
  struct timespec began;
  size_t used, next;
  alignas(8) char buffer[32768];
};

// Opens the directory for a read of its own. Returns the listing kept for it while that is
// still current (nothing more to read). Otherwise null, with reader->fd the open directory,
// or -1 and *error set when it cannot be opened. reader->info holds the directory's status
// where `keeping` (the read may become a listing); a read that keeps nothing asks for it only
// where some listing is kept that could answer.
standin_listing* standin_open_directory(int at, const char* path, standin_directory_reader* reader,
                                        DWORD* error, bool keeping);

// The next name of the directory, null-terminated; null at the end, where the directory is
// closed (reader->failed tells a read that failed part way). The names of the last read are
// walked inline, as a search walks every entry of every directory it reads; the next read is
// standin_read_entries'.
const char* standin_read_entries(standin_directory_reader* reader);
inline const char* standin_next_name(standin_directory_reader* reader) {
  if (reader->next >= reader->used) return standin_read_entries(reader);
  // A linux_dirent64: inode and offset (8 bytes each), its length (2), its type (1), the name.
  const char* entry = reader->buffer + reader->next;
  unsigned short record_length;
  memcpy(&record_length, entry + 16, sizeof record_length);
  reader->next += record_length;
  return entry + 19;
}

// The same with the name's length.
inline const char* standin_next_entry(standin_directory_reader* reader, size_t* length) {
  const char* name = standin_next_name(reader);
  if (name) *length = strlen(name);
  return name;
}
void standin_close_directory(standin_directory_reader* reader);

// A listing built by the caller from a reader, then offered: kept when its times allow it
// (standin_listing_keepable), else it lives until the next read. Null when out of memory.
standin_listing* standin_new_listing(const struct stat* info, const struct timespec* began);
bool standin_listing_append(standin_listing* listing, const char* name, size_t length);
standin_listing* standin_offer_listing(standin_listing* listing);
void standin_free_listing(standin_listing* listing);

// Whether a read of a directory with these times, begun at `began`, may be kept: no later
// change could leave the times as they are.
bool standin_listing_keepable(const struct stat* info, const struct timespec* began);

// The listing kept for the directory `info` describes, while it is unchanged; else null.
standin_listing* standin_kept_listing(const struct stat* info);

// The name of the listing that is `exact` byte for byte (when not null), else the first that
// equals `name` case-blind; null when there is none.
const char* standin_listing_find(standin_listing* listing, const char* exact, const WCHAR* name,
                                 size_t units);

// --- wildcards (wildcard.cpp) ---------------------------------------------------------

// A pattern of FindFirstFileW ('?', '*', and the DOS rules for dots) prepared for matching;
// null when out of memory. Matching costs the name's length times the pattern's / 64 words.
struct standin_wildcard;
standin_wildcard* standin_wildcard_compile(const WCHAR* pattern, size_t units);
bool standin_wildcard_matches(standin_wildcard* wildcard, const WCHAR* name, size_t units);
void standin_wildcard_free(standin_wildcard* wildcard);

// --- handles (handles.cpp) ------------------------------------------------------------

// Every handle the stand-in gives out points at a record that begins with this header; the
// standard handles are the small values GetStdHandle returns.
enum standin_handle_kind {
  standin_handle_file = 1,
  standin_handle_find = 2,
  standin_handle_process = 3,
  standin_handle_thread = 4,
  standin_handle_job = 5,
};

struct standin_handle {
  standin_handle_kind kind;
  standin_handle* next_live;  // the table's link (handles.cpp); registering allocates nothing
};

// Makes a record reachable as a handle (the handle is its address).
void standin_register_handle(standin_handle* handle);

// The record behind a handle, or null when the value is not one of ours (or of another kind).
standin_handle* standin_handle_of(HANDLE handle, standin_handle_kind kind);

// Releases the resources of a record of each kind; CloseHandle dispatches to them.
BOOL standin_close_file(standin_handle* handle);
BOOL standin_close_find(standin_handle* handle);
BOOL standin_close_process(standin_handle* handle);
BOOL standin_close_thread(standin_handle* handle);
BOOL standin_close_job(standin_handle* handle);

// --- command lines (command_line.cpp) -------------------------------------------------

// Splits a Windows command line of `units` units (its terminator follows them) into arguments
// by the C run time's rules; with program_name the first argument is read by the simpler
// program-name rule (up to a blank outside quotes, quotes dropped, no escapes). Returns one
// malloc'ed block: the argument pointers, a null entry, then the strings; *count (when given)
// receives the number. Null when out of memory.
WCHAR** standin_split_command_line(const WCHAR* command_line, size_t units, bool program_name,
                                   size_t* count);

// The same straight into UTF-8, as a child's exec takes it (each string as
// standin_utf8_from_utf16 converts it). When `first` (of `first_units` units) is given it is
// the first argument, verbatim, and the whole command line is split by the argument rule.
char** standin_split_command_line_utf8(const WCHAR* command_line, size_t units, bool program_name,
                                       const WCHAR* first, size_t first_units, size_t* count);

// The two splits again by the plain path alone, a unit at a time, without the vector scans and
// the straight path: the reference the fuzz target holds those to.
WCHAR** standin_split_command_line_plain(const WCHAR* command_line, size_t units, bool program_name,
                                         size_t* count);
char** standin_split_command_line_utf8_plain(const WCHAR* command_line, size_t units,
                                             bool program_name, const WCHAR* first,
                                             size_t first_units, size_t* count);

// --- images (image.cpp) ---------------------------------------------------------------

// The machine of this host's own images.
extern const WORD standin_host_machine;

// What a file is to the process calls.
enum standin_image_kind {
  standin_image_missing = 0,  // not there, not reachable, or not to be read for want of
                              // descriptors or memory (the error tells which)
  standin_image_other = 1,    // a document, a directory, anything the caller may not run
  standin_image_host = 2,     // an ELF executable or a "#!" script the caller may run
  standin_image_pe = 3,       // a Windows image: PE, or a 16-bit or MS-DOS program (MZ)
};

// Classifies the Unix file; *binary_type receives the SCS_ type of an image, *error the
// Windows code that GetBinaryTypeW reports for anything but an image.
standin_image_kind standin_classify_image(const char* unix_path, DWORD* binary_type, DWORD* error);

// The same, given an lstat of unix_path just made (or null): a file that is no symbolic link
// then needs no stat of its own.
standin_image_kind standin_classify_image_status(const char* unix_path, const struct stat* status,
                                                 DWORD* binary_type, DWORD* error);

// The file a classification read, by its device and inode, and for an ELF executable the
// descriptor it was read through (-1 for any other file, or where it could not be had).
struct standin_file_identity {
  dev_t device;
  ino_t inode;
  int descriptor;
};

// The same, telling which file was read: the one to run, which may since have been renamed
// or replaced. The caller closes identity->descriptor. The ELF program GetBinaryTypeW kept
// open for `unix_path` is taken over where it is unchanged rather than read again.
standin_image_kind standin_classify_image_file(const char* unix_path, const struct stat* status,
                                               DWORD* binary_type, DWORD* error,
                                               standin_file_identity* identity);

// Closes the ELF program GetBinaryTypeW keeps open for the classification that follows it;
// false when none was kept. For a caller short of descriptors.
bool standin_forget_kept_image();

// --- attribute lists (attribute_list.cpp) ---------------------------------------------

// The machine `list` asks for, IMAGE_FILE_MACHINE_UNKNOWN when it names none; false when
// `list` was not made by InitializeProcThreadAttributeList.
bool standin_attribute_list_machine(LPPROC_THREAD_ATTRIBUTE_LIST list, WORD* machine);

// --- processes (process.cpp) ----------------------------------------------------------

// The longest command line a process can be given, in units with its terminating null
// (CreateProcessW's limit, which the shell meets too).
static const size_t standin_command_line_limit = 32767;

// Starts unix_path with the UTF-8 argv (null-ended) in `directory` (null: the current one),
// at the nice value of `priority_class` (0: the caller's), with the caller's inheritable
// descriptors or only the standard three. With `identity` (the file a classification read)
// the child runs that file by its descriptor where it has one (whatever has since been put at
// unix_path), and otherwise fails with ERROR_FILE_INVALID when the file at unix_path is no
// longer that one; the descriptor is closed here (and set to -1) where the child's pidfd needs
// its room. A child of a caller in a job (standin_job_for_children) enters it before its exec;
// where the job cannot take it, it never runs and the job's error is returned. Returns a
// process handle (and, when `thread` is given, a thread handle), or null with *error set to a
// Windows error code.
HANDLE standin_spawn_file(const char* unix_path, standin_file_identity* identity, char* const* argv,
                          const char* directory, DWORD priority_class, bool inherit_handles,
                          HANDLE* thread, DWORD* error);

// Sets the signal actions start runs with; called once at start-up. SIGPIPE is ignored, so
// that a write to a closed pipe fails as a Windows write does instead of ending the process;
// SIGCHLD takes its default, so that no inherited ignore lets the kernel reap a child (and
// its exit code) unasked. Children started afterwards get back the actions this process was
// given, so nothing they inherit changes.
void standin_settle_signals(void);

// The job a process was put in at its creation (standin_spawn_file), or null.
standin_handle* standin_process_job(HANDLE process);

// The Windows code for a failed clone or fork: EAGAIN is the limit on processes
// (ERROR_NO_PROC_SLOTS, "The system cannot start another process at this time.").
DWORD standin_error_from_clone(int error_number);

// --- jobs (job.cpp) -------------------------------------------------------------------

// The job this process's new children enter as they are created: one the caller put itself
// in, whose limits keep its members' children in it. Null when there is none.
standin_handle* standin_job_for_children(void);

// Readies a job to take a child as the child is created. Where the job's watcher shares this
// process's descriptors, *pidfd_place is where the child's pidfd is to be written by the
// kernel (clone's CLONE_PIDFD), so that the job holds the child from its creation on, and
// *job_socket is -1; where the watcher is a copy of the process, *pidfd_place is null and the
// child hands itself over through *job_socket before its exec (standin_job_take_self). False,
// with *error set, when the job can take no child (its watcher has ended, its table is full).
bool standin_job_prepare_member(standin_handle* job, int** pidfd_place, int* job_socket,
                                DWORD* error);

// Completes a place standin_job_prepare_member gave: `process` is the handle of the child
// created, which reads the same pidfd; null when no child was created.
void standin_job_add_process(standin_handle* job, int* pidfd_place, standin_handle* process);

// A process handle that reads a member's pidfd is being closed: true when the job keeps that
// descriptor (the handle must not close it), false when it is not the job's.
bool standin_job_release_process(standin_handle* job, standin_handle* process);

// The job a process handle shares its pidfd with has been closed: the handle owns the
// descriptor again.
void standin_process_left_job(standin_handle* process);

// Hands the calling process (a new child, before its exec) to the job behind job_socket, with
// direct system calls only: 0, or -errno when the job could not take it.
long standin_job_take_self(int job_socket);

// The pidfd behind a process handle, or -1 when the handle is not a process's.
int standin_process_pidfd(HANDLE process);
