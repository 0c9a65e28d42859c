// Bytes written out by hand as hex digits, so that a test states the wire
// layout itself instead of building it from the tables it checks.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

// Pairs of hex digits; blanks between them are ignored.
inline std::vector<uint8_t> hex_bytes(const char* text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  int high = -1;
  for (const char* p = text; *p; p++) {
    if (*p == ' ' || *p == '\n') continue;
    int d = digit(*p);
    if (d < 0) throw std::invalid_argument("not a hex digit");
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}
