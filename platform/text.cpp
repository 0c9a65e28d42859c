// Placeholder until this unit is written.
#include "platform/text.h"
size_t utf8_to_utf16(const char*, size_t, char16_t*, size_t) { return 0; }
size_t utf16_to_utf8(const char16_t*, size_t, char*, size_t) { return 0; }
size_t utf16_to_cp1252(const char16_t*, size_t, char*, size_t) { return 0; }
size_t utf16_to_console_charset(const char16_t*, size_t, char*, size_t) { return 0; }
size_t text_length(const char16_t* text) { size_t n = 0; while (text[n]) n++; return n; }
