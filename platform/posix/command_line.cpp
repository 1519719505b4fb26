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

static void put_backslashes(utf8_output* o, size_t n) {
  flush_pending(o);
  memset(o->out, '\\', n);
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

// The lanes of the word w that hold a unit ending a run (ends_run's units, four at a time);
// the lowest flagged lane is the first such unit (no borrow reaches a lane below the first
// zero one, and the other tests are exact).
static inline standin_word run_stops(standin_word w, bool blanks_end, bool backslashes_end) {
  standin_word stops = standin_zero_lanes(w) | standin_zero_lanes(w ^ (standin_lanes * u'"'));
  if (backslashes_end) stops |= standin_zero_lanes(w ^ (standin_lanes * u'\\'));
  if (blanks_end)
    stops |= standin_zero_lanes(w ^ (standin_lanes * u' ')) |
             standin_zero_lanes(w ^ (standin_lanes * u'\t'));
  return stops;
}

// The first unit at or after p that ends a run of ordinary units: the terminator, a quote,
// and, as asked, a backslash or a blank. Four units at a time, since a command line may be
// long: a word is read whole wherever it does not reach into the next page, which may be
// unmapped (the line may end before it); there the units are tested one by one. The units
// after the terminator are never used, but the sanitizer would call the read an overflow.
__attribute__((no_sanitize("address"))) static const WCHAR* skip_ordinary(const WCHAR* p,
                                                                          bool blanks_end,
                                                                          bool backslashes_end) {
  for (;; p += 4) {
    if (((uintptr_t)p & 4095) > 4096 - sizeof(standin_word)) {
      for (int i = 0; i < 4; i++)
        if (ends_run(p[i], blanks_end, backslashes_end)) return p + i;
      continue;
    }
    standin_word w;
    memcpy(&w, p, sizeof w);
    standin_word stops = run_stops(w, blanks_end, backslashes_end);
    if (stops) return p + __builtin_ctzll(stops) / 16;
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

// The same into UTF-8, where the common word of four ASCII units is tested for a stop and
// narrowed from one read. At the word that holds the stop all four bytes are stored and only
// those before it kept: the block's bound (three bytes a unit, a unit for each terminator)
// leaves that room behind any output. A word with other units, or one that reaches into the
// next page, takes the general path from there.
__attribute__((no_sanitize("address"))) static const WCHAR* copy_ordinary(const WCHAR* p,
                                                                          bool blanks_end,
                                                                          bool backslashes_end,
                                                                          utf8_output* o) {
  if (!o->pending_high) {
    unsigned char* b = o->out;
    for (; ((uintptr_t)p & 4095) <= 4096 - sizeof(standin_word); p += 4, b += 4) {
      standin_word w;
      memcpy(&w, p, sizeof w);
      standin_word stops = run_stops(w, blanks_end, backslashes_end);
      // The units before the first stop (all four without one) must be ASCII.
      standin_word before = stops ? (stops & (0 - stops)) - 1 : ~(standin_word)0;
      if (w & 0xFF80FF80FF80FF80ull & before) break;
      standin_word x = w & 0x00FF00FF00FF00FFull;
      x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
      uint32_t four = (uint32_t)(x | (x >> 16));
      memcpy(b, &four, sizeof four);
      if (stops) {
        size_t kept = (size_t)(__builtin_ctzll(stops) / 16);
        o->out = b + kept;
        return p + kept;
      }
    }
    o->out = b;
  }
  const WCHAR* run = p;
  p = skip_ordinary(p, blanks_end, backslashes_end);
  put_units(o, run, (size_t)(p - run));
  return p;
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
template <typename output>
static const WCHAR* split_argument(const WCHAR* p, output* o) {
  bool in_quotes = false;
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
  for (;;) {
    while (is_blank(*p)) p++;
    if (!*p) break;
    vector[count++] = o->out;
    p = split_argument(p, o);
    end_string(o);
  }
  vector[count] = nullptr;
  return count;
}

// One block for the vector and its strings, sized before the pass from the line's length:
// every argument but the program name takes a unit and a blank before the next, and no
// argument is longer than its text on the line. The pointers' room is a bound, but only what
// is written is touched, so a large block's unused part costs address space, not memory.
static void** allocate_vector(size_t line_units, size_t first_units, size_t bytes_per_unit,
                              size_t* pointers) {
  size_t most = 2 + (line_units + 1) / 2;  // the program name, the arguments, the null entry
  size_t units = line_units + first_units + most;  // with a terminator each
  size_t text = 0, bytes = 0;
  if (__builtin_mul_overflow(units, bytes_per_unit, &text) ||
      __builtin_mul_overflow(most, sizeof(void*), &bytes) ||
      __builtin_add_overflow(bytes, text, &bytes))
    return nullptr;
  *pointers = most;
  return (void**)malloc(bytes);
}

WCHAR** standin_split_command_line(const WCHAR* command_line, size_t units, bool program_name,
                                   size_t* count) {
  size_t pointers = 0;
  void** vector = allocate_vector(units, 0, sizeof(WCHAR), &pointers);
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
  // No unit yields more than three bytes: a pair's two units yield four.
  void** vector = allocate_vector(units, first_units, 3, &pointers);
  if (!vector) return nullptr;
  utf8_output o = {(unsigned char*)(vector + pointers), 0};
  size_t n = split_into(command_line, program_name, first, first_units, vector, &o);
  if (count) *count = n;
  return (char**)vector;
}
