// SPDX-License-Identifier: MIT
// Fuzz target: the stand-in's kept directory listings and its classification of images. The
// input is a program of steps over one scratch directory: create, delete and rename names of a
// small alphabet (so that names collide case-blind), set the directory's times back, probe
// with the system clock ahead and then set it back (the coarse clock is wrapped), put a new
// directory in its place, and switch between true times and times cut to whole seconds (the
// status calls are wrapped, as a file system of whole seconds stores them). Between the steps
// FindFirstFileW queries and GetFileAttributesW probes are answered by the stand-in, which may
// answer from a listing kept since an earlier read, and each answer is compared with a fresh
// read of the directory. Other steps write a file from the input's bytes with a mode of its
// choice and compare GetBinaryTypeW, asked twice, with what the bytes and mode make it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "fuzz_input.h"

#include "../tests/support/clock_set_back.h"
#include "../tests/support/whole_second_times.h"
#include "../tests/support/wildcard_reference.h"

static std::string scratch;      // holds the directory "d" and the image file "image"
static bool clock_was_set_back;  // in this input

static std::string directory();
static std::vector<std::string> fresh_names();

// The scratch tree goes with the process.
static void remove_scratch() {
  for (const std::string& name : fresh_names())
    if (name != "." && name != "..") unlink((directory() + "/" + name).c_str());
  rmdir(directory().c_str());
  unlink((scratch + "/image").c_str());
  unlink((scratch + "/image.new").c_str());
  rmdir(scratch.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  char pattern[] = "/tmp/listing_fuzz.XXXXXX";
  check(mkdtemp(pattern) != nullptr, "a scratch directory");
  scratch = pattern;
  atexit(remove_scratch);
  return 0;
}

static std::string directory() {
  return scratch + "/d";
}

static std::u16string windows_directory() {
  WCHAR* name = standin_windows_path(directory().c_str());
  std::u16string result = name;
  free(name);
  return result;
}

// The names the directory holds now, read afresh (not through the stand-in).
static std::vector<std::string> fresh_names() {
  std::vector<std::string> names;
  DIR* dir = opendir(directory().c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

static std::u16string units_of(const std::string& name) {
  size_t units;
  WCHAR* wide = standin_utf16_from_utf8(name.data(), name.size(), &units);
  std::u16string result(wide, units);
  free(wide);
  return result;
}

// FindFirstFileW's order: uppercased units, then length, then bytes.
static bool comes_before(const std::string& a, const std::string& b) {
  std::u16string x = units_of(a), y = units_of(b);
  for (size_t i = 0; i < x.size() && i < y.size(); i++) {
    WCHAR p = standin_upper_case(x[i]), q = standin_upper_case(y[i]);
    if (p != q) return p < q;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return a < b;
}

static void check_query(const std::u16string& pattern) {
  std::string expected;
  bool any = false;
  for (const std::string& name : fresh_names())
    if (wildcard_reference::matches(pattern, units_of(name)) &&
        (!any || comes_before(name, expected))) {
      expected = name;
      any = true;
    }
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((windows_directory() + u"\\" + pattern).c_str(), &data);
  check((find != INVALID_HANDLE_VALUE) == any, "a query matches as a fresh read does");
  if (find == INVALID_HANDLE_VALUE) {
    check(GetLastError() == ERROR_FILE_NOT_FOUND, "a query that matches nothing says so");
    return;
  }
  check(std::u16string(data.cFileName) == units_of(expected), "the first match is a fresh read's");
  FindClose(find);
}

static void check_probe(const std::string& name) {
  std::u16string wide = units_of(name);
  bool expected = false;
  for (const std::string& entry : fresh_names()) {
    std::u16string units = units_of(entry);
    bool same = units.size() == wide.size();
    for (size_t i = 0; same && i < units.size(); i++)
      same = standin_upper_case(units[i]) == standin_upper_case(wide[i]);
    expected = expected || same;
  }
  DWORD attributes = GetFileAttributesW((windows_directory() + u"\\" + wide).c_str());
  check((attributes != INVALID_FILE_ATTRIBUTES) == expected,
        "a probe finds a name, case-blind, as a fresh read does");
}

// What the bytes and the mode make the file: 0 for no image, else the SCS_ type.
static int expected_image(const std::string& bytes, mode_t mode) {
  bool executable = (mode & 0111) != 0;  // as root, any execute bit lets the kernel run it
  if (geteuid() != 0) executable = (mode & 0100) != 0;
  if (bytes.size() >= 20 && !memcmp(bytes.data(),
                                    "\x7f"
                                    "ELF",
                                    4))
    return executable ? (bytes[4] == 2 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY) + 1 : 0;
  if (bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!')
    return executable ? SCS_64BIT_BINARY + 1 : 0;
  // GetBinaryTypeW's documented answers for MZ files: PE32+ or PE32 (a DLL is none), an NE
  // header a 16-bit Windows or OS/2 program, anything else an MS-DOS program.
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    if (bytes.size() < 64) return SCS_DOS_BINARY + 1;
    uint32_t offset = (uint8_t)bytes[0x3C] | (uint8_t)bytes[0x3D] << 8 |
                      (uint8_t)bytes[0x3E] << 16 | (uint32_t)(uint8_t)bytes[0x3F] << 24;
    size_t after = offset <= bytes.size() ? bytes.size() - offset : 0;
    const char* header = bytes.data() + (offset <= bytes.size() ? offset : 0);
    if (after >= 26 && !memcmp(header, "PE\0\0", 4)) {
      if ((uint8_t)header[23] & 0x20) return 0;  // IMAGE_FILE_DLL
      unsigned magic = (uint8_t)header[24] | (uint8_t)header[25] << 8;
      return (magic == 0x20B ? SCS_64BIT_BINARY : SCS_32BIT_BINARY) + 1;
    }
    if (after >= 2 && header[0] == 'N' && header[1] == 'E')
      return (after > 0x36 && header[0x36] == 1 ? SCS_OS216_BINARY : SCS_WOW_BINARY) + 1;
    return SCS_DOS_BINARY + 1;
  }
  return 0;
}

static void check_image(const std::string& bytes, mode_t mode, bool replace) {
  std::string path = scratch + "/image";
  std::string written = replace ? scratch + "/image.new" : path;
  int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  check(fd >= 0, "the image file is written");
  check(write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size(), "all of it");
  close(fd);
  check(chmod(written.c_str(), mode) == 0, "its mode is set");
  if (replace) check(rename(written.c_str(), path.c_str()) == 0, "it replaces the old one");
  WCHAR* name = standin_windows_path(path.c_str());
  int expected = expected_image(bytes, mode);
  for (int ask = 0; ask < 2; ask++) {
    DWORD type = 0;
    BOOL is_image = GetBinaryTypeW(name, &type);
    check(is_image == (expected != 0), "GetBinaryTypeW tells an image as its bytes make it");
    if (is_image) check(type + 1 == (DWORD)expected, "of the type its header says");
  }
  free(name);
}

// A name of 1 to 3 units from a small alphabet, so that names meet case-blind.
static std::string name_from(uint8_t byte) {
  static const char alphabet[] = "aAb.~x";
  std::string name;
  size_t length = 1 + byte % 3;
  byte /= 3;
  for (size_t i = 0; i < length; i++, byte /= 6) name += alphabet[byte % 6];
  // A trailing dot would be dropped from a Windows name; such names are not made here.
  if (name.back() == '.') name += 'x';
  return name;
}

static std::u16string pattern_from(uint8_t a, uint8_t b) {
  static const char16_t alphabet[] = u"aB.*?x";
  std::u16string pattern;
  size_t length = 1 + a % 4;
  unsigned bits = a >> 2 | b << 6;
  for (size_t i = 0; i < length; i++, bits /= 6) pattern += alphabet[bits % 6];
  return pattern;
}

static void clear_scratch() {
  for (const std::string& name : fresh_names())
    if (name != "." && name != "..") unlink((directory() + "/" + name).c_str());
  rmdir(directory().c_str());
  mkdir(directory().c_str(), 0755);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  whole_second_times = false;
  clock_ahead = 0;
  clock_was_set_back = false;
  clear_scratch();
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    uint8_t op = next();
    std::string dir = directory();
    switch (op % 10) {
      case 0: {  // create
        int fd = open((dir + "/" + name_from(next())).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) close(fd);
        break;
      }
      case 1:  // delete
        unlink((dir + "/" + name_from(next())).c_str());
        break;
      case 2: {  // rename, over another name or not
        std::string from = dir + "/" + name_from(next());
        rename(from.c_str(), (dir + "/" + name_from(next())).c_str());
        break;
      }
      case 3: {  // the directory's times set back, to whole seconds or not; or the clock
        uint8_t back = next();
        if (back & 8) {
          // A probe while the system clock runs three seconds ahead, which is then set back:
          // what it keeps must not answer for the changes made after. Nothing changes while
          // the clock is ahead (times made then would be ahead too, which the wrapper cannot
          // give), and the clock is set back once an input: a clock set back and forward again
          // between two reads is not told from one that stood still.
          bool ahead = !clock_was_set_back;
          if (ahead) clock_ahead = 3;
          check_probe(name_from(next()));
          clock_ahead = 0;
          clock_was_set_back = clock_was_set_back || ahead;
          break;
        }
        struct stat info;
        if (__real_stat(dir.c_str(), &info) != 0) break;
        struct timespec times[2] = {info.st_atim, info.st_mtim};
        times[1].tv_sec -= back % 4;
        if (back & 4) times[1].tv_nsec = 0;
        utimensat(AT_FDCWD, dir.c_str(), times, 0);
        break;
      }
      case 4:  // a new directory of the same name, holding the same names
        rename(dir.c_str(), (scratch + "/old").c_str());
        mkdir(dir.c_str(), 0755);
        for (const std::string& name : std::vector<std::string>{"a", "A"})
          close(open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644));
        {
          DIR* old = opendir((scratch + "/old").c_str());
          while (dirent* entry = old ? readdir(old) : nullptr)
            unlink((scratch + "/old/" + entry->d_name).c_str());
          if (old) closedir(old);
          rmdir((scratch + "/old").c_str());
        }
        break;
      case 5:
        whole_second_times = !whole_second_times;
        break;
      case 6:
      case 7: {
        uint8_t a = next();
        check_query(pattern_from(a, next()));
        break;
      }
      case 8:
        check_probe(name_from(next()));
        break;
      case 9: {  // an image: mode, then a length and that many bytes
        uint8_t mode = next();
        size_t length = next();
        std::string bytes;
        while (bytes.size() < length && i < size) bytes += (char)next();
        // Headers the classification tells apart, more often than chance would give them.
        if (mode & 0x40 && bytes.size() >= 4)
          memcpy(&bytes[0],
                 "\x7f"
                 "ELF",
                 4);
        if (mode & 0x80 && bytes.size() >= 2) bytes[0] = '#', bytes[1] = '!';
        check_image(bytes, (mode & 0x3f) << 3 | 0400, (mode & 0xc0) == 0xc0);
        break;
      }
    }
  }
  whole_second_times = false;
  clock_ahead = 0;
  return 0;
}
