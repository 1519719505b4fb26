// SPDX-License-Identifier: MIT
// The parameter string: the arguments after the target, quoted for the child's run time.
#include "../platform/win32/vector_blocks.h"
#include "launch_settings.h"

// The quoting rule, the inverse of the run time's splitting of a command line. An argument is
// enclosed in double quotes only when it is empty or holds a blank or a tab; a double quote is
// escaped by doubling the backslashes before it and adding one; the backslashes before the
// closing quote are doubled. Anything else (a line feed included) is copied as it stands.
//
//   argument            form
//   a                   a
//   a b                 "a b"
//   (empty)             ""
//   a"b                 a\"b
//   a\"b                a\\\"b
//   C:\dir\             C:\dir\                (unquoted: trailing backslash stays single)
//   C:\my dir\          "C:\my dir\\"
//   say "hi there"      "say \"hi there\""
//   a<LF>b              a<LF>b
//
// No character yields more than two characters of output, so 2L + 2 quotes bounds one form.
//
// Each argument is read by the sizing pass, a block of eight units (16 bytes) at a time (see
// vector_blocks.h for the rule its reads keep), which records its length and whether it is
// quoted and holds a double quote; then by the copy. Where arguments end and which hold a
// quote follow no pattern a branch predictor could learn, so the copy of a short argument (up
// to forty units, most of them) takes no branch on its length: five stores of
// eight units by its recorded length, then for each double quote its escape and the rest again
// behind it. A longer one is moved in whole vectors that stop only at a double quote or at its
// end. Arguments in a row, as start's own argv lies, are sized as one stream, which records the
// same answers: the copy then moves those without a quote by their length, and a stretch of
// them that are not quoted either as one. Stores are whole vectors, up to eight units past what
// they keep; the last two arguments, whose stores could pass the buffer's end, take the plain
// form instead (see build_parameters), which also serves as the reference of the fuzz target
// that compares the two.

// The answers of the sizing pass. For arguments in a row (see measure_in_a_row), sixteen bits
// an argument: its length, shifted past the two answers (quoted, holding a double quote), for
// the first `row_records` (more than a command line Windows takes has) up to one longer than an
// entry records. For the others, a byte an argument, for the first `recorded_arguments` of
// them: the same two answers and the length, or `long_length` for any length from it on.
// Arguments past those are measured again.
static const SIZE_T row_records = 16384, recorded_arguments = 32768;
static const unsigned quoted_answer = 1, quote_answer = 2, answer_bits = 2;
static const SIZE_T longest_recorded = (SIZE_T)1 << (16 - answer_bits);
static const SIZE_T long_length = 63;

static inline unsigned long long blanks_in(vector_units v) {
  return unit_flags((vector_unit_flags)((v == all_units(u' ')) | (v == all_units(u'\t'))));
}

// Measures arg: stores its length and returns its answers: quoted_answer when it is quoted
// (empty, or holding a blank or a tab), quote_answer when it holds a double quote. The block that
// holds arg's first unit, its lanes before arg left out, then each next block while no terminator
// was found.
__attribute__((always_inline)) static inline unsigned measure(const WCHAR* arg, SIZE_T* length) {
  const WCHAR* block = block_of(arg);
  unsigned long long own = lanes_from(lane_of(arg));
  vector_units v = load_unit_block(block);
  unsigned long long end = unit_flags((vector_unit_flags)(v == 0)) & own;
  unsigned long long blanks = 0, quotes = 0;
  while (!end) {
    blanks |= blanks_in(v) & own;
    quotes |= unit_flags((vector_unit_flags)(v == all_units(u'"'))) & own;
    own = ~0ull;
    block += block_units;
    v = load_aligned_block(block);
    end = unit_flags((vector_unit_flags)(v == 0));
  }
  // Only the lanes before the first zero count. No lane is both a zero and a blank (or a
  // quote), so end - 1 (all ones below the first zero, the other zero lanes above it) keeps
  // just those.
  blanks |= blanks_in(v) & own & (end - 1);
  quotes |= unit_flags((vector_unit_flags)(v == all_units(u'"'))) & own & (end - 1);
  *length = (SIZE_T)(block + first_lane(end) - arg);
  return (blanks != 0 || *length == 0 ? quoted_answer : 0) | (quotes != 0 ? quote_answer : 0);
}

// The plain form of measure: the rule's test unit by unit.
static unsigned measure_plain(const WCHAR* arg, SIZE_T* length) {
  unsigned quoted = *arg == 0;
  const WCHAR* p = arg;
  for (; *p; p++) quoted |= *p == u' ' || *p == u'\t';
  *length = (SIZE_T)(p - arg);
  return quoted;
}

static inline void store_units(WCHAR* out, vector_units v) {
  __builtin_memcpy(out, &v, sizeof v);
}

// The backslashes in a row that end [start, at), counted back one by one: runs are short, and
// each backslash is counted once for the quote after it.
static inline SIZE_T backslashes_before(const WCHAR* start, const WCHAR* at) {
  const WCHAR* p = at;
  while (p != start && p[-1] == u'\\') p--;
  return (SIZE_T)(at - p);
}

// Writes n backslashes at out and returns the end of them; a whole vector is stored first, so
// up to seven units past them are written too.
__attribute__((always_inline)) static inline WCHAR* put_backslashes(WCHAR* out, SIZE_T n) {
  store_units(out, all_units(u'\\'));
  for (SIZE_T i = block_units; i < n; i++) out[i] = u'\\';
  return out + n;
}

// Appends arg's form at out and returns the end of it. Whether an argument is quoted follows
// no pattern a branch predictor could learn, so the quotes are written either way and kept
// only when they belong. The copy stores eight units at a time from the unit it has reached,
// so up to seven units past the form are written too.
__attribute__((always_inline)) static inline WCHAR* append_form(WCHAR* out, const WCHAR* arg,
                                                                unsigned quoted) {
  *out = u'"';
  out += quoted;
  const WCHAR* run = arg;
  const WCHAR* p = arg;
  for (;;) {
    // Eight units from p a store: read whole when p's block holds no terminator at or after p
    // (so the next block holds units the argument needs); else the units of p's block from p,
    // the rest zero, which the terminator before them stops at.
    vector_units v;
    unsigned long long stops;
    for (;;) {
      unsigned lane = lane_of(p);
      vector_units head = load_unit_block(p);
      bool ends_here = flagged_from((vector_unit_flags)(head == 0), p);
      v = ends_here ? units_from(head, lane) : load_units_across(p);
      store_units(out, v);
      stops = unit_flags((vector_unit_flags)((v == 0) | (v == all_units(u'"'))));
      if (stops) break;
      p += block_units;
      out += block_units;
    }
    SIZE_T kept = first_lane(stops);
    p += kept;
    out += kept;
    if (!*p) break;
    // A double quote: the n backslashes before it, already copied, become 2n + 1.
    out = put_backslashes(out, backslashes_before(run, p) + 1);
    *out++ = u'"';
    run = ++p;
  }
  // A closing run of n backslashes becomes 2n before the closing quote. The unit before out
  // is the argument's last one, or for an empty argument its opening quote: only a quoted
  // argument that ends in a backslash has a run to double.
  if (quoted & (out[-1] == u'\\')) out = put_backslashes(out, backslashes_before(run, p));
  *out = u'"';
  return out + quoted;
}

// Appends the form of arg, which holds no double quote and whose length is known: the argument
// itself in whole vectors, within quotes when it is quoted and then with its closing run of
// backslashes doubled. Eight units from p a store while they are all the argument's; the last
// vector of an argument of eight units or more ends at its last unit (stored again where it
// overlaps the one before). A shorter one is read as the block that holds it, its units moved
// down to the first lanes, or as eight units when it reaches into the next block (which then
// holds its terminator). Up to seven units past the form are written too.
__attribute__((always_inline)) static inline WCHAR* append_known_form(WCHAR* out, const WCHAR* arg,
                                                                      SIZE_T length,
                                                                      unsigned quoted) {
  *out = u'"';
  out += quoted;
  const WCHAR* end = arg + length;
  if (length >= block_units) {
    for (SIZE_T at = 0; at + block_units < length; at += block_units)
      store_units(out + at, load_units_across(arg + at));
    store_units(out + length - block_units, load_units_across(end - block_units));
  } else {
    store_units(out, block_of(arg) == block_of(end) ? units_from(load_unit_block(arg), lane_of(arg))
                                                    : load_units_across(arg));
  }
  out += length;
  if (quoted & (length != 0) && end[-1] == u'\\')
    out = put_backslashes(out, backslashes_before(arg, end));
  *out = u'"';
  return out + quoted;
}

// The eight units from arg, of an argument `length` units long: the block that holds arg and
// the one that holds its eighth unit or, for a shorter argument, its terminator (both hold a
// unit it needs; they may be one), joined at arg's lane through a pair on the stack. Lanes
// past the terminator hold whatever those blocks do.
__attribute__((always_inline)) static inline vector_units first_units(const WCHAR* arg,
                                                                      SIZE_T length) {
  WCHAR pair[2 * block_units];
  vector_units low = load_unit_block(arg);
  vector_units high = load_unit_block(arg + (length < block_units - 1 ? length : block_units - 1));
  __builtin_memcpy(pair, &low, sizeof low);
  __builtin_memcpy(pair + block_units, &high, sizeof high);
  vector_units v;
  __builtin_memcpy(&v, pair + lane_of(arg), sizeof v);
  return v;
}

// The longest argument append_short_form takes: five stores of eight units.
static const SIZE_T short_longest = 5 * block_units;

// Copies the `length` units from `from` (at most short_longest, then a terminator) to out, with
// no branch on the length (where arguments end follows no pattern a predictor could learn):
// five stores whatever the length. The first is first_units; the others the eight units that
// end at or before the last one, from 8i on, when there are more than eight, and else the block
// of the terminator, stored right after the copy (where what follows overwrites it). Up to
// eight units past the copy are written too.
__attribute__((always_inline)) static inline void copy_short(WCHAR* out, const WCHAR* from,
                                                             SIZE_T length) {
  store_units(out, first_units(from, length));
  bool longer = length > block_units;
  SIZE_T last = longer ? length - block_units : length;
  const WCHAR* source = longer ? from : block_of(from + length);
  for (SIZE_T at = block_units; at < short_longest; at += block_units) {
    SIZE_T to = at < last ? at : last;
    store_units(out + to, load_units_across(source + (longer ? to : 0)));
  }
}

// Appends the form of arg, which holds no double quote and is at most short_longest units long,
// by copy_short.
__attribute__((always_inline)) static inline WCHAR* append_short_form(WCHAR* out, const WCHAR* arg,
                                                                      SIZE_T length,
                                                                      unsigned quoted) {
  *out = u'"';
  out += quoted;
  copy_short(out, arg, length);
  const WCHAR* end = arg + length;
  out += length;
  if (quoted & (length != 0) && end[-1] == u'\\')
    out = put_backslashes(out, backslashes_before(arg, end));
  *out = u'"';
  return out + quoted;
}

// A comparison of eight units as eight bits, the first lane lowest.
static inline unsigned long long lane_bits(vector_unit_flags flags) {
  return ((unit_flags(flags) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56;
}

// The backslashes in a row before unit i, from a bit a unit of where the backslashes are (i is
// below 64).
static inline SIZE_T run_before(unsigned long long backslashes, SIZE_T i) {
  unsigned long long others = ~backslashes & ((1ull << i) - 1);
  SIZE_T through_last_other = others ? 64 - (SIZE_T)__builtin_clzll(others) : 0;
  return i - through_last_other;
}

// Appends the form of arg, which holds a double quote and is at most short_longest units long.
// It is copied whole as copy_short copies, its quotes and backslashes found a bit a unit in the
// vectors of that copy; then at each quote, the n backslashes before it (already copied) get
// n + 1 more, and the rest of the argument from the quote on is copied again behind them. Up to
// seven units past the form are written too.
__attribute__((always_inline)) static inline WCHAR* append_short_quoting_form(WCHAR* out,
                                                                              const WCHAR* arg,
                                                                              SIZE_T length,
                                                                              unsigned quoted) {
  *out = u'"';
  out += quoted;
  copy_short(out, arg, length);
  // The same vectors again: the first, then those of the longer arguments at their places.
  vector_units first = first_units(arg, length);
  unsigned long long quotes = lane_bits((vector_unit_flags)(first == all_units(u'"')));
  unsigned long long backslashes = lane_bits((vector_unit_flags)(first == all_units(u'\\')));
  if (length > block_units) {
    for (SIZE_T at = block_units; at < short_longest; at += block_units) {
      SIZE_T from = at < length - block_units ? at : length - block_units;
      vector_units v = load_units_across(arg + from);
      quotes |= lane_bits((vector_unit_flags)(v == all_units(u'"'))) << from;
      backslashes |= lane_bits((vector_unit_flags)(v == all_units(u'\\'))) << from;
    }
  }
  unsigned long long own = ((1ull << length) - 1);
  quotes &= own;
  backslashes &= own;
  SIZE_T added = 0;  // the backslashes put in so far
  while (quotes) {
    SIZE_T at = (SIZE_T)__builtin_ctzll(quotes);
    quotes &= quotes - 1;
    put_backslashes(out + added + at, run_before(backslashes, at) + 1);
    added += run_before(backslashes, at) + 1;
    copy_short(out + added + at, arg + at, length - at);
  }
  out += length + added;
  out = put_backslashes(out, run_before(backslashes, length) & (0 - (SIZE_T)quoted));
  *out = u'"';
  return out + quoted;
}

// The plain form of append_form: the rule's steps, a unit at a time, writing nothing past the
// form.
static WCHAR* append_form_plain(WCHAR* out, const WCHAR* arg, unsigned quoted) {
  SIZE_T n = 0;  // backslashes in a row
  if (quoted) *out++ = u'"';
  for (const WCHAR* p = arg; *p; p++) {
    if (*p == u'"')
      for (SIZE_T i = 0; i <= n; i++) *out++ = u'\\';
    n = *p == u'\\' ? n + 1 : 0;
    *out++ = *p;
  }
  if (quoted) {
    for (SIZE_T i = 0; i < n; i++) *out++ = u'\\';
    *out++ = u'"';
  }
  return out;
}

// The sizing pass over arguments in a row: each right after the previous one's terminator, as
// start's own argv lies (the start-up widening lays its strings so). From the first argument's
// block on, a block at a time (see vector_blocks.h), each terminator ends an argument, whose
// answers and length it records and sizes; the pass goes on only where the next argument is
// found to start right behind that terminator, so every block it reads holds a unit of an
// argument. Returns how many arguments it took, the first `row`: it stops at the end of the
// vector, at an argument not in a row, and at one it cannot record.
__attribute__((noinline)) static SIZE_T measure_in_a_row(WCHAR** following, unsigned short* records,
                                                         SIZE_T* size) {
  const WCHAR* start = following[0];
  if (!start) return 0;
  SIZE_T j = 0, total = *size;
  const WCHAR* block = block_of(start);
  unsigned long long own = lanes_from(lane_of(start));
  unsigned blanks = 0, quotes = 0;  // whether argument j holds one in the blocks before
  for (;;) {
    vector_units v = load_unit_block(block);
    unsigned long long zeros = unit_flags((vector_unit_flags)(v == 0)) & own;
    unsigned long long blank_lanes = blanks_in(v) & own;
    unsigned long long quote_lanes = unit_flags((vector_unit_flags)(v == all_units(u'"'))) & own;
    while (zeros) {
      unsigned long long first = zeros & (0 - zeros);  // the terminator's lowest bit
      unsigned long long before = first - 1, after = ~((first << 8) - 1);
      SIZE_T length = (SIZE_T)(block + first_lane(zeros) - start);
      bool quoted = blanks || (blank_lanes & before) || length == 0;
      bool quote = quotes || (quote_lanes & before);
      if (j >= row_records || length >= longest_recorded) {
        *size = total;
        return j;
      }
      records[j] = (unsigned short)((length << answer_bits) | (quoted ? quoted_answer : 0) |
                                    (quote ? quote_answer : 0));
      total += 2 * length + 3;
      const WCHAR* next = block + first_lane(zeros) + 1;
      if (following[++j] != next) {
        *size = total;
        return j;
      }
      start = next;
      blanks = quotes = 0;
      zeros &= after, blank_lanes &= after, quote_lanes &= after;
    }
    blanks |= blank_lanes != 0, quotes |= quote_lanes != 0;
    block += block_units;
    own = ~0ull;
  }
}

// Appends the forms of the arguments in a row from `from` to the unit before `to` (the last
// one's terminator), none quoted nor holding a double quote: the stretch itself with each
// terminator a blank, in whole vectors as append_known_form copies one argument (every unit of
// the stretch is an argument's); up to seven units past it are written too.
__attribute__((always_inline)) static inline WCHAR* append_plain_row(WCHAR* out, const WCHAR* from,
                                                                     const WCHAR* to) {
  SIZE_T units = (SIZE_T)(to - from);
  vector_units blank = all_units(u' ');
  if (units >= block_units) {
    for (SIZE_T at = 0; at + block_units < units; at += block_units) {
      vector_units v = load_units_across(from + at);
      store_units(out + at, v | (blank & (vector_units)(v == 0)));
    }
    vector_units v = load_units_across(to - block_units);
    store_units(out + units - block_units, v | (blank & (vector_units)(v == 0)));
  } else {
    vector_units v = block_of(from) == block_of(to)
                         ? units_from(load_unit_block(from), lane_of(from))
                         : load_units_across(from);
    store_units(out, v | (blank & (vector_units)(v == 0)));
  }
  return out + units;
}

WCHAR* build_parameters(WCHAR** following, SIZE_T room) {
  // The bound: each argument's 2L + 2 plus its separator, and the terminator. The answers go
  // to two tables of 32 KiB on the stack (only the entries the arguments fill are written):
  // first those of the arguments in a row from the first, then the others'.
  unsigned short records[row_records];
  unsigned char answers_of_others[recorded_arguments];
  SIZE_T size = 1;
  SIZE_T row = measure_in_a_row(following, records, &size);
  SIZE_T count = row, others = 0;  // the others: those from `row` on
  for (WCHAR** arg = following + row; *arg; arg++, count++, others++) {
    SIZE_T length;
    unsigned answers = measure(*arg, &length);
    size += 2 * length + 3;
    if (others < recorded_arguments)
      answers_of_others[others] =
          (unsigned char)(((length < long_length ? length : long_length) << answer_bits) | answers);
  }
  // A store begins at least two units before the end of its argument's bound (having read c
  // of the argument's L units, the form so far takes at most 2c units, or 2c + 1 with an
  // opening quote while the blank that asks for it is still ahead, of its 2L + 3; copy_short's
  // store right after a short copy begins at most at 2L + 1, at 1 for an empty argument), so a
  // whole vector reaches at most six units past that end. The bounds of two more arguments and
  // the terminator (seven units or more) take that; the last two arguments take the plain form.
  if (__builtin_add_overflow(size, room, &size)) return nullptr;
  WCHAR* block = (WCHAR*)malloc(size * sizeof(WCHAR));
  if (!block) return nullptr;
  WCHAR* text = block + room;
  SIZE_T plain_from = count < 2 ? 0 : count - 2;
  WCHAR* out = text;
  const unsigned answers = quoted_answer | quote_answer;
  for (SIZE_T j = 0; j < row;) {
    unsigned record = records[j], is_quoted = record & quoted_answer;
    SIZE_T length = record >> answer_bits;
    if (j >= plain_from) {
      out = append_form_plain(out, following[j], is_quoted);
    } else if (length <= short_longest && (record & quote_answer)) {
      out = append_short_quoting_form(out, following[j], length, is_quoted);
    } else if (record & quote_answer) {
      out = append_form(out, following[j], is_quoted);
    } else if (length <= short_longest) {
      out = append_short_form(out, following[j], length, is_quoted);
    } else if (is_quoted) {
      out = append_known_form(out, following[j], length, is_quoted);
    } else {
      // A stretch of arguments neither quoted nor holding a quote is copied as one.
      SIZE_T k = j + 1;
      while (k < row && k < plain_from && (records[k] & answers) == 0) k++;
      out = append_plain_row(out, following[j], following[k - 1] + (records[k - 1] >> answer_bits));
      j = k - 1;
    }
    *out++ = u' ';
    j++;
  }
  SIZE_T recorded = row + (others < recorded_arguments ? others : recorded_arguments);
  for (SIZE_T j = row; j < recorded; j++) {
    unsigned record = answers_of_others[j - row], is_quoted = record & quoted_answer;
    SIZE_T length = record >> answer_bits;
    if (j >= plain_from)
      out = append_form_plain(out, following[j], is_quoted);
    else if (length > short_longest)
      out = append_form(out, following[j], is_quoted);
    else if (record & quote_answer)
      out = append_short_quoting_form(out, following[j], length, is_quoted);
    else
      out = append_short_form(out, following[j], length, is_quoted);
    *out++ = u' ';
  }
  for (SIZE_T j = recorded; j < count; j++) {
    SIZE_T length;
    unsigned is_quoted = measure(following[j], &length) & quoted_answer;
    out = j < plain_from ? append_form(out, following[j], is_quoted)
                         : append_form_plain(out, following[j], is_quoted);
    *out++ = u' ';
  }
  // Overwrite the last separator; with no arguments the terminator is the only character.
  if (out != text) out--;
  *out = 0;
  return text;
}

WCHAR* build_parameters_plain(WCHAR** following) {
  SIZE_T size = 1;
  for (WCHAR** arg = following; *arg; arg++) {
    SIZE_T length;
    measure_plain(*arg, &length);
    size += 2 * length + 3;
  }
  WCHAR* text = (WCHAR*)malloc(size * sizeof(WCHAR));
  if (!text) return nullptr;
  WCHAR* out = text;
  for (WCHAR** arg = following; *arg; arg++) {
    SIZE_T length;
    out = append_form_plain(out, *arg, measure_plain(*arg, &length));
    *out++ = u' ';
  }
  if (out != text) out--;
  *out = 0;
  return text;
}
