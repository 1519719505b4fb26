// SPDX-License-Identifier: MIT
// Inside the stand-in: the blocks that grow as a call builds a name or a list (texts of bytes
// or of UTF-16 units, arrays of records). Implements standin_grow, standin_text_* and
// standin_wide_text_*.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

void* standin_grow(void* data, size_t* capacity, size_t count, size_t size) {
  if (count <= *capacity) return data;
  size_t wanted = *capacity > SIZE_MAX / 2 ? count : *capacity * 2;
  if (wanted < count) wanted = count;
  // At least 16 elements and 64 bytes: most names then need one block, never a second.
  if (wanted < 16) wanted = 16;
  if (wanted < 64 / size) wanted = 64 / size;
  if (wanted > SIZE_MAX / size) return nullptr;
  void* grown = realloc(data, wanted * size);
  if (grown) *capacity = wanted;
  return grown;
}

// Room for `more` units after `length` and the null after them, `unit` bytes each.
static void* grow_text(void* data, size_t length, size_t* capacity, size_t more, size_t unit) {
  if (more > SIZE_MAX - 1 - length) return nullptr;
  return standin_grow(data, capacity, length + more + 1, unit);
}

char* standin_text_extend(standin_text* text, size_t length) {
  char* grown = static_cast<char*>(grow_text(text->data, text->length, &text->capacity, length, 1));
  if (!grown) return nullptr;
  text->data = grown;
  char* room = grown + text->length;
  text->length += length;
  grown[text->length] = 0;
  return room;
}

bool standin_text_append(standin_text* text, const char* bytes, size_t length) {
  char* room = standin_text_extend(text, length);
  if (room && length) memcpy(room, bytes, length);
  return room != nullptr;
}

bool standin_text_append_string(standin_text* text, const char* string) {
  return standin_text_append(text, string, strlen(string));
}

const char* standin_text_string(const standin_text* text) {
  return text->data ? text->data : "";
}

void standin_text_clear(standin_text* text) {
  text->length = 0;
  if (text->data) text->data[0] = 0;
}

void standin_text_free(standin_text* text) {
  free(text->data);
  *text = standin_text{};
}

bool standin_wide_text_append(standin_wide_text* text, const WCHAR* units, size_t length) {
  WCHAR* grown = static_cast<WCHAR*>(
      grow_text(text->data, text->length, &text->capacity, length, sizeof(WCHAR)));
  if (!grown) return false;
  text->data = grown;
  if (length) memcpy(grown + text->length, units, length * sizeof(WCHAR));
  text->length += length;
  grown[text->length] = 0;
  return true;
}

bool standin_wide_text_append_string(standin_wide_text* text, const WCHAR* string) {
  return standin_wide_text_append(text, string, standin_wide_length(string));
}

const WCHAR* standin_wide_text_string(const standin_wide_text* text) {
  return text->data ? text->data : u"";
}

void standin_wide_text_free(standin_wide_text* text) {
  free(text->data);
  *text = standin_wide_text{};
}
