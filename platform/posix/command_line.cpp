// SPDX-License-Identifier: MIT
// Inside the stand-in: the C run time's splitting of a Windows command line into an argument
// vector, which CreateProcessW and ShellExecuteExW apply to hand a child its argv. One pass
// over the line writes the strings straight into the one block that holds the vector, in
// UTF-16 or, for a child's exec, in UTF-8; nothing here throws, a failed allocation is a null
// result.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../win32/vector_blocks.h"
#include "standin.h"

static bool is_blank(WCHAR c) {
  return c == u' ' || c == u'\t';
}

// --- output ---------------------------------------------------------------------------
// Two kinds of output share the splitting below through the same four operations: put a run
// of units, put n backslashes, end the current string, and the bound of bytes per unit.

// `plain` sends every run through the plain form (see copy_ordinary): the reference the fuzz
// target holds the vector paths to.
struct wide_output {
  WCHAR* out;
  bool plain;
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
  bool plain;
};

static void flush_pending(utf8_output* o) {
  if (o->pending_high) o->out += standin_utf8_put(o->pending_high, o->out);
  o->pending_high = 0;
}

static void put_units(utf8_output* o, const WCHAR* units, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint32_t v = units[i];
    if (o->pending_high) {
      if (v >= 0xDC00 && v <= 0xDFFF) {
        o->out +=
            standin_utf8_put(0x10000 + ((o->pending_high - 0xD800) << 10) + (v - 0xDC00), o->out);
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
      o->out += standin_utf8_put(v, o->out);
  }
}

// A run of a few backslashes is one word's store, not a call: the block has a word's room
// behind its bound (see allocate_vector).
static void put_backslashes(utf8_output* o, size_t n) {
  flush_pending(o);
  if (n <= 8) {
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

// The lanes of v that hold a unit ending a run (ends_run's units), as unit_flags gives them.
static inline uint64_t run_stops(vector_units v, bool blanks_end, bool backslashes_end) {
  vector_unit_flags stops = (v == 0) | (v == all_units(u'"'));
  if (backslashes_end) stops |= v == all_units(u'\\');
  if (blanks_end) stops |= (v == all_units(u' ')) | (v == all_units(u'\t'));
  return unit_flags(stops);
}

// The first unit at or after p that ends a run of ordinary units: the terminator, a quote,
// and, as asked, a backslash or a blank. A block at a time (see vector_blocks.h), since a
// command line may be long: p's block with its lanes before p left out, then each next block
// while no stop was found (the terminator is a stop, so the line goes on into it).
static const WCHAR* skip_ordinary(const WCHAR* p, bool blanks_end, bool backslashes_end) {
  const WCHAR* block = block_of(p);
  uint64_t stops =
      run_stops(load_unit_block(block), blanks_end, backslashes_end) & lanes_from(lane_of(p));
  while (!stops) {
    block += block_units;
    stops = run_stops(load_aligned_block(block), blanks_end, backslashes_end);
  }
  return block + first_lane(stops);
}

// The plain form of skip_ordinary and of the copies below: a unit at a time.
static const WCHAR* skip_ordinary_plain(const WCHAR* p, bool blanks_end, bool backslashes_end) {
  while (!ends_run(*p, blanks_end, backslashes_end)) p++;
  return p;
}

// A run of ordinary units (see skip_ordinary) put to the output; returns where it stopped.
static const WCHAR* copy_ordinary(const WCHAR* p, bool blanks_end, bool backslashes_end,
                                  wide_output* o) {
  const WCHAR* run = p;
  p = o->plain ? skip_ordinary_plain(p, blanks_end, backslashes_end)
               : skip_ordinary(p, blanks_end, backslashes_end);
  put_units(o, run, (size_t)(p - run));
  return p;
}

// A superset of the lanes of v where a UTF-8 copy stops: the units that end a run and those
// above ASCII, which need the general path; with blanks_end, every unit up to the blank (the
// end and control units among them) is taken in one comparison, which copy_ordinary sorts out
// by ends_run.
static inline uint64_t copy_stops(vector_units v, bool blanks_end, bool backslashes_end) {
  vector_unit_flags stops = (v == all_units(u'"')) | (v >= all_units(0x80));
  if (blanks_end)
    stops |= (vector_unit_flags)v <= (vector_unit_flags)all_units(u' ');
  else
    stops |= v == 0;
  if (backslashes_end) stops |= v == all_units(u'\\');
  return unit_flags(stops);
}

// The same into UTF-8, where the units of a block are tested and narrowed to bytes from one
// read: p's block, then each next block while no stop was found (the terminator is one). The
// narrowed block, moved down to start at p's lane, is stored whole (eight bytes) and only the
// bytes before the first unit copy_stops flags kept. One test a block: a first test of p's
// block alone, to read eight units from p at once, costs more in mispredicted branches on
// lines of short arguments than it saves. The block has a word's room
// behind its bound for what such a store writes past them (see allocate_vector). A flagged
// unit that does not end the run goes through the general path alone, and the blocks resume
// after it; that path alone, a unit at a time, is the plain form.
__attribute__((always_inline)) static inline const WCHAR* copy_ordinary(const WCHAR* p,
                                                                        bool blanks_end,
                                                                        bool backslashes_end,
                                                                        utf8_output* o) {
  for (;;) {
    if (!o->pending_high && !o->plain) {
      unsigned lane = lane_of(p);
      vector_units v = load_unit_block(p);
      uint64_t stops = copy_stops(v, blanks_end, backslashes_end) & lanes_from(lane);
      unsigned char* b = o->out;
      for (;;) {
        uint64_t bytes = narrowed(v) >> (8 * lane);
        memcpy(b, &bytes, sizeof bytes);
        if (stops) break;
        b += block_units - lane, p += block_units - lane;
        lane = 0;
        v = load_aligned_block(p);
        stops = copy_stops(v, blanks_end, backslashes_end);
      }
      size_t kept = first_lane(stops) - lane;
      o->out = b + kept;
      p += kept;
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
// `vector`; returns the new count. The common argument, ordinary units up to a blank or the
// end, is one run of copy_ordinary.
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

// Units that end the straight path of copy_plain_arguments: the terminator, the tab and the
// controls before it, and surrogates (pairs and stray host bytes), which the general path joins
// or converts.
static bool ends_plain_stretch(WCHAR c) {
  return c <= u'\t' || (c & 0xF800) == 0xD800;
}

// The common line into UTF-8: arguments, each ended by one blank, of units that neither end
// the stretch (ends_plain_stretch) nor take the run time's rule (backslashes and quotes, which
// split_argument alone applies). ASCII is the line narrowed with each blank a terminator, so it
// is copied a block at a time across arguments (see vector_blocks.h for the reads): each block
// classified and narrowed once, its part from the unit reached stored whole (eight bytes, what
// lies past the kept ones within the block's word of slack, see allocate_vector), and every
// blank in that part before the first stop starts the next argument. A block stops at units
// above ASCII, which are put one by one, at backslashes, quotes and units that end the stretch,
// and at a blank whose next unit (the block's end included) may end it or be a blank; the unit
// after such a blank is looked at, and the blank starts an argument unless that unit ends the
// stretch or is a blank. Past a stop the same block goes on from the unit reached. p is the
// first unit of an argument. The copy returns at the first unit it cannot take, in the argument
// that holds it and outside quotes, where split_argument goes on. Its plain form is
// split_argument alone.
static const WCHAR* copy_plain_arguments(const WCHAR* p, void** vector, size_t* count,
                                         utf8_output* o) {
  static const uint64_t lane_bits = 0x0101010101010101ull;
  const vector_unit_flags block_end = vector_unit_flags{} - 1;
  unsigned char* out = o->out;
  size_t n = *count;
  const WCHAR* block = block_of(p);
  for (;;) {
    // The block's classes: the units that end the stretch (the controls to the tab as one
    // signed comparison, which takes the units from U+8000 too: they stop the block anyway),
    // the others that stop it, the blanks, and the lanes whose next unit ends
    // the stretch or is a blank (the block's end counts as one: its next unit is looked at one
    // by one).
    vector_units v = load_unit_block(block);
    vector_unit_flags blank = (vector_unit_flags)(v == all_units(u' '));
    vector_unit_flags ends = (vector_unit_flags)v < (vector_unit_flags)all_units(u'\t' + 1);
    vector_unit_flags others = ((vector_unit_flags)v > (vector_unit_flags)all_units(0x7F)) |
                               (vector_unit_flags)(v == all_units(u'\\')) |
                               (vector_unit_flags)(v == all_units(u'"'));
    vector_unit_flags next =
        __builtin_shufflevector(ends | blank, block_end, 1, 2, 3, 4, 5, 6, 7, 8);
    uint64_t blanks = unit_flags(blank);
    uint64_t block_stops = unit_flags(ends | others | (blank & next));
    uint64_t block_bytes = narrowed(v) & ~blanks;
    for (;;) {
      unsigned lane = lane_of(p);
      uint64_t own = lanes_from(lane);
      uint64_t stops = block_stops & own;
      uint64_t bytes = block_bytes >> (8 * lane);
      memcpy(out, &bytes, sizeof bytes);
      // The blanks before the first stop (all of them without one: 0 - 1 is all ones), one
      // bit a lane.
      uint64_t starts = blanks & own & ((stops & (0 - stops)) - 1) & lane_bits;
      for (; starts; starts &= starts - 1)
        vector[n++] = out + ((unsigned)__builtin_ctzll(starts) / 8 - lane) + 1;
      if (!stops) {
        out += block_units - lane;
        p = block + block_units;
        break;
      }
      size_t kept = first_lane(stops) - lane;
      out += kept, p += kept;
      WCHAR c = *p;
      if (c == u' ') {
        if (ends_plain_stretch(p[1]) || p[1] == u' ') goto general;
        *out++ = 0;
        vector[n++] = out;
        p++;
      } else if (c >= 0x80 && !ends_plain_stretch(c)) {
        for (; c >= 0x80 && !ends_plain_stretch(c); c = *++p) out += standin_utf8_put(c, out);
      } else {
        goto general;  // a backslash, a quote, or a unit that ends the stretch
      }
      if (block_of(p) != block) break;
    }
    // p is a unit of the line (no terminator was passed), in this block or one after it.
    block = block_of(p);
  }
general:
  o->out = out;
  *count = n;
  return p;
}

// The same into UTF-8, where the common stretch of arguments (see copy_plain_arguments) takes a
// straight path; split_argument takes each argument on from where that stopped.
static size_t split_arguments(const WCHAR* p, void** vector, size_t count, utf8_output* o) {
  if (o->plain) return split_arguments<utf8_output>(p, vector, count, o);
  for (;;) {
    while (is_blank(*p)) p++;
    if (!*p) return count;
    vector[count++] = o->out;
    p = copy_plain_arguments(p, vector, &count, o);
    p = split_argument(p, o);
    end_string(o);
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

static WCHAR** split_wide(const WCHAR* command_line, size_t units, bool program_name, size_t* count,
                          bool plain) {
  size_t pointers = 0;
  void** vector = allocate_vector(units, 0, sizeof(WCHAR), 0, &pointers);
  if (!vector) return nullptr;
  wide_output o = {(WCHAR*)(vector + pointers), plain};
  size_t n = split_into(command_line, program_name, nullptr, 0, vector, &o);
  if (count) *count = n;
  return (WCHAR**)vector;
}

static char** split_utf8(const WCHAR* command_line, size_t units, bool program_name,
                         const WCHAR* first, size_t first_units, size_t* count, bool plain) {
  size_t pointers = 0;
  if (!first) first_units = 0;
  // No unit yields more than three bytes: a pair's two units yield four. The slack takes the
  // bytes a narrowed block or a run of backslashes stores past what it keeps.
  void** vector = allocate_vector(units, first_units, 3, sizeof(uint64_t), &pointers);
  if (!vector) return nullptr;
  utf8_output o = {(unsigned char*)(vector + pointers), 0, plain};
  size_t n = split_into(command_line, program_name, first, first_units, vector, &o);
  if (count) *count = n;
  return (char**)vector;
}

WCHAR** standin_split_command_line(const WCHAR* command_line, size_t units, bool program_name,
                                   size_t* count) {
  return split_wide(command_line, units, program_name, count, false);
}

char** standin_split_command_line_utf8(const WCHAR* command_line, size_t units, bool program_name,
                                       const WCHAR* first, size_t first_units, size_t* count) {
  return split_utf8(command_line, units, program_name, first, first_units, count, false);
}

WCHAR** standin_split_command_line_plain(const WCHAR* command_line, size_t units, bool program_name,
                                         size_t* count) {
  return split_wide(command_line, units, program_name, count, true);
}

char** standin_split_command_line_utf8_plain(const WCHAR* command_line, size_t units,
                                             bool program_name, const WCHAR* first,
                                             size_t first_units, size_t* count) {
  return split_utf8(command_line, units, program_name, first, first_units, count, true);
}
