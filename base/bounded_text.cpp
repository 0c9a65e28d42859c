// Number parsing and text operations bounded by their buffers.
#include "base/bounded_text.h"

#include "base/errors.h"
#include "platform/text.h"

// Scanning stops at the first unit that is no digit, so empty text or "abc" gives 0 and "12x"
// gives 12. The sum is kept unsigned because its wrap is defined there: "4294967295" comes back as
// -1.
int32_t parse_number(const char16_t* text) {
  uint32_t value = 0;
  if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    for (const char16_t* p = text + 2;; p++) {
      uint32_t digit;
      if (*p >= u'0' && *p <= u'9') {
        digit = *p - u'0';
      } else if (*p >= u'a' && *p <= u'f') {
        digit = *p - u'a' + 10;
      } else if (*p >= u'A' && *p <= u'F') {
        digit = *p - u'A' + 10;
      } else {
        break;
      }
      value = value * 16u + digit;
    }
  } else {
    for (const char16_t* p = text; *p >= u'0' && *p <= u'9'; p++) value = value * 10u + (*p - u'0');
  }
  return static_cast<int32_t>(value);
}

void copy_bounded(char16_t* destination, const char16_t* source) {
  int n = 0;
  while (n < kShortText - 1 && source[n]) {
    destination[n] = source[n];
    n++;
  }
  destination[n] = 0;
}

void append_bounded(char16_t* destination, int capacity, const char16_t* source) {
  if (capacity <= 0) return;
  // The search for the old end is held to capacity - 1, so the terminator below lands inside the
  // buffer even when destination is already full.
  int end = 0;
  while (end < capacity - 1 && destination[end]) end++;
  while (end < capacity - 1 && *source) destination[end++] = *source++;
  destination[end] = 0;
}

char16_t* dup_text(const char16_t* text) {
  size_t n = text_length(text);
  char16_t* copy = static_cast<char16_t*>(checked_alloc((n + 1) * sizeof(char16_t)));
  // n itself is included to carry the terminator over.
  for (size_t i = 0; i <= n; i++) copy[i] = text[i];
  return copy;
}
