// SPDX-License-Identifier: MIT
// Inside the stand-in: the C run time's splitting of a Windows command line into an argument
// vector, which CreateProcessW and ShellExecuteExW apply to hand a child its argv. One pass
// over the line writes the strings straight into the one block that holds the vector, in
// UTF-16 or, for a child's exec, in UTF-8; nothing here throws, a failed allocation is a null
// result.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

static bool is_blank(WCHAR c) {
  return c == u' ' || c == u'\t';
}

// --- output ---------------------------------------------------------------------------
// Two kinds of output share the splitting below through the same four operations: put a run
// of units, put n backslashes, end the current string, and the bound of bytes per unit.

struct wide_output {
  WCHAR* out;
};

static void put_units(wide_output* o, const WCHAR* units, size_t n) {
  memcpy(o->out, units, n * sizeof(WCHAR));
  o->out += n;
}

static void put_backslashes(wide_output* o, size_t n) {
  for (size_t i = 0; i < n; i++) *o->out++ = u'\\';
}

static void end_string(wide_output* o) {
  *o->out++ = 0;
}

// UTF-8 as standin_utf8_from_utf16 writes it: a surrogate pair is one four-byte sequence, a
// stray host byte (U+DC80..U+DCFF) is that byte again, any other lone surrogate three bytes.
// A high surrogate waits for the next unit written, which may come from the next run (a
// quote between the halves is dropped), so the pairs are those of the split string.
struct utf8_output {
  unsigned char* out;
  uint32_t pending_high;
};

static void put_encoded(utf8_output* o, uint32_t v) {
  unsigned char* b = o->out;
  if (v < 0x80) {
    *b++ = (unsigned char)v;
  } else if (v < 0x800) {
    *b++ = (unsigned char)(0xC0 | (v >> 6));
    *b++ = (unsigned char)(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    *b++ = (unsigned char)(0xE0 | (v >> 12));
    *b++ = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
    *b++ = (unsigned char)(0x80 | (v & 0x3F));
  } else {
    *b++ = (unsigned char)(0xF0 | (v >> 18));
    *b++ = (unsigned char)(0x80 | ((v >> 12) & 0x3F));
    *b++ = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
    *b++ = (unsigned char)(0x80 | (v & 0x3F));
  }
  o->out = b;
}

static void flush_pending(utf8_output* o) {
  if (o->pending_high) put_encoded(o, o->pending_high);
  o->pending_high = 0;
}

static void put_units(utf8_output* o, const WCHAR* units, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (!o->pending_high) {
      // Most command lines are ASCII: copy it without the general path, four units at a time.
      unsigned char* b = o->out;
      while (i + 4 <= n) {
        uint64_t four;
        memcpy(&four, units + i, 8);
        if (four & 0xFF80FF80FF80FF80ull) break;
        for (int k = 0; k < 4; k++) b[k] = (unsigned char)units[i + k];
        b += 4, i += 4;
      }
      while (i < n && units[i] < 0x80) *b++ = (unsigned char)units[i++];
      o->out = b;
      if (i == n) break;
    }
    uint32_t v = units[i++];
    if (o->pending_high) {
      if (v >= 0xDC00 && v <= 0xDFFF) {
        put_encoded(o, 0x10000 + ((o->pending_high - 0xD800) << 10) + (v - 0xDC00));
        o->pending_high = 0;
        continue;
      }
      flush_pending(o);
    }
    if (v >= 0xD800 && v <= 0xDBFF)
      o->pending_high = v;
    else if (v >= 0xDC80 && v <= 0xDCFF)
      *o->out++ = (unsigned char)(v & 0xFF);
    else
      put_encoded(o, v);
  }
}

// A run of a few backslashes is one word's store (the block's room for a narrowed vector's
// store holds it, and it stays in the page the run starts in), not a call.
static void put_backslashes(utf8_output* o, size_t n) {
  flush_pending(o);
  if (n <= 8 && ((uintptr_t)o->out & 4095) <= 4096 - 8) {
    uint64_t eight = 0x5C5C5C5C5C5C5C5Cull;
    memcpy(o->out, &eight, sizeof eight);
  } else {
    memset(o->out, '\\', n);
  }
  o->out += n;
}

static void end_string(utf8_output* o) {
  flush_pending(o);
  *o->out++ = 0;
}

// --- splitting ------------------------------------------------------------------------

static bool ends_run(WCHAR c, bool blanks_end, bool backslashes_end) {
  return c == 0 || c == u'"' || (backslashes_end && c == u'\\') || (blanks_end && is_blank(c));
}

// Eight units as one vector (the GCC and Clang vector extensions), read from wherever the
// eight do not reach into the next page, which may be unmapped: the line may end before it.
// The units after the terminator are never used, but the sanitizer would call the read an
// overflow, so the functions that read them are not instrumented.
typedef uint16_t units8 __attribute__((vector_size(16)));
typedef int16_t unit_lanes8 __attribute__((vector_size(16)));  // a comparison: 0 or -1 a lane
typedef int8_t byte_lanes8 __attribute__((vector_size(8)));
typedef uint8_t bytes8 __attribute__((vector_size(8)));

static bool vector_fits_page(const void* p) {
  return ((uintptr_t)p & 4095) <= 4096 - sizeof(units8);
}

// A comparison's lanes as the bytes of a word: the first flagged lane is the lowest nonzero
// byte (one narrowing: packsswb on x86-64, xtn on aarch64).
static inline uint64_t lane_bytes(unit_lanes8 lanes) {
  byte_lanes8 narrow = __builtin_convertvector(lanes, byte_lanes8);
  uint64_t word;
  memcpy(&word, &narrow, sizeof word);
  return word;
}

// The lanes of v that hold a unit ending a run (ends_run's units), as lane_bytes gives them.
static inline uint64_t run_stops(units8 v, bool blanks_end, bool backslashes_end) {
  unit_lanes8 stops = (v == 0) | (v == '"');
  if (backslashes_end) stops |= v == '\\';
  if (blanks_end) stops |= (v == ' ') | (v == '\t');
  return lane_bytes(stops);
}

// The first unit at or after p that ends a run of ordinary units: the terminator, a quote,
// and, as asked, a backslash or a blank. Eight units at a time, since a command line may be
// long; the units short of a page end one by one.
__attribute__((no_sanitize("address"))) static const WCHAR* skip_ordinary(const WCHAR* p,
                                                                          bool blanks_end,
                                                                          bool backslashes_end) {
  for (;;) {
    if (!vector_fits_page(p)) {
      if (ends_run(*p, blanks_end, backslashes_end)) return p;
      p++;
      continue;
    }
    units8 v;
    memcpy(&v, p, sizeof v);
    uint64_t stops = run_stops(v, blanks_end, backslashes_end);
    if (stops) return p + __builtin_ctzll(stops) / 8;
    p += 8;
  }
}

// A run of ordinary units (see skip_ordinary) put to the output; returns where it stopped.
static const WCHAR* copy_ordinary(const WCHAR* p, bool blanks_end, bool backslashes_end,
                                  wide_output* o) {
  const WCHAR* run = p;
  p = skip_ordinary(p, blanks_end, backslashes_end);
  put_units(o, run, (size_t)(p - run));
  return p;
}

// The same into UTF-8, where eight ASCII units are tested for a stop and narrowed to bytes
// from one read. At the vector that holds the stop all eight bytes are stored and only those
// before it kept: the block has a vector's room behind its bound (see allocate_vector), and
// the store is made only where its eight bytes lie in the page of the next byte out, which
// the output reaches anyway (if only with the string's terminator), so it touches no page
// the output does not. A unit of another kind, or one in the last units of a page, goes
// through the general path alone, and the vectors resume after it.
__attribute__((no_sanitize("address"))) static const WCHAR* copy_ordinary(const WCHAR* p,
                                                                          bool blanks_end,
                                                                          bool backslashes_end,
                                                                          utf8_output* o) {
  for (;;) {
    if (!o->pending_high && vector_fits_page(p)) {
      units8 v;
      memcpy(&v, p, sizeof v);
      uint64_t stops = run_stops(v, blanks_end, backslashes_end);
      uint64_t other = lane_bytes((v & 0xFF80) != 0);
      bytes8 narrow = __builtin_convertvector(v, bytes8);
      unsigned char* b = o->out;
      if (!(stops | other)) {
        memcpy(b, &narrow, sizeof narrow);
        o->out = b + 8;
        p += 8;
        continue;
      }
      size_t kept = (size_t)(__builtin_ctzll(stops | other) / 8);
      if (((uintptr_t)b & 4095) <= 4096 - sizeof narrow)
        memcpy(b, &narrow, sizeof narrow);
      else
        for (size_t i = 0; i < kept; i++) b[i] = (unsigned char)p[i];
      o->out = b + kept;
      p += kept;
      if ((stops >> (kept * 8)) & 1) return p;
    }
    if (ends_run(*p, blanks_end, backslashes_end)) return p;
    put_units(o, p, 1);
    p++;
  }
}

// The program name: up to the first blank outside double quotes, the quotes dropped, no
// backslash escapes (a path may end in a backslash).
template <typename output>
static const WCHAR* split_program_name(const WCHAR* p, output* o) {
  bool in_quotes = false;
  for (;;) {
    p = copy_ordinary(p, !in_quotes, false, o);
    if (*p != u'"') return *p ? p + 1 : p;
    in_quotes = !in_quotes;
    p++;
  }
}

// One argument by the run time's rules: 2n backslashes and a quote give n backslashes and
// toggle quoting; 2n+1 give n and a literal quote; other backslashes are literal; a doubled
// quote inside quotes is a literal quote. Runs of ordinary units are copied whole.
// `in_quotes` is the state the argument is in at p (false at its start).
template <typename output>
static const WCHAR* split_argument(const WCHAR* p, output* o, bool in_quotes = false) {
  for (;;) {
    p = copy_ordinary(p, !in_quotes, true, o);
    if (*p == u'\\') {
      const WCHAR* first = p;
      while (*p == u'\\') p++;
      size_t backslashes = (size_t)(p - first);
      if (*p != u'"') {
        put_backslashes(o, backslashes);
        continue;
      }
      put_backslashes(o, backslashes / 2);
      if (backslashes % 2) {
        put_units(o, p, 1);
        p++;
        continue;
      }
    }
    if (*p != u'"') return p;  // the end, or a blank outside quotes
    if (in_quotes && p[1] == u'"') {
      put_units(o, p, 1);
      p += 2;
    } else {
      in_quotes = !in_quotes;
      p++;
    }
  }
}

// The arguments from p on, each by split_argument, their strings after the `count` in
// `vector`; returns the new count.
template <typename output>
static size_t split_arguments(const WCHAR* p, void** vector, size_t count, output* o) {
  for (;;) {
    while (is_blank(*p)) p++;
    if (!*p) return count;
    vector[count++] = o->out;
    p = split_argument(p, o);
    end_string(o);
  }
}

// Ordinary ASCII units (neither a blank, a control unit, a quote nor a backslash) from *at
// to *out, narrowed and stored eight a vector; both move past the copy. True when it stopped
// before a unit that needs more; false when a vector would reach into the next page of the
// line or of the output, which leaves the rest to the caller's slower path. At the vector that
// holds the stop all eight bytes are stored and only those before it kept (the stores are
// copy_ordinary's).
__attribute__((always_inline, no_sanitize("address"))) static inline bool copy_plain_ascii(
    const WCHAR** at, unsigned char** out) {
  const WCHAR* p = *at;
  unsigned char* b = *out;
  bool stopped = false;
  while (vector_fits_page(p)) {
    units8 v;
    memcpy(&v, p, sizeof v);
    unit_lanes8 signed_v = (unit_lanes8)v;
    uint64_t special =
        lane_bytes((signed_v <= ' ') | (signed_v >= 0x80) | (v == '"') | (v == '\\'));
    bytes8 narrow = __builtin_convertvector(v, bytes8);
    if (!special) {
      memcpy(b, &narrow, sizeof narrow);
      b += 8, p += 8;
      continue;
    }
    if (((uintptr_t)b & 4095) <= 4096 - sizeof narrow) {
      memcpy(b, &narrow, sizeof narrow);
      size_t kept = (size_t)(__builtin_ctzll(special) / 8);
      b += kept, p += kept;
      stopped = true;
    }
    break;
  }
  *at = p;
  *out = b;
  return stopped;
}

// The rest of an argument into UTF-8 from a unit that needs more than the straight path
// below gives (a quote, a backslash, a blank in quotes), by split_argument's rules, with
// ASCII still eight units a vector: ordinary units are narrowed and stored a vector at a time
// (the stores are copy_ordinary's), the others handled one by one. A control unit, a unit
// above ASCII, or a vector that would reach into the next page of the line or of the output,
// leaves the rest to split_argument itself, in the quoting state reached. Out of the straight
// path's loop, which keeps more in registers without it.
__attribute__((noinline, no_sanitize("address"))) static const WCHAR* finish_argument(
    const WCHAR* p, utf8_output* o) {
  unsigned char* b = o->out;
  bool in_quotes = false;
  for (;;) {
    WCHAR c = *p;
    if (c == u' ' || c == u'\t') {
      if (!in_quotes) break;
      *b++ = (unsigned char)c, p++;
    } else if (c == u'"') {
      if (in_quotes && p[1] == u'"') {
        *b++ = '"', p += 2;
      } else {
        in_quotes = !in_quotes, p++;
      }
    } else if (c == u'\\') {
      const WCHAR* first = p;
      while (*p == u'\\') p++;
      size_t backslashes = (size_t)(p - first);
      bool quote = *p == u'"';
      o->out = b;
      put_backslashes(o, quote ? backslashes / 2 : backslashes);
      b = o->out;
      if (quote && backslashes % 2) *b++ = '"', p++;  // a literal quote
    } else if (!c) {
      break;
    } else if (c < u' ' || c >= 0x80) {
      goto rules;
    }
    // Ordinary units up to the next that needs more.
    if (!copy_plain_ascii(&p, &b)) goto rules;
  }
  o->out = b;
  return p;
rules:
  o->out = b;
  p = split_argument(p, o, in_quotes);
  flush_pending(o);
  return p;
}

// The same into UTF-8, where the common argument, ASCII units with neither a quote nor a
// backslash up to a blank or the line's end, takes a straight path: eight units a vector,
// one test of each against the units that need more. Units up to the blank (a control unit
// among them, and a tab, which the rules then end the argument at) and those above ASCII
// are among them, so the test is two ranges and two units. Where the path meets a unit that
// needs more, every unit before it was ordinary, so finish_argument goes on from there as if
// the argument started there; so it does for the rest of an argument whose vector would
// reach into the next page of the line or of the output. The stores are copy_ordinary's.
__attribute__((no_sanitize("address"))) static size_t split_arguments(const WCHAR* p, void** vector,
                                                                      size_t count,
                                                                      utf8_output* o) {
  unsigned char* b = o->out;
  for (;;) {
    WCHAR c = *p;
    if (c <= u' ') {  // a blank, the end, or a control unit that starts an argument
      if (is_blank(c)) {
        p++;
        continue;
      }
      if (!c) break;
    }
    vector[count++] = b;
    copy_plain_ascii(&p, &b);
    if (*p != u' ' && *p != 0) {
      o->out = b;
      p = finish_argument(p, o);
      b = o->out;
    }
    *b++ = 0;
    if (!*p) break;
    p++;
  }
  o->out = b;
  return count;
}

// The whole line into `vector` (room for every pointer and the null entry) and the strings
// behind it; returns the number of arguments.
template <typename output>
static size_t split_into(const WCHAR* line, bool program_name, const WCHAR* first,
                         size_t first_units, void** vector, output* o) {
  size_t count = 0;
  const WCHAR* p = line;
  if (first) {
    vector[count++] = o->out;
    put_units(o, first, first_units);
    end_string(o);
  } else if (program_name) {
    vector[count++] = o->out;
    p = split_program_name(p, o);
    end_string(o);
  }
  count = split_arguments(p, vector, count, o);
  vector[count] = nullptr;
  return count;
}

// One block for the vector and its strings, sized before the pass from the line's length:
// every argument but the program name takes a unit and a blank before the next, and no
// argument is longer than its text on the line; `slack` bytes more lie behind that bound. The
// pointers' room is a bound, but only what is written is touched, so a large block's unused
// part costs address space, not memory.
static void** allocate_vector(size_t line_units, size_t first_units, size_t bytes_per_unit,
                              size_t slack, size_t* pointers) {
  size_t most = 2 + (line_units + 1) / 2;  // the program name, the arguments, the null entry
  size_t units = line_units + first_units + most;  // with a terminator each
  size_t text = 0, bytes = 0;
  if (__builtin_mul_overflow(units, bytes_per_unit, &text) ||
      __builtin_add_overflow(text, slack, &text) ||
      __builtin_mul_overflow(most, sizeof(void*), &bytes) ||
      __builtin_add_overflow(bytes, text, &bytes))
    return nullptr;
  *pointers = most;
  return (void**)malloc(bytes);
}

WCHAR** standin_split_command_line(const WCHAR* command_line, size_t units, bool program_name,
                                   size_t* count) {
  size_t pointers = 0;
  void** vector = allocate_vector(units, 0, sizeof(WCHAR), 0, &pointers);
  if (!vector) return nullptr;
  wide_output o = {(WCHAR*)(vector + pointers)};
  size_t n = split_into(command_line, program_name, nullptr, 0, vector, &o);
  if (count) *count = n;
  return (WCHAR**)vector;
}

char** standin_split_command_line_utf8(const WCHAR* command_line, size_t units, bool program_name,
                                       const WCHAR* first, size_t first_units, size_t* count) {
  size_t pointers = 0;
  if (!first) first_units = 0;
  // No unit yields more than three bytes: a pair's two units yield four. The slack takes the
  // bytes a narrowed vector stores past its stop (see copy_ordinary).
  void** vector = allocate_vector(units, first_units, 3, sizeof(bytes8), &pointers);
  if (!vector) return nullptr;
  utf8_output o = {(unsigned char*)(vector + pointers), 0};
  size_t n = split_into(command_line, program_name, first, first_units, vector, &o);
  if (count) *count = n;
  return (char**)vector;
}
