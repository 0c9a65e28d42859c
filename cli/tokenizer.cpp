// Argument tokenizer, switch matcher, number parser and bounded text operations.
#include "cli/tokenizer.h"

#include "cli/errors.h"
#include "platform/text.h"

char16_t* current_token = nullptr;

namespace {

inline bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Both variants: the token runs to the terminator or to a blank outside
// quotes; keep_quotes decides what the quote rules put into it.
const char16_t* read_token(const char16_t* pos, bool keep_quotes) {
  tokenizer_free();
  // Tested before the blanks are skipped: a rest of blanks still gives one,
  // empty, token.
  if (*pos == 0) return nullptr;
  pos = skip_blanks(pos);

  // First pass finds the token's length, the second stores it; the token is
  // never longer than the units it was read from.
  const char16_t* start = pos;
  size_t length = 0;
  bool in_quotes = false;
  const char16_t* p = start;
  while (*p && (in_quotes || !is_blank(*p))) {
    if (*p == u'"') {
      if (p[1] == u'"' && p[2] == u'"') {
        length += keep_quotes ? 2 : 1;
        p += 3;
        continue;
      }
      if (keep_quotes) length++;
      in_quotes = !in_quotes;
      p++;
      continue;
    }
    length++;
    p++;
  }
  const char16_t* stop = p;

  char16_t* token = static_cast<char16_t*>(checked_alloc((length + 1) * sizeof(char16_t)));
  size_t n = 0;
  for (p = start; p < stop;) {
    if (*p == u'"') {
      if (p[1] == u'"' && p[2] == u'"') {
        token[n++] = u'"';
        if (keep_quotes) token[n++] = u'"';
        p += 3;
        continue;
      }
      if (keep_quotes) token[n++] = u'"';
      p++;
      continue;
    }
    token[n++] = *p++;
  }
  token[n] = 0;
  current_token = token;
  return stop;
}

}  // namespace

const char16_t* next_arg(const char16_t* pos) { return read_token(pos, /*keep_quotes=*/true); }

const char16_t* next_param(const char16_t* pos) { return read_token(pos, /*keep_quotes=*/false); }

const char16_t* skip_blanks(const char16_t* pos) {
  while (is_blank(*pos)) pos++;
  return pos;
}

bool match_name(const char16_t* text, const char16_t* pattern) {
  for (; *pattern; pattern++) {
    if (*pattern == u'-') {
      // A dash of the pattern may be left out in the text.
      if (*text == u'-') text++;
      continue;
    }
    if (*text != *pattern) return false;
    text++;
  }
  return *text == 0;
}

bool match_switch(const char16_t* token, const char16_t* name) {
  if (token[0] != u'-' && token[0] != u'/') return false;
  return match_name(token + 1, name);
}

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
  while (n < 259 && source[n]) {
    destination[n] = source[n];
    n++;
  }
  destination[n] = 0;
}

void append_bounded(char16_t* destination, int capacity, const char16_t* source) {
  if (capacity <= 0) return;
  int end = 0;
  while (end < capacity - 1 && destination[end]) end++;
  while (end < capacity - 1 && *source) destination[end++] = *source++;
  destination[end] = 0;
}

char16_t* dup_text(const char16_t* text) {
  size_t n = text_length(text);
  char16_t* copy = static_cast<char16_t*>(checked_alloc((n + 1) * sizeof(char16_t)));
  for (size_t i = 0; i <= n; i++) copy[i] = text[i];
  return copy;
}

void tokenizer_free() {
  if (current_token) {
    checked_free(current_token);
    current_token = nullptr;
  }
}
