// Argument tokenizer and switch matcher.
#include "cli/tokenizer.h"

#include "base/errors.h"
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

void tokenizer_free() {
  if (current_token) {
    checked_free(current_token);
    current_token = nullptr;
  }
}
