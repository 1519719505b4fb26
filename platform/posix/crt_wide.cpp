// SPDX-License-Identifier: MIT
// Stand-in for: __stdio_common_vswprintf, ucrtbase's wide formatter, for the conversions the
// launcher uses: %s %c (wide with the legacy wide specifiers, narrow otherwise), %hs %ls %ws %hc
// %lc, %d %i %u %x %X with h, l, ll, I64 and z sizes, flags '-' and '0', width, precision, %%.
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

// The same option values as platform/win32/crt.h, whose FILE would clash with stdio's here.
#define LEGACY_VSPRINTF_NULL_TERMINATION 0x0001ull
#define STANDARD_SNPRINTF_BEHAVIOR 0x0002ull
#define LEGACY_WIDE_SPECIFIERS 0x0004ull

// Writes as far as the room goes and counts on past it, so one pass gives the full length.
struct wide_sink {
  // May be null as long as room is 0, since each store is guarded by room.
  WCHAR* buffer;
  size_t room;  // characters that may be stored
  // Characters produced so far, stored or not; it may pass room, and the entry point compares it
  // with count to detect a cut.
  size_t length;
};

static void put(wide_sink* sink, WCHAR c) {
  if (sink->length < sink->room) sink->buffer[sink->length] = c;
  sink->length++;
}

static void pad(wide_sink* sink, size_t count, WCHAR c) {
  while (count--) put(sink, c);
}

// Width is a minimum in UTF-16 units. Precision is a maximum for strings but a minimum number of
// digits for numbers, so has_precision must tell an explicit 0 from none.
struct spec {
  bool left, zero, has_precision;
  size_t width, precision;
};

// Pads one finished text to the width. The callers have already applied the precision through n.
static void put_field(wide_sink* sink, const spec& s, const WCHAR* text, size_t n) {
  size_t fill = s.width > n ? s.width - n : 0;
  if (!s.left) pad(sink, fill, u' ');
  // A command line's arguments pass through here whole: the part that fits in one copy.
  size_t room = sink->length < sink->room ? sink->room - sink->length : 0;
  // With room for 10, length 8 and n 5, two characters are copied and the length becomes 13.
  // Without the room test the address would lie past the buffer.
  if (n && room) memcpy(sink->buffer + sink->length, text, (n < room ? n : room) * sizeof(WCHAR));
  sink->length += n;
  if (s.left) pad(sink, fill, u' ');
}

static void put_wide_string(wide_sink* sink, const spec& s, const WCHAR* text) {
  if (!text) text = u"(null)";
  size_t n = 0;
  // With a precision the scan stops there, so a text at least that long needs no terminator.
  if (!s.has_precision)
    n = standin_wide_length(text);
  else
    while (n < s.precision && text[n]) n++;
  put_field(sink, s, text, n);
}

// Narrow strings are UTF-8 here, widened without loss.
static void put_narrow_string(wide_sink* sink, const spec& s, const char* text) {
  if (!text) text = "(null)";
  // Precision limits the bytes read from the source, while put_field applies the width to the
  // widened units.
  size_t bytes = 0;
  while (text[bytes] && (!s.has_precision || bytes < s.precision)) bytes++;
  size_t units = 0;
  WCHAR* wide = standin_utf16_from_utf8(text, bytes, &units);
  if (!wide) return;
  put_field(sink, s, wide, units);
  free(wide);
}

static void put_number(wide_sink* sink, const spec& s, unsigned long long value, bool negative,
                       unsigned base, bool upper) {
  // A 64-bit value takes at most 20 decimal digits. Zeros asked for by the precision go straight
  // to the sink, so a large precision cannot overrun this array.
  WCHAR digits[24];
  size_t n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are written backwards below. Testing after the first round
  // gives zero its one digit.
  do {
    digits[n++] = static_cast<WCHAR>(set[value % base]);
    value /= base;
  } while (value);
  size_t precision = s.has_precision && s.precision > n ? s.precision : n;
  size_t body = precision + (negative ? 1 : 0);
  size_t fill = s.width > body ? s.width - body : 0;
  // Zeros go after the sign, spaces before it: -42 with %06d gives "-00042", while %6.4d turns the
  // zero fill off and gives " -0042".
  bool zero_fill = s.zero && !s.left && !s.has_precision;
  if (!s.left && !zero_fill) pad(sink, fill, u' ');
  if (negative) put(sink, u'-');
  if (zero_fill) pad(sink, fill, u'0');
  pad(sink, precision - n, u'0');
  while (n) put(sink, digits[--n]);
  if (s.left) pad(sink, fill, u' ');
}

enum size_kind { size_default, size_short, size_long, size_long_long, size_size };

// Takes the argument list by pointer so that each va_arg, here or for a star, advances the same
// list.
static void format(wide_sink* sink, bool legacy_wide, const WCHAR* f, va_list* args) {
  for (; *f; f++) {
    if (*f != u'%') {
      put(sink, *f);
      continue;
    }
    spec s = {};
    f++;
    for (;; f++) {
      if (*f == u'-')
        s.left = true;
      else if (*f == u'0')
        s.zero = true;
      else
        break;
    }
    if (*f == u'*') {
      int w = va_arg(*args, int);
      if (w < 0) s.left = true, w = -w;
      s.width = static_cast<size_t>(w);
      f++;
    } else {
      while (*f >= u'0' && *f <= u'9') s.width = s.width * 10 + (*f++ - u'0');
    }
    if (*f == u'.') {
      s.has_precision = true;
      f++;
      if (*f == u'*') {
        int p = va_arg(*args, int);
        // A negative star precision counts as none given, whereas a bare "." leaves precision 0,
        // so %.s writes no text.
        s.has_precision = p >= 0;
        s.precision = p >= 0 ? static_cast<size_t>(p) : 0;
        f++;
      } else {
        while (*f >= u'0' && *f <= u'9') s.precision = s.precision * 10 + (*f++ - u'0');
      }
    }
    size_kind size = size_default;
    if (*f == u'h') {
      size = size_short, f++;
    } else if (*f == u'l' || *f == u'w') {
      size = size_long, f++;
      if (f[-1] == u'l' && *f == u'l') size = size_long_long, f++;
    } else if (*f == u'I' && f[1] == u'6' && f[2] == u'4') {
      size = size_long_long, f += 3;
    } else if (*f == u'z' || *f == u'I') {
      size = size_size, f++;
    }
    WCHAR conversion = *f;
    // The format ended inside a conversion. Leaving here keeps the loop's f++ from stepping past
    // the terminator.
    if (!conversion) break;
    switch (conversion) {
      case u'%':
        put(sink, u'%');
        break;
      case u's': {
        bool wide = size == size_long || (size == size_default && legacy_wide);
        if (wide)
          put_wide_string(sink, s, va_arg(*args, const WCHAR*));
        else
          put_narrow_string(sink, s, va_arg(*args, const char*));
        break;
      }
      case u'c': {
        int c = va_arg(*args, int);
        bool wide = size == size_long || (size == size_default && legacy_wide);
        WCHAR ch = wide ? static_cast<WCHAR>(c) : static_cast<WCHAR>(static_cast<unsigned char>(c));
        put_field(sink, s, &ch, 1);
        break;
      }
      case u'd':
      case u'i': {
        long long v;
        if (size == size_long_long || size == size_size)
          v = va_arg(*args, long long);
        else if (size == size_long)
          v = va_arg(*args, long);
        else
          v = va_arg(*args, int);
        // A short arrives promoted to int, so it is cut back here: 65535 with %hd prints -1.
        if (size == size_short) v = static_cast<short>(v);
        // Negated as unsigned because the lowest long long has no positive counterpart; this way
        // it gives 2^63.
        unsigned long long magnitude =
            v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        put_number(sink, s, magnitude, v < 0, 10, false);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        unsigned long long v;
        if (size == size_long_long || size == size_size)
          v = va_arg(*args, unsigned long long);
        else if (size == size_long)
          v = va_arg(*args, unsigned long);
        else
          v = va_arg(*args, unsigned);
        if (size == size_short) v = static_cast<unsigned short>(v);
        put_number(sink, s, v, false, conversion == u'u' ? 10 : 16, conversion == u'X');
        break;
      }
      default:
        // Not a conversion of ours: written as it stands, so that nothing is silently lost.
        put(sink, u'%');
        put(sink, conversion);
        break;
    }
  }
}

extern "C" int __stdio_common_vswprintf(unsigned long long options, WCHAR* buffer, size_t count,
                                        const WCHAR* format_text, struct __crt_locale_pointers*,
                                        va_list args) {
  if (!format_text || (!buffer && count)) return -1;
  va_list copy;
  va_copy(copy, args);
  wide_sink sink = {buffer, buffer ? count : 0, 0};
  format(&sink, options & LEGACY_WIDE_SPECIFIERS, format_text, &copy);
  va_end(copy);
  size_t length = sink.length;
  if (!buffer) return static_cast<int>(length);  // count 0: the size query
  // Strictly less, so that the terminator has a place of its own.
  if (length < count) {
    buffer[length] = 0;
    return static_cast<int>(length);
  }
  // Cut.
  if (options & LEGACY_VSPRINTF_NULL_TERMINATION) {
    // With count 4, "abcd" fills the buffer and returns 4; "abcde" stores the same four characters
    // and returns -1.
    return length == count ? static_cast<int>(length) : -1;  // no terminator, like _vsnwprintf
  }
  // The last stored character gives way to the terminator: with count 4, "abcde" leaves "abc" and
  // returns 5 under the standard option, -1 otherwise.
  if (count) buffer[count - 1] = 0;
  return options & STANDARD_SNPRINTF_BEHAVIOR ? static_cast<int>(length) : -1;
}
