// SPDX-License-Identifier: MIT
// Inside the stand-in: Windows wildcard matching for FindFirstFileW in time linear in the name.
// The pattern becomes a small automaton whose set of live states is a bit vector, advanced
// once a name unit. Implements standin_wildcard_compile, standin_wildcard_matches and
// standin_wildcard_free.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

// Windows reads a pattern with the DOS rules: '?' matches nothing at a dot or at the end, a
// dot before a wildcard (or at the end) may match the end of the name, and '*' before a dot
// never takes the name's last dot. Each token of the pattern is one of these kinds.
enum token_kind : unsigned char {
  token_literal,   // one unit, compared uppercased
  token_star,      // any units
  token_dos_star,  // '*' followed by '.': any units but the name's last dot
  token_dos_qm,    // '?': one unit, or nothing at a dot or at the end
  token_dos_dot,   // '.' followed by '?' or '*', or ending the pattern: a dot, or the end
};

// The bit vectors hold one bit a state; state p means "the first p tokens are matched".
// Masks of the tokens of each kind, and of the literal tokens of each distinct unit (sorted,
// found by binary search; ASCII units through a direct index).
struct standin_wildcard {
  size_t words;  // 64-bit words of each vector
  uint64_t* star;
  uint64_t* dos_star;
  uint64_t* dos_qm;
  uint64_t* dos_dot;
  uint64_t* all_stars;  // star | dos_star
  uint64_t* live;
  uint64_t* next;
  uint64_t* epsilon;
  size_t accept;  // the state reached when every token is matched
  size_t literal_count;
  WCHAR* literal_units;     // sorted distinct units of the literal tokens
  uint64_t* literal_masks;  // one vector a unit, in that order
  short ascii_index[128];   // index into literal_units, or -1
  void* block;              // everything above lives in this one allocation
};

static void set_bit(uint64_t* v, size_t bit) {
  v[bit / 64] |= uint64_t{1} << (bit % 64);
}

static bool test_bit(const uint64_t* v, size_t bit) {
  return (v[bit / 64] >> (bit % 64)) & 1;
}

static int compare_units(const void* a, const void* b) {
  return int(*static_cast<const WCHAR*>(a)) - int(*static_cast<const WCHAR*>(b));
}

// Cuts the pattern into tokens; `kinds` and `units` have room for `units_in` tokens.
static size_t tokenize(const WCHAR* pattern, size_t length, token_kind* kinds, WCHAR* units) {
  size_t count = 0;
  for (size_t i = 0; i < length; i++) {
    WCHAR c = pattern[i];
    WCHAR next = i + 1 < length ? pattern[i + 1] : 0;
    token_kind kind = token_literal;
    if (c == u'?')
      kind = token_dos_qm;
    else if (c == u'*')
      kind = next == u'.' ? token_dos_star : token_star;
    else if (c == u'.' && (next == u'?' || next == u'*' || i + 1 == length))
      kind = token_dos_dot;
    // The file systems' own DOS wildcards, which FindFirstFileW passes on as they are
    // (FsRtlIsNameInExpression: DOS_STAR '<', DOS_QM '>', DOS_DOT '"').
    else if (c == u'<')
      kind = token_dos_star;
    else if (c == u'>')
      kind = token_dos_qm;
    else if (c == u'"')
      kind = token_dos_dot;
    kinds[count] = kind;
    units[count] = kind == token_literal ? standin_upper_case(c) : 0;
    count++;
  }
  return count;
}

standin_wildcard* standin_wildcard_compile(const WCHAR* pattern, size_t length) {
  // Scratch for the tokens, freed before returning.
  token_kind* kinds = static_cast<token_kind*>(malloc(length + 1));
  WCHAR* units = static_cast<WCHAR*>(malloc((length + 1) * sizeof(WCHAR)));
  WCHAR* distinct = static_cast<WCHAR*>(malloc((length + 1) * sizeof(WCHAR)));
  standin_wildcard* w = nullptr;
  if (!kinds || !units || !distinct) goto done;
  {
    size_t tokens = tokenize(pattern, length, kinds, units);
    size_t literal_count = 0;
    for (size_t p = 0; p < tokens; p++)
      if (kinds[p] == token_literal) distinct[literal_count++] = units[p];
    qsort(distinct, literal_count, sizeof(WCHAR), compare_units);
    size_t unique = 0;
    for (size_t i = 0; i < literal_count; i++)
      if (unique == 0 || distinct[unique - 1] != distinct[i]) distinct[unique++] = distinct[i];

    // One spare bit above the accepting state takes the shifts out of it.
    size_t words = (tokens + 2 + 63) / 64;
    size_t vectors = 8 + unique;
    size_t bytes = sizeof(standin_wildcard) + vectors * words * sizeof(uint64_t) +
                   (unique + 1) * sizeof(WCHAR);
    void* block = calloc(1, bytes);
    if (!block) goto done;
    w = static_cast<standin_wildcard*>(block);
    w->block = block;
    w->words = words;
    uint64_t* v = reinterpret_cast<uint64_t*>(w + 1);
    uint64_t** named[] = {&w->star,      &w->dos_star, &w->dos_qm, &w->dos_dot,
                          &w->all_stars, &w->live,     &w->next,   &w->epsilon};
    for (uint64_t** slot : named) {
      *slot = v;
      v += words;
    }
    w->literal_masks = v;
    v += unique * words;
    w->literal_units = reinterpret_cast<WCHAR*>(v);
    memcpy(w->literal_units, distinct, unique * sizeof(WCHAR));
    w->literal_count = unique;
    w->accept = tokens;
    for (short& index : w->ascii_index) index = -1;
    for (size_t i = 0; i < unique; i++)
      if (distinct[i] < 128) w->ascii_index[distinct[i]] = static_cast<short>(i);
    for (size_t p = 0; p < tokens; p++) {
      switch (kinds[p]) {
        case token_star:
          set_bit(w->star, p);
          set_bit(w->all_stars, p);
          break;
        case token_dos_star:
          set_bit(w->dos_star, p);
          set_bit(w->all_stars, p);
          break;
        case token_dos_qm:
          set_bit(w->dos_qm, p);
          break;
        case token_dos_dot:
          set_bit(w->dos_dot, p);
          break;
        case token_literal: {
          const WCHAR* found = static_cast<const WCHAR*>(
              bsearch(&units[p], distinct, unique, sizeof(WCHAR), compare_units));
          set_bit(w->literal_masks + (found - distinct) * words, p);
          break;
        }
      }
    }
  }
done:
  free(kinds);
  free(units);
  free(distinct);
  return w;
}

void standin_wildcard_free(standin_wildcard* w) {
  if (w) free(w->block);
}

// The literal tokens equal to the unit, or null when there are none.
static const uint64_t* literal_mask(const standin_wildcard* w, WCHAR unit) {
  if (unit < 128) {
    short index = w->ascii_index[unit];
    return index < 0 ? nullptr : w->literal_masks + size_t(index) * w->words;
  }
  const WCHAR* found = static_cast<const WCHAR*>(
      bsearch(&unit, w->literal_units, w->literal_count, sizeof(WCHAR), compare_units));
  return found ? w->literal_masks + size_t(found - w->literal_units) * w->words : nullptr;
}

// Adds to `live` every state reached from it through tokens that may match nothing here (bits
// of `epsilon`). A live state at the start of a run of such tokens reaches each later state of
// the run and the one after it: adding the live run bits to the run carries through it, and
// the bits the carry changed are those states.
static void close_over(uint64_t* live, const uint64_t* epsilon, size_t words) {
  unsigned carry = 0;
  for (size_t i = 0; i < words; i++) {
    uint64_t run = epsilon[i];
    uint64_t start = live[i] & run;
    uint64_t sum;
    unsigned c1 = __builtin_add_overflow(run, start, &sum);
    unsigned c2 = __builtin_add_overflow(sum, uint64_t{carry}, &sum);
    carry = c1 | c2;
    live[i] |= sum ^ run;
  }
}

// The tokens that may match nothing before the name's unit at `n` (or at its end).
static void epsilon_at(standin_wildcard* w, const WCHAR* name, size_t units, size_t n) {
  bool at_end = n == units;
  bool at_dot = !at_end && name[n] == u'.';
  for (size_t i = 0; i < w->words; i++) {
    uint64_t e = w->all_stars[i];
    if (at_end || at_dot) e |= w->dos_qm[i];
    if (at_end) e |= w->dos_dot[i];
    w->epsilon[i] = e;
  }
}

bool standin_wildcard_matches(standin_wildcard* w, const WCHAR* name, size_t units) {
  size_t words = w->words;
  size_t last_dot = units;  // none
  for (size_t i = units; i-- > 0;)
    if (name[i] == u'.') {
      last_dot = i;
      break;
    }
  memset(w->live, 0, words * sizeof(uint64_t));
  w->live[0] = 1;
  epsilon_at(w, name, units, 0);
  close_over(w->live, w->epsilon, words);
  for (size_t n = 0; n < units; n++) {
    WCHAR unit = standin_upper_case(name[n]);
    const uint64_t* literal = literal_mask(w, unit);
    bool dot = unit == u'.';
    uint64_t any = 0;
    uint64_t shifted_in = 0;  // the top bit of the previous word's advanced states
    for (size_t i = 0; i < words; i++) {
      uint64_t live = w->live[i];
      // States whose token takes this unit and moves on.
      uint64_t advance = (literal ? live & literal[i] : 0) | (dot ? live & w->dos_dot[i] : 0) |
                         (dot ? 0 : live & w->dos_qm[i]);
      // States whose star takes this unit and stays.
      uint64_t stay = live & (n == last_dot ? w->star[i] : w->all_stars[i]);
      w->next[i] = (advance << 1) | shifted_in | stay;
      shifted_in = advance >> 63;
      any |= w->next[i];
    }
    if (!any) return false;
    uint64_t* swap = w->live;
    w->live = w->next;
    w->next = swap;
    epsilon_at(w, name, units, n + 1);
    close_over(w->live, w->epsilon, words);
  }
  return test_bit(w->live, w->accept);
}
