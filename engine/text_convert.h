// Whole-string conversions between the engine's UTF-8 bytes (file names,
// files, the log) and its UTF-16 texts, on the layer's converters.
#pragma once
#include <string>
#include <string_view>

#include "platform/text.h"

inline std::u16string utf16_of(std::string_view bytes) {
  std::u16string out(utf8_to_utf16(bytes.data(), bytes.size(), nullptr, 0), u'\0');
  utf8_to_utf16(bytes.data(), bytes.size(), out.data(), out.size());
  return out;
}

inline std::string utf8_of(std::u16string_view text) {
  std::string out(utf16_to_utf8(text.data(), text.size(), nullptr, 0), '\0');
  utf16_to_utf8(text.data(), text.size(), out.data(), out.size());
  return out;
}
