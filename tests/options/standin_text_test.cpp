// The stand-in's string resources, comparison, code-page conversion, system messages and wide
// formatting, through the Win32 calls the launcher makes.
#include <errno.h>
#include <stdarg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../../platform/posix/standin.h"
#include "test_support.h"

// Declared by hand so that the tests can call the runtime's formatting entry directly. The locale
// structure can stay incomplete because just a pointer to it is passed, null in these tests.
extern "C" int __stdio_common_vswprintf(unsigned long long options, WCHAR* buffer, size_t count,
                                        const WCHAR* format, struct __crt_locale_pointers* locale,
                                        va_list args);

namespace {

// The converter returns a heap buffer that the caller frees. The text is copied by its unit count,
// so the result does not depend on a terminator.
std::u16string wide_from_utf8(const char* text) {
  size_t units;
  WCHAR* wide = standin_utf16_from_utf8(text, strlen(text), &units);
  std::u16string result(wide, units);
  free(wide);
  return result;
}

// --- LoadStringW ---------------------------------------------------------------------------

TEST(load_string, zero_buffer_max_gives_a_pointer_into_the_resource) {
  const WCHAR* text = nullptr;
  // With a size of 0 the buffer argument is really the address of a pointer, hence the cast. The
  // call stores where the text lies in the resource, and the returned length marks its end, since
  // resource strings need not be terminated.
  int length = LoadStringW(GetModuleHandleW(nullptr), 101, reinterpret_cast<WCHAR*>(&text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(utf8(std::u16string(text, length)), usage_text);
}

TEST(load_string, copies_and_cuts_to_the_buffer) {
  WCHAR buffer[2048];
  int length = LoadStringW(standin_main_module, 103, buffer, 2048);
  EXPECT_EQ(std::u16string(buffer),
            u"Application could not be started, or no application associated with the "
            u"specified file.\nShellExecuteEx failed");
  // The returned length leaves out the terminator.
  EXPECT_EQ(length, static_cast<int>(std::u16string(buffer).size()));

  WCHAR small[10];
  // Filled with a marker so that a missing terminator would show as extra characters in the
  // comparison.
  for (WCHAR& c : small) c = u'#';
  // Ten units hold nine characters and the terminator, so the text is cut after "Could not" and
  // the return value counts what was copied, not the full length.
  EXPECT_EQ(LoadStringW(standin_main_module, 104, small, 10), 9);
  EXPECT_EQ(std::u16string(small), u"Could not");

  WCHAR one[1] = {u'#'};
  // Room for the terminator alone: the result is 0, as for a missing string, but the buffer is
  // still written.
  EXPECT_EQ(LoadStringW(standin_main_module, 104, one, 1), 0);
  EXPECT_EQ(one[0], 0);
}

TEST(load_string, absent_strings) {
  WCHAR buffer[16] = {u'#'};
  // Block 13 does not exist.
  SetLastError(0);
  // String resources come in blocks of 16, numbered id / 16 + 1: 200 / 16 is 12, so block 13. For
  // 100 and 101 the same sum gives block 7.
  EXPECT_EQ(LoadStringW(standin_main_module, 200, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // 100 shares the block of 101 but has no text: an empty string.
  buffer[0] = u'#';
  EXPECT_EQ(LoadStringW(standin_main_module, 100, buffer, 16), 0);
  // The return value 0 alone cannot tell an empty string from a missing one; here the marker has
  // been replaced by a terminator.
  EXPECT_EQ(buffer[0], 0);
  // Not our module.
  int other;
  // The address of a local variable serves as a handle that cannot equal the main module's.
  EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(&other), 101, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

// --- CompareStringW ------------------------------------------------------------------------

struct compare_case {
  DWORD flags;
  const WCHAR* a;
  // A count of -1 means the text is null-terminated; otherwise it is the number of units to
  // compare. With counts of 2, "abc" and "ABx" are compared as "ab" and "AB" and are equal.
  int count_a;
  const WCHAR* b;
  int count_b;
  // One of the CSTR_ values, which are 1 to 3; 0 is left for failure.
  int result;
};

// Without the ignore-case flag "/MIN" sorts before "/min". A prefix sorts before the longer text,
// which keeps /w and /wait apart, and the accented row shows that case folding goes beyond ASCII.
TEST(compare_string, table) {
  const compare_case cases[] = {
      {NORM_IGNORECASE, u"/MIN", -1, u"/min", -1, CSTR_EQUAL},
      {0, u"/MIN", -1, u"/min", -1, CSTR_LESS_THAN},
      {NORM_IGNORECASE, u"/w", -1, u"/wait", -1, CSTR_LESS_THAN},
      {NORM_IGNORECASE, u"/wait", -1, u"/w", -1, CSTR_GREATER_THAN},
      {NORM_IGNORECASE, u"abc", 2, u"ABx", 2, CSTR_EQUAL},
      {NORM_IGNORECASE, u"\u00e9t\u00e9", -1, u"\u00c9T\u00c9", -1, CSTR_EQUAL},
      {NORM_IGNORECASE, u"", -1, u"", -1, CSTR_EQUAL},
      {NORM_IGNORECASE, u"b", -1, u"A", -1, CSTR_GREATER_THAN},
  };
  for (const compare_case& c : cases)
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.a, c.count_a, c.b, c.count_b),
              c.result)
        << std::string(utf8(c.a)) << " vs " << utf8(c.b);
}

TEST(compare_string, bad_arguments_fail) {
  // Cleared before each call, so that an error left by an earlier one cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // -1 is the one negative count with a meaning; -2 is rejected and not treated as
  // null-terminated.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -2, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // An unknown flag bit has an error code of its own, apart from that of a bad pointer or count.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0x10000000, u"a", -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

// --- code pages ----------------------------------------------------------------------------

TEST(code_page, oem_is_utf8) {
  EXPECT_EQ(GetOEMCP(), 65001u);
}

// A byte that is not valid UTF-8 becomes the lone surrogate 0xDC00 + byte, so 0xFF gives 0xDCFF
// and 0x80 gives 0xDC80. Converting back restores the byte, which lets file names and arguments
// that are not UTF-8 survive the trip.
TEST(code_page, stray_bytes_round_trip) {
  // Split in two because a hex escape takes as many hex digits as follow: "\x80b" would be read as
  // a single escape.
  const char bytes[] =
      "a\xff\xc3\xa9\xf0\x9f\x98\x80"
      "b\x80";
  const int n = sizeof bytes;  // the terminator included
  WCHAR wide[32];
  int units = MultiByteToWideChar(CP_UTF8, 0, bytes, -1, wide, 32);
  // The 11 bytes make 8 units: a, the stray 0xFF, the accented letter, two surrogates for the
  // emoji, b, the stray 0x80 and the terminator.
  EXPECT_EQ(units, 8);
  EXPECT_EQ(std::u16string(wide, units), std::u16string(u"a\xdcff\u00e9\U0001F600"
                                                        u"b\xdc80",
                                                        8));
  // A null buffer of size 0 asks for the required size, and the OEM code page gives the same count
  // as UTF-8.
  EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, 0, bytes, -1, nullptr, 0), 8);

  // The usual two steps: ask for the size, then convert into a buffer of exactly that size. The
  // length of -1 makes both counts include the terminator.
  int size = WideCharToMultiByte(GetOEMCP(), 0, wide, -1, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(size, n);
  char back[32];
  EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, 0, wide, -1, back, size, nullptr, nullptr), n);
  EXPECT_EQ(std::string(back, n), std::string(bytes, n));
  // Without the terminator when the length is given.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 2, back, 32, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(back, 2), "a\xff");
}

TEST(code_page, ascii_runs_of_every_length_before_other_bytes) {
  // ASCII goes eight bytes at a time: a run of each length, then a stray byte, a two-byte
  // sequence and ASCII again, must convert as byte by byte, and back.
  for (size_t run = 0; run < 20; run++) {
    std::string bytes(run, 'q');
    bytes += "\xff\xc3\xa9z";
    std::u16string expected(run, u'q');
    expected += u"\xdcff\u00e9z";
    EXPECT_EQ(wide_from_utf8(bytes.c_str()), expected) << run;
    size_t back_bytes = 0;
    char* back = standin_utf8_from_utf16(expected.c_str(), expected.size(), &back_bytes);
    EXPECT_EQ(std::string(back, back_bytes), bytes) << run;
    // The converter's result belongs to the caller.
    free(back);
  }
}

TEST(code_page, errors) {
  char small[3];
  SetLastError(0);
  // Two accented letters take two bytes each and the terminator one, 5 in all, which do not fit in
  // 3.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9\u00e9", -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  SetLastError(0);
  // A code page other than the supported ones is refused instead of being converted as UTF-8.
  EXPECT_EQ(WideCharToMultiByte(437, 0, u"a", -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // A length of 0 is an error, not an empty text.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 0, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  WCHAR wide[1];
  SetLastError(0);
  // Two characters and the terminator need three units, and there is room for one.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, wide, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// --- FormatMessageW ------------------------------------------------------------------------

const DWORD system_flags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY;

TEST(format_message, fills_the_first_insert) {
  // With the argument-array flag the inserts are an array of pointer-sized integers, and %1 takes
  // element 0, here a pointer to a wide string.
  ULONG_PTR args[1] = {reinterpret_cast<ULONG_PTR>(u"C:\\x.exe")};
  WCHAR* message = nullptr;
  // With the allocate flag the buffer argument is the address of a pointer that receives the new
  // text, hence the cast; the caller releases it with LocalFree.
  DWORD n = FormatMessageW(system_flags, nullptr, ERROR_BAD_EXE_FORMAT, 0,
                           reinterpret_cast<WCHAR*>(&message), 0, args);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::u16string(message), u"C:\\x.exe is not a valid Win32 application.\n");
  EXPECT_EQ(n, std::u16string(message).size());
  LocalFree(message);
}

// The text for `code` with "f" as its insert; empty when FormatMessageW has none.
std::u16string system_text(DWORD code) {
  ULONG_PTR args[1] = {reinterpret_cast<ULONG_PTR>(u"f")};
  WCHAR* message = nullptr;
  DWORD n =
      FormatMessageW(system_flags, nullptr, code, 0, reinterpret_cast<WCHAR*>(&message), 0, args);
  std::u16string text = n && message ? std::u16string(message, n) : u"";
  if (message) LocalFree(message);
  return text;
}

// A reason for every failure the stand-in can report: each code its errno translation yields,
// each error code it names, and each shell result in hInstApp. A text ends in one line feed
// and no carriage return, and has no insert left unfilled.
TEST(format_message, every_code_the_stand_in_produces_has_a_text) {
  std::vector<DWORD> codes;
  // Goes well past the error numbers in use, so the translation's fallback for unknown numbers is
  // covered too.
  for (int error_number = 0; error_number < 4096; error_number++)
    codes.push_back(standin_error_from_errno(error_number));
  const DWORD named[] = {ERROR_SUCCESS,
                         ERROR_INVALID_FUNCTION,
                         ERROR_FILE_NOT_FOUND,
                         ERROR_PATH_NOT_FOUND,
                         ERROR_ACCESS_DENIED,
                         ERROR_INVALID_HANDLE,
                         ERROR_NOT_ENOUGH_MEMORY,
                         ERROR_BAD_FORMAT,
                         ERROR_OUTOFMEMORY,
                         ERROR_INVALID_DRIVE,
                         ERROR_NO_MORE_FILES,
                         ERROR_GEN_FAILURE,
                         ERROR_HANDLE_DISK_FULL,
                         ERROR_NOT_SUPPORTED,
                         ERROR_BAD_NETPATH,
                         ERROR_INVALID_PARAMETER,
                         ERROR_BROKEN_PIPE,
                         ERROR_CALL_NOT_IMPLEMENTED,
                         ERROR_INSUFFICIENT_BUFFER,
                         ERROR_INVALID_NAME,
                         ERROR_MOD_NOT_FOUND,
                         ERROR_PROC_NOT_FOUND,
                         ERROR_BAD_PATHNAME,
                         ERROR_BAD_EXE_FORMAT,
                         ERROR_ENVVAR_NOT_FOUND,
                         ERROR_FILENAME_EXCED_RANGE,
                         ERROR_DIRECTORY,
                         ERROR_MR_MID_NOT_FOUND,
                         ERROR_INVALID_FLAGS,
                         ERROR_NO_ASSOCIATION,
                         ERROR_RESOURCE_DATA_NOT_FOUND,
                         ERROR_RESOURCE_TYPE_NOT_FOUND,
                         ERROR_RESOURCE_NAME_NOT_FOUND,
                         ERROR_RESOURCE_LANG_NOT_FOUND,
                         SE_ERR_FNF,
                         SE_ERR_PNF,
                         SE_ERR_ACCESSDENIED,
                         SE_ERR_OOM,
                         SE_ERR_NOASSOC,
                         11 /* the shell's bad format */};
  codes.insert(codes.end(), std::begin(named), std::end(named));
  // std::unique drops only neighbouring duplicates, so the codes are sorted first. Duplicates are
  // certain: many error numbers share a translation, and SE_ERR_FNF has the same value 2 as
  // ERROR_FILE_NOT_FOUND.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  for (DWORD code : codes) {
    std::u16string text = system_text(code);
    // More than one unit, so a bare line feed does not count as a text. The assertion ends the
    // test on an empty string, for which back() below would be undefined.
    ASSERT_GT(text.size(), 1u) << "no text for " << code;
    EXPECT_EQ(text.back(), u'\n') << code;
    EXPECT_EQ(text.find(u'\r'), std::u16string::npos) << code;
    // A percent sign left in the text would be an insert that was not filled.
    EXPECT_EQ(text.find(u'%'), std::u16string::npos) << code;
  }
  EXPECT_EQ(system_text(ERROR_NO_ASSOCIATION),
            u"No application is associated with the specified file for this operation.\n");
  // The codes that had none before, EMFILE's among them.
  EXPECT_EQ(system_text(standin_error_from_errno(EMFILE)), u"The system cannot open the file.\n");
  EXPECT_EQ(system_text(standin_error_from_errno(ELOOP)),
            u"The name of the file cannot be resolved by the system.\n");
}

// With inserts ignored no argument array is needed, so null is passed and %1 stays in the text as
// it is.
TEST(format_message, ignore_inserts_keeps_them) {
  WCHAR* message = nullptr;
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, 193, 0, reinterpret_cast<WCHAR*>(&message), 0, nullptr),
            0u);
  EXPECT_EQ(std::u16string(message), u"%1 is not a valid Win32 application.\n");
  LocalFree(message);
}

TEST(format_message, into_a_caller_buffer) {
  ULONG_PTR args[1] = {reinterpret_cast<ULONG_PTR>(u"p")};
  WCHAR buffer[64];
  // Without the allocate flag the buffer is passed as itself, and its size in units is a real
  // limit.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  const std::u16string expected = u"p is not a valid Win32 application.\n";
  EXPECT_EQ(FormatMessageW(flags, nullptr, 193, 0, buffer, 64, args), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
  SetLastError(0);
  // The message has 36 characters. Unlike LoadStringW, a buffer that is too small makes the call
  // fail instead of cutting the text.
  EXPECT_EQ(FormatMessageW(flags, nullptr, 193, 0, buffer, 10, args), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(format_message, unknown_code_fails) {
  WCHAR* message = nullptr;
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(system_flags, nullptr, 0x12345, 0, reinterpret_cast<WCHAR*>(&message), 0,
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // On failure the pointer is left null, so there is nothing to free.
  EXPECT_EQ(message, nullptr);
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 0, 0,
                           reinterpret_cast<WCHAR*>(&message), 0, nullptr),
            0u);
  // Which error a message taken from a string gives is left open; it just has to be set.
  EXPECT_NE(GetLastError(), 0u);
}

// --- __stdio_common_vswprintf ----------------------------------------------------------------

const unsigned long long legacy_wide = 0x0004;

// Packs its variable arguments into the va_list that the runtime entry takes. As with printf, the
// compiler does not check them against the format, so the types must match by hand.
int format(unsigned long long options, WCHAR* buffer, size_t count, const WCHAR* f, ...) {
  va_list args;
  va_start(args, f);
  int n = __stdio_common_vswprintf(options, buffer, count, f, nullptr, args);
  va_end(args);
  return n;
}

TEST(wide_format, conversions) {
  WCHAR b[128];
  // With the legacy option %s takes a wide string, as %ls does, while %hs takes a narrow one and
  // decodes it as UTF-8: the bytes C3 A9 come out as one character.
  std::u16string expected = u"ab=-5;7;ff;FF;-70000;\u00e9;%;n\u00e9;w";
  EXPECT_EQ(format(legacy_wide, b, 128, u"%s=%d;%u;%x;%X;%ld;%c;%%;%hs;%ls", u"ab", -5, 7u, 255u,
                   255u, -70000L, u'\u00e9', "n\xc3\xa9", u"w"),
            static_cast<int>(expected.size()));
  EXPECT_EQ(std::u16string(b), expected);
  // In order: right-aligned to width 5, left-aligned to width 3, zero-padded to 3, cut to 2
  // characters, and -(2^40), which needs all 64 bits of %lld.
  expected = u"[    x|4  |007|ab|-1099511627776]";
  EXPECT_EQ(
      format(legacy_wide, b, 128, u"[%5s|%-3d|%03u|%.2s|%lld]", u"x", 4, 7u, u"abc", -(1ll << 40)),
      static_cast<int>(expected.size()));
  EXPECT_EQ(std::u16string(b), expected);
  // Without the legacy option %s is narrow, as in standard C.
  EXPECT_EQ(format(0, b, 128, u"%s", "narrow"), 6);
  EXPECT_EQ(std::u16string(b), u"narrow");
}

TEST(wide_format, bounds) {
  WCHAR b[8];
  for (WCHAR& c : b) c = u'#';
  // Five units hold four characters and the terminator. Text that is cut returns -1 but is still
  // terminated.
  EXPECT_EQ(format(legacy_wide, b, 5, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(b), u"abcd");
  // The first unit past the given size still holds its marker, so nothing was written beyond it.
  EXPECT_EQ(b[5], u'#');
  EXPECT_EQ(format(legacy_wide, b, 5, u"%s", u"abcde"), -1);  // no room for the terminator
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(format(legacy_wide, b, 5, u"%s", u"abcd"), 4);
  EXPECT_EQ(std::u16string(b), u"abcd");
  // A null buffer of size 0 just measures: "abc-12" has 6 characters.
  EXPECT_EQ(format(legacy_wide, nullptr, 0, u"%s-%d", u"abc", 12), 6);
  // With the 0x0002 option a cut text returns the full length, 6, instead of -1, while the buffer
  // of 4 holds "abc" and the terminator.
  EXPECT_EQ(format(legacy_wide | 0x0002, b, 4, u"%s", u"abcdef"), 6);
  EXPECT_EQ(std::u16string(b), u"abc");
}

}  // namespace
