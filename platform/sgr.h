// The SGR sequence for a console attribute (and the decimal numbers in it),
// written by standard output and by the pager's page drawing alike, and the
// environment's say on colours that both follow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

constexpr size_t kSgrMax = 16;  // room for the longest sequence, ESC[107;107m

// Windows colour bits (1 blue, 2 green, 4 red, 8 bright) as an SGR number.
inline unsigned sgr_colour(unsigned colour, unsigned base, unsigned bright_base) {
  unsigned ansi = ((colour & 4) ? 1 : 0) | ((colour & 2) ? 2 : 0) | ((colour & 1) ? 4 : 0);
  return ((colour & 8) ? bright_base : base) + ansi;
}

// value in decimal into out (up to 10 digits); their count.
inline size_t put_decimal(char* out, unsigned value) {
  char digits[12];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (size_t i = 0; i < n; i++) out[i] = digits[n - 1 - i];
  return n;
}

// The sequence into out (kSgrMax bytes); its length. A colour equal to the
// default's is the terminal's own (39, 49), and the default itself is 0.
inline size_t sgr_sequence(uint16_t attribute, uint16_t default_attribute, char* out) {
  size_t n = 0;
  unsigned fg = attribute & 0xF, bg = (attribute >> 4) & 0xF;
  unsigned dfg = default_attribute & 0xF, dbg = (default_attribute >> 4) & 0xF;
  out[n++] = '\x1b';
  out[n++] = '[';
  if (fg == dfg && bg == dbg) {
    out[n++] = '0';
  } else {
    n += put_decimal(out + n, fg == dfg ? 39 : sgr_colour(fg, 30, 90));
    out[n++] = ';';
    n += put_decimal(out + n, bg == dbg ? 49 : sgr_colour(bg, 40, 100));
  }
  out[n++] = 'm';
  return n;
}

// True when the environment asks for no colour: NO_COLOR set and not empty, or
// a terminal that TERM calls dumb.
inline bool sgr_refused_by_environment() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (no_color && *no_color) || (term && std::strcmp(term, "dumb") == 0);
}
